/*
 * Checks the interface table, the route table and IsLocalHost against this machine's live data, so
 * each assertion is one that holds on any host. The interface table is read twice, once to find a
 * loopback entry and once to feed every address back into IsLocalHost, and the route table is
 * cross-checked against the separately fetched gateway.
 */
#include "platform/Interfaces.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {

// These read whatever this machine has: only properties every host shares are checked.
TEST(NetTables, InterfaceTableHoldsLoopback) {
  std::vector<InterfaceEntry> table;
  ASSERT_TRUE(GetInterfaceTable(table));
  bool loopback = false;
  for (const auto &e : table) {
    EXPECT_FALSE(e.name.empty());
    EXPECT_FALSE(e.address.IsAny());
    if (e.address.IsLoopback()) loopback = true;
  }
  EXPECT_TRUE(loopback);
}

TEST(NetTables, RouteTableAndGatewayAgree) {
  std::vector<RouteEntry> routes;
  ASSERT_TRUE(GetRouteTable(routes));
  Address gateway;
  const bool hasGateway = GetGatewayAddress(gateway);
  bool defaultRoute = false;
  for (const auto &r : routes) {
    EXPECT_FALSE(r.interface.empty());
    // A network is always its own address masked.
    EXPECT_EQ(r.network & r.netMask, r.network);
    // A route with an all-zero mask and a valid destination counts as the default route; one must
    // exist exactly when GetGatewayAddress succeeds, and it must then point at that gateway.
    if (r.netMask.IsAny() && r.destination.IsValid()) {
      defaultRoute = true;
      if (hasGateway) {
        EXPECT_EQ(r.destination, gateway);
      }
    }
  }
  EXPECT_EQ(hasGateway, defaultRoute);
}

TEST(NetTables, LocalHostTest) {
  EXPECT_TRUE(IsLocalHost("localhost"));
  EXPECT_TRUE(IsLocalHost("127.0.0.1"));
  EXPECT_TRUE(IsLocalHost("127.0.0.5"));
  std::vector<InterfaceEntry> table;
  ASSERT_TRUE(GetInterfaceTable(table));
  for (const auto &e : table) {
    EXPECT_TRUE(IsLocalHost(e.address.AsString())) << e.address;
  }
  EXPECT_FALSE(IsLocalHost("192.0.2.254"));
  EXPECT_FALSE(IsLocalHost(""));
}

}  // namespace
