/*
 * Reports the host's IPv4 network setup for the rest of the program: the interfaces that are up
 * with their addresses and masks, the live routes read from the kernel's route listing, a gateway
 * picked from those routes, and whether a host name or address refers to this machine. Each table
 * function clears its output first, so a false return leaves it empty.
 */
#include "platform/Interfaces.h"

#include "platform/Dns.h"
#include "platform/Strings.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>

namespace plat {

bool GetInterfaceTable(std::vector<InterfaceEntry> &table) {
  table.clear();
  ifaddrs *list = nullptr;
  // On failure nothing was allocated, so there is nothing to free.
  if (::getifaddrs(&list) != 0) return false;
  for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
    // Only IPv4 addresses are kept, and only on interfaces marked up.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    InterfaceEntry e;
    e.name = i->ifa_name != nullptr ? i->ifa_name : "";
    e.address = Address::FromNetwork(reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
    if (i->ifa_netmask != nullptr)
      e.netMask = Address::FromNetwork(reinterpret_cast<const sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr);
    table.push_back(std::move(e));
  }
  ::freeifaddrs(list);
  return true;
}

bool GetRouteTable(std::vector<RouteEntry> &table) {
  table.clear();
  std::ifstream in("/proc/net/route");
  if (!in) return false;
  std::string line;
  if (!std::getline(in, line)) return false;  // the column titles
  while (std::getline(in, line)) {
    // Rows with fewer than eight fields are skipped rather than failing the whole read.
    const auto f = Tokenise(line, " \t");
    if (f.size() < 8) continue;
    // Iface Destination Gateway Flags RefCnt Use Metric Mask: addresses are
    // hexadecimal words in network byte order as the host stores them.
    constexpr unsigned long kRouteUp = 0x1;
    if ((AsUnsigned(f[3], 16) & kRouteUp) == 0) continue;
    RouteEntry r;
    r.interface = f[0];
    // The Destination column goes to network and the Gateway column to destination.
    r.network = Address::FromNetwork(std::uint32_t(AsUnsigned(f[1], 16)));
    r.destination = Address::FromNetwork(std::uint32_t(AsUnsigned(f[2], 16)));
    r.metric = AsInteger(f[6]);
    r.netMask = Address::FromNetwork(std::uint32_t(AsUnsigned(f[7], 16)));
    table.push_back(std::move(r));
  }
  return true;
}

bool GetGatewayAddress(Address &gateway) {
  std::vector<RouteEntry> routes;
  if (!GetRouteTable(routes)) return false;
  for (const auto &r : routes) {
    // Takes the first up route whose network and netMask are both IsAny and whose destination
    // IsValid; without one the result is false and gateway is left untouched.
    if (r.network.IsAny() && r.netMask.IsAny() && r.destination.IsValid()) {
      gateway = r.destination;
      return true;
    }
  }
  return false;
}

bool IsLocalHost(const std::string &host) {
  if (host.empty()) return false;
  if (EqualNoCase(host, "localhost")) return true;
  Address addr;
  // A literal address is parsed first; only a name that does not parse goes to a lookup.
  if (!Address::Parse(host, addr) && !GetHostAddress(host, addr)) return false;
  if (addr.IsLoopback()) return true;
  std::vector<InterfaceEntry> table;
  if (!GetInterfaceTable(table)) return false;
  for (const auto &e : table)
    if (e.address == addr) return true;
  return false;
}

}  // namespace plat
