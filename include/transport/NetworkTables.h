// Where the transport layer reads this host's interface table, route table
// and default gateway. By default the kernel's; tests may put fixed tables in
// place to reach the routing choices of hosts they do not run on.
#pragma once

#include "platform/Interfaces.h"

#include <functional>
#include <vector>

namespace SIPTransports {

struct NetworkTables {
  std::function<bool(std::vector<plat::InterfaceEntry> &)> interfaces;
  std::function<bool(std::vector<plat::RouteEntry> &)> routes;
  std::function<bool(plat::Address &)> gateway;
};

// Replace the tables; an empty member (or a default-constructed value) keeps the kernel's for that table.
void SetNetworkTables(NetworkTables tables);

bool ReadInterfaceTable(std::vector<plat::InterfaceEntry> &table);
bool ReadRouteTable(std::vector<plat::RouteEntry> &table);
bool ReadGatewayAddress(plat::Address &gateway);

}  // namespace SIPTransports
