/*
 * Checks how a route table turns interface and route tables into routes that each carry the local
 * address serving them, picks the local address for a destination, and tells when private and
 * public interfaces meet. A subclass hands the table fixed tables through its read hook, so each
 * case has exact input. The last test reads the host's own tables and checks only what holds on
 * any machine.
 */
#include "engine/RouteTable.h"

#include <gtest/gtest.h>

using plat::Address;

namespace {

// A route table over given tables instead of the host's.
class FakeRouteTable : public Tools::RouteTable {
 public:
  FakeRouteTable(std::vector<plat::InterfaceEntry> interfaces, std::vector<plat::RouteEntry> routes, Address gateway)
      : interfaces_(std::move(interfaces)), routes_(std::move(routes)), gateway_(gateway) {
    // Called in the body, after the members are set, so that the read hook below hands over these
    // tables and not empty ones.
    Refresh();
  }

 protected:
  // Each call copies the same fixed tables, so every refresh of the table sees the same input.
  void ReadHostTables(std::vector<plat::InterfaceEntry> &interfaces, std::vector<plat::RouteEntry> &routes,
                      Address &gateway) const override {
    interfaces = interfaces_;
    routes = routes_;
    gateway = gateway_;
  }

 private:
  std::vector<plat::InterfaceEntry> interfaces_;
  std::vector<plat::RouteEntry> routes_;
  Address gateway_;
};

plat::InterfaceEntry If(const char *name, const char *address, const char *mask) {
  return {name, Address(address), Address(mask)};
}

plat::RouteEntry Route(const char *network, const char *mask, const char *destination, const char *interface) {
  plat::RouteEntry r;
  r.network = Address(network);
  r.netMask = Address(mask);
  r.destination = Address(destination);
  r.interface = interface;
  return r;
}

const plat::InterfaceEntry kLoopback = If("lo", "127.0.0.1", "255.0.0.0");
const plat::RouteEntry kLoopbackRoute = Route("127.0.0.0", "255.0.0.0", "0.0.0.0", "lo");
const plat::RouteEntry kDefaultRoute = Route("0.0.0.0", "0.0.0.0", "192.168.1.1", "eth0");

TEST(RouteTable, EntriesCarryTheLocalAddressThatServesThem) {
  FakeRouteTable table({kLoopback, If("eth0", "192.168.1.20", "255.255.255.0"), If("tun0", "10.8.0.6", "255.255.255.255")},
                       {kDefaultRoute, kLoopbackRoute, Route("192.168.1.0", "255.255.255.0", "0.0.0.0", "eth0"),
                        Route("10.8.0.0", "255.255.0.0", "10.8.0.5", "tun0"),
                        Route("172.20.0.0", "255.255.0.0", "0.0.0.0", "gone0")},
                       Address("192.168.1.1"));
  // The default route (mask 0) is left out.
  ASSERT_EQ(table.GetRoutes().size(), 4u);
  EXPECT_EQ(table.GetRoutes()[0].destination, Address("127.0.0.1"));     // the interface in the network
  EXPECT_EQ(table.GetRoutes()[1].destination, Address("192.168.1.20"));
  EXPECT_EQ(table.GetRoutes()[2].destination, Address("10.8.0.6"));      // by the interface's name
  EXPECT_EQ(table.GetRoutes()[3].destination, Address("0.0.0.0"));       // no interface: as read

  EXPECT_EQ(table.GetInterfaceForDestination(Address("192.168.1.77")), Address("192.168.1.20"));
  EXPECT_EQ(table.GetInterfaceForDestination(Address("10.8.3.3")), Address("10.8.0.6"));
  EXPECT_EQ(table.GetDefaultLocalAddress(), Address("192.168.1.20"));
  // No route there: the default local address.
  EXPECT_EQ(table.GetInterfaceForDestination(Address("198.51.100.9")), Address("192.168.1.20"));
}

TEST(RouteTable, LoopbackStaysLoopbackAndIsNeverTheGateway) {
  FakeRouteTable table({kLoopback, If("eth0", "192.168.1.20", "255.255.255.0")},
                       {kDefaultRoute, kLoopbackRoute, Route("192.168.1.0", "255.255.255.0", "0.0.0.0", "eth0")},
                       Address("192.168.1.1"));
  EXPECT_EQ(table.GetInterfaceForDestination(Address("127.0.0.1")), Address("127.0.0.1"));
  EXPECT_EQ(table.GetInterfaceForDestination(Address("127.0.0.2")), Address("127.0.0.1"));

  // A gateway reached only through loopback leaves the default local address on loopback.
  FakeRouteTable odd({kLoopback}, {kLoopbackRoute}, Address("127.0.0.9"));
  EXPECT_EQ(odd.GetDefaultLocalAddress(), Address("127.0.0.1"));
}

TEST(RouteTable, MixedWhenPrivateAndPublicInterfacesMeet) {
  struct Case {
    const char *name;
    std::vector<plat::InterfaceEntry> interfaces;
    std::vector<plat::RouteEntry> routes;
    bool mixed;
  };
  const Case cases[] = {
      {"private and public",
       {kLoopback, If("eth0", "192.168.1.20", "255.255.255.0"), If("eth1", "198.51.100.7", "255.255.255.0")},
       {kLoopbackRoute, Route("192.168.1.0", "255.255.255.0", "0.0.0.0", "eth0"),
        Route("198.51.100.0", "255.255.255.0", "0.0.0.0", "eth1")},
       true},
      {"only private",
       {kLoopback, If("eth0", "192.168.1.20", "255.255.255.0"), If("eth1", "10.0.0.3", "255.0.0.0")},
       {kLoopbackRoute, Route("192.168.1.0", "255.255.255.0", "0.0.0.0", "eth0"),
        Route("10.0.0.0", "255.0.0.0", "0.0.0.0", "eth1")},
       false},
      {"only public", {kLoopback, If("eth1", "198.51.100.7", "255.255.255.0")},
       {kLoopbackRoute, Route("198.51.100.0", "255.255.255.0", "0.0.0.0", "eth1")}, false},
      {"only loopback", {kLoopback}, {kLoopbackRoute}, false},
  };
  for (const auto &c : cases) {
    // Address() is passed as the gateway; only the interfaces and routes differ between cases.
    FakeRouteTable table(c.interfaces, c.routes, Address());
    EXPECT_EQ(table.IsMixed(), c.mixed) << c.name;
  }
}

TEST(RouteTable, ReadsThisHost) {
  Tools::RouteTable table;
  // On a real host too, no kept route has an any mask, so the default route never appears in the
  // routes.
  for (const auto &r : table.GetRoutes()) EXPECT_FALSE(r.netMask.IsAny());
  // The default local address is one of the host's own, or unset.
  std::vector<plat::InterfaceEntry> interfaces;
  // The host's interface table, read on its own, is what the default local address is checked
  // against.
  ASSERT_TRUE(plat::GetInterfaceTable(interfaces));
  bool own = table.GetDefaultLocalAddress().IsAny();
  for (const auto &i : interfaces) own = own || i.address == table.GetDefaultLocalAddress();
  EXPECT_TRUE(own) << table.GetDefaultLocalAddress();
}

}  // namespace
