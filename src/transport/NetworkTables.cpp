/*
 * Keeps one process-wide set of optional table readers. Each Read function uses the installed
 * reader for its own table when one is set, and otherwise asks the platform, so any one table can
 * be replaced on its own.
 */
#include "transport/NetworkTables.h"

#include <memory>
#include <mutex>

namespace SIPTransports {

namespace {

std::mutex g_mutex;
std::shared_ptr<const NetworkTables> g_tables;

// The pointer is copied under the lock, so a reader keeps using the tables it got even if
// SetNetworkTables replaces them meanwhile.
std::shared_ptr<const NetworkTables> Current() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_tables;
}

}  // namespace

void SetNetworkTables(NetworkTables tables) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tables = std::make_shared<const NetworkTables>(std::move(tables));
}

bool ReadInterfaceTable(std::vector<plat::InterfaceEntry> &table) {
  const auto t = Current();
  if (t && t->interfaces) return t->interfaces(table);
  return plat::GetInterfaceTable(table);
}

bool ReadRouteTable(std::vector<plat::RouteEntry> &table) {
  const auto t = Current();
  if (t && t->routes) return t->routes(table);
  return plat::GetRouteTable(table);
}

bool ReadGatewayAddress(plat::Address &gateway) {
  const auto t = Current();
  if (t && t->gateway) return t->gateway(gateway);
  return plat::GetGatewayAddress(gateway);
}

}  // namespace SIPTransports
