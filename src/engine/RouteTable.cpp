/*
 * Takes a snapshot of the host's routes, with each kept route's destination replaced by the
 * address of the local interface serving it. GetInterfaceForDestination returns that address for
 * the first matching route, else the interface found for the default gateway. Refresh rebuilds the
 * snapshot and notes whether both private and public interface addresses appear.
 */
#include "engine/RouteTable.h"

namespace Tools {

RouteTable::vxRouteEntry::vxRouteEntry(const plat::RouteEntry &route,
                                       const std::vector<plat::InterfaceEntry> &interfaces)
    : plat::RouteEntry(route) {
  // A match on the route's network is tried before a match on the interface name. With neither,
  // destination keeps the value copied from the route.
  for (const auto &i : interfaces) {
    if (i.address == route.destination || (i.address & route.netMask) == route.network) {
      destination = i.address;
      return;
    }
  }
  for (const auto &i : interfaces) {
    if (i.name == route.interface) {
      destination = i.address;
      return;
    }
  }
}

RouteTable::RouteTable() { Refresh(); }

RouteTable::~RouteTable() = default;

void RouteTable::ReadHostTables(std::vector<plat::InterfaceEntry> &interfaces, std::vector<plat::RouteEntry> &routes,
                                plat::Address &gateway) const {
  plat::GetInterfaceTable(interfaces);
  plat::GetRouteTable(routes);
  // The gateway is cleared first, so a failed gateway lookup leaves a default address rather than
  // an old one.
  gateway = plat::Address();
  plat::GetGatewayAddress(gateway);
}

void RouteTable::LoadTables() {
  std::vector<plat::InterfaceEntry> interfaces;
  std::vector<plat::RouteEntry> routes;
  ReadHostTables(interfaces, routes, gateway_);
  for (const auto &r : routes) {
    // Routes with an any-mask are skipped; as they match every destination, they would end every
    // lookup early.
    if (!r.netMask.IsAny()) routes_.emplace_back(r, interfaces);
  }
}

plat::Address RouteTable::GetInterfaceForDestination(const plat::Address &destination) const {
  for (const auto &r : routes_) {
    // The first matching route in table order wins, and its stored destination is the local
    // interface address.
    if (r.destination == destination || (destination & r.netMask) == r.network) return r.destination;
  }
  return defaultLocal_;
}

void RouteTable::Refresh() {
  routes_.clear();
  // Cleared before the gateway lookup, so an unmatched gateway falls back to a default address and
  // not a stale one.
  defaultLocal_ = plat::Address();
  LoadTables();
  defaultLocal_ = GetInterfaceForDestination(gateway_);

  bool privateSeen = false, publicSeen = false;
  for (const auto &r : routes_) {
    // Loopback counts as neither private nor public.
    if (r.destination == plat::Address::Loopback()) continue;
    if (r.destination.IsRFC1918())
      privateSeen = true;
    else
      publicSeen = true;
  }
  mixed_ = privateSeen && publicSeen;
}

}  // namespace Tools
