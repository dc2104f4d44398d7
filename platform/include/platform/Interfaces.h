// This host's IPv4 interfaces, its route table and its default gateway.
#pragma once

#include "platform/Socket.h"

#include <string>
#include <vector>

namespace plat {

struct InterfaceEntry {
  std::string name;   // "lo", "eth0", ...
  Address address;
  Address netMask;
};

struct RouteEntry {
  Address network;       // destination network
  Address netMask;       // 0.0.0.0 for the default route
  Address destination;   // next hop; 0.0.0.0 for a directly attached network
  std::string interface; // interface name
  long metric = 0;
};

// Every IPv4 address of every interface that is up, in the kernel's order.
bool GetInterfaceTable(std::vector<InterfaceEntry> &table);

// The kernel's main IPv4 route table (/proc/net/route), in its order.
bool GetRouteTable(std::vector<RouteEntry> &table);

// The next hop of the default route; false when there is none.
bool GetGatewayAddress(Address &gateway);

// True for "localhost", a loopback address, one of this host's interface
// addresses, or a name that resolves to one of them.
bool IsLocalHost(const std::string &host);

}  // namespace plat
