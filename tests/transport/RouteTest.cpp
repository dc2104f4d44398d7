#include "transport/NetworkTables.h"
#include "transport/SIPTransport.h"
#include "transport/SIPTransportManager.h"

#include "platform/Trace.h"

#include <gtest/gtest.h>

using namespace SIPTransports;
using plat::Address;
using plat::InterfaceEntry;
using plat::RouteEntry;

namespace {

const Address kAny;

// A host with loopback, a private LAN 192.168.1.20/24 on eth0 and a public
// address 198.51.100.7/24 on eth1, default route through 192.168.1.1.
struct FakeHost {
  std::vector<InterfaceEntry> interfaces{
      {"lo", Address(127, 0, 0, 1), Address(255, 0, 0, 0)},
      {"eth0", Address(192, 168, 1, 20), Address(255, 255, 255, 0)},
      {"eth1", Address(198, 51, 100, 7), Address(255, 255, 255, 0)},
  };
  std::vector<RouteEntry> routes{
      {kAny, kAny, Address(192, 168, 1, 1), "eth0", 0},
      {Address(192, 168, 1, 0), Address(255, 255, 255, 0), kAny, "eth0", 0},
      {Address(198, 51, 100, 0), Address(255, 255, 255, 0), kAny, "eth1", 0},
      {Address(10, 9, 0, 0), Address(255, 255, 0, 0), Address(192, 168, 1, 254), "eth0", 0},
  };
  bool interfacesOk = true, routesOk = true, gatewayOk = true;
  Address gateway{192, 168, 1, 1};

  void Install() {
    NetworkTables t;
    t.interfaces = [this](std::vector<InterfaceEntry> &out) {
      out = interfaces;
      return interfacesOk;
    };
    t.routes = [this](std::vector<RouteEntry> &out) {
      out = routes;
      return routesOk;
    };
    t.gateway = [this](Address &out) {
      out = gateway;
      return gatewayOk;
    };
    SetNetworkTables(t);
  }
};

class Routes : public ::testing::Test {
 protected:
  void SetUp() override { host.Install(); }
  void TearDown() override { SetNetworkTables({}); }
  static Address Route(const Address &d, bool loop = false) {
    return SIPTransportManager::GetRouteInterfaceAddress(d, loop);
  }
  FakeHost host;
};

TEST_F(Routes, InterfaceChosenByRoute) {
  struct Case { Address destination; Address want; };
  const Case cases[] = {
      {Address(192, 168, 1, 77), Address(192, 168, 1, 20)},  // directly attached LAN
      {Address(198, 51, 100, 99), Address(198, 51, 100, 7)}, // directly attached public net
      {Address(10, 9, 3, 4), Address(192, 168, 1, 254)},      // through a router: its next hop
      {Address(203, 0, 113, 5), Address(192, 168, 1, 20)},    // only the default route: default interface
      {Address(127, 0, 0, 9), Address(127, 0, 0, 9)},         // loopback comes back unchanged
  };
  for (const auto &c : cases) EXPECT_EQ(Route(c.destination), c.want) << c.destination;
  EXPECT_EQ(SIPTransportManager::GetDefaultInterfaceAddress(), Address(192, 168, 1, 20));
  EXPECT_EQ(SIPTransport::GetDefaultInterfaceAddress(), Address(192, 168, 1, 20));
}

TEST_F(Routes, GatewayThatNoRouteReachesEndsWithoutAnswer) {
  // The default interface is looked up through the gateway, whose route is
  // looked up through the default interface: this must stop.
  host.gateway = Address(203, 0, 113, 1);
  EXPECT_EQ(SIPTransportManager::GetDefaultInterfaceAddress(), kAny);
  EXPECT_EQ(Route(Address(203, 0, 113, 5)), kAny);
  // Allowing loopback answers the candidate at once.
  EXPECT_EQ(Route(Address(203, 0, 113, 5), true), Address::Loopback());
}

TEST_F(Routes, FailingTablesDegrade) {
  host.gatewayOk = false;
  EXPECT_EQ(SIPTransportManager::GetDefaultInterfaceAddress(), kAny);

  host.gatewayOk = true;
  host.routesOk = false;
  // Without routes: the first private interface for a private destination,
  // the first public one for any other.
  EXPECT_EQ(Route(Address(10, 1, 1, 1)), Address(192, 168, 1, 20));
  EXPECT_EQ(Route(Address(203, 0, 113, 5)), Address(198, 51, 100, 7));

  host.interfacesOk = false;
  EXPECT_EQ(Route(Address(203, 0, 113, 5)), kAny);
}

TEST_F(Routes, LocalAndPrivateAddresses) {
  EXPECT_TRUE(SIPTransport::IsLocalAddress(Address(192, 168, 1, 20)));
  EXPECT_TRUE(SIPTransport::IsLocalAddress(Address(127, 0, 0, 2)));
  EXPECT_TRUE(SIPTransport::IsLocalAddress(std::string("localhost")));
  EXPECT_TRUE(SIPTransport::IsLocalAddress(std::string("198.51.100.7")));
  EXPECT_FALSE(SIPTransport::IsLocalAddress(Address(192, 168, 1, 21)));
  EXPECT_FALSE(SIPTransport::IsLocalAddress(kAny));
  EXPECT_TRUE(SIPTransport::IsPrivateAddress(Address(172, 20, 0, 1)));
  EXPECT_FALSE(SIPTransport::IsPrivateAddress(Address(198, 51, 100, 7)));
}

// On this machine, whatever it has: the default interface is one of its own addresses or unset.
TEST(RoutesOnThisHost, AnswersAreOwnAddresses) {
  const Address d = SIPTransportManager::GetDefaultInterfaceAddress();
  if (d.IsValid()) {
    EXPECT_TRUE(SIPTransport::IsLocalAddress(d)) << d;
  }
  // A loopback destination never needs a table.
  EXPECT_EQ(SIPTransportManager::GetRouteInterfaceAddress(Address::Loopback(), false), Address::Loopback());
}

}  // namespace
