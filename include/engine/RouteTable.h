// A snapshot of this host's interface and route tables, with the local
// address that serves each route and a default local address.
#pragma once

#include "platform/Interfaces.h"
#include "platform/Socket.h"

#include <vector>

namespace Tools {

class RouteTable {
 public:
  // One route of the host whose destination is the local interface address
  // that serves it (as read when no interface qualifies).
  class vxRouteEntry : public plat::RouteEntry {
   public:
    vxRouteEntry(const plat::RouteEntry &route, const std::vector<plat::InterfaceEntry> &interfaces);
  };

  RouteTable();
  virtual ~RouteTable();

  // Reads the tables again and recomputes the default local address and the mixed flag.
  void Refresh();

  // The local interface address for reaching destination; the default local
  // address when no route leads there. A loopback result stays loopback.
  plat::Address GetInterfaceForDestination(const plat::Address &destination) const;

  plat::Address GetDefaultLocalAddress() const { return defaultLocal_; }
  // True when the host has both a private and a public interface address.
  bool IsMixed() const { return mixed_; }
  const std::vector<vxRouteEntry> &GetRoutes() const { return routes_; }

 protected:
  // The host's interface table, route table and default gateway (unset when
  // there is none); a test replaces them and calls Refresh again.
  virtual void ReadHostTables(std::vector<plat::InterfaceEntry> &interfaces, std::vector<plat::RouteEntry> &routes,
                              plat::Address &gateway) const;

 private:
  void LoadTables();

  std::vector<vxRouteEntry> routes_;
  plat::Address defaultLocal_;
  plat::Address gateway_;
  bool mixed_ = false;
};

}  // namespace Tools
