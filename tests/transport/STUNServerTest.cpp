// The STUN client against a real STUN server (stund) on the two loopback
// addresses: the binding answer, the mapped address and the NAT type.
#include "support/StunServer.h"
#include "transport/SIPSTUNClient.h"
#include "transport/SIPTransportManager.h"

#include <gtest/gtest.h>

#include <chrono>

using NAT::SIPSTUNClient;
using NAT::SIPSTUNMessage;
using plat::Address;
using testsupport::StunServer;
using namespace std::chrono_literals;

namespace {

#define REQUIRE_STUND()                                                                                \
  do {                                                                                                 \
    if (!StunServer::Installed())                                                                      \
      GTEST_SKIP() << StunServer::kBinary << " is missing (Debian package stun-server)";               \
  } while (0)

TEST(Stund, BindingAnswerMapsEachLoopbackSourceAndNamesTheChangedAddress) {
  REQUIRE_STUND();
  StunServer server;
  ASSERT_TRUE(server.Running()) << "stund did not start on 127.0.0.1 and 127.0.0.2";
  for (const Address source : {Address(127, 0, 0, 1), Address(127, 0, 0, 2)}) {
    plat::UdpSocket socket;
    ASSERT_TRUE(socket.Listen(source, 0));
    SIPSTUNMessage answer;
    ASSERT_TRUE(server.Bind(socket, answer)) << source.AsString();
    EXPECT_EQ(answer.GetType(), SIPSTUNMessage::BindingResponse);
    Address mapped, changed;
    std::uint16_t mappedPort = 0, changedPort = 0;
    ASSERT_TRUE(answer.GetAddress(SIPSTUNMessage::MappedAddress, mapped, mappedPort)) << source.AsString();
    EXPECT_EQ(mapped, source);
    EXPECT_EQ(mappedPort, socket.GetPort());
    ASSERT_TRUE(answer.GetAddress(SIPSTUNMessage::ChangedAddress, changed, changedPort));
    EXPECT_EQ(changed, Address(127, 0, 0, 2));
    EXPECT_EQ(changedPort, server.AlternatePort());
  }
}

TEST(Stund, ClientFindsNoNatAndItsOwnAddress) {
  REQUIRE_STUND();
  StunServer server;
  ASSERT_TRUE(server.Running()) << "stund did not start on 127.0.0.1 and 127.0.0.2";
  SIPSTUNClient client(server.Server(), 0, 0, 0, 0);
  // The mapping is the host's own address and port, and the answer from the
  // changed address and port comes through: no NAT in the way.
  EXPECT_EQ(client.GetNatType(false), SIPSTUNClient::OpenNat);
  EXPECT_EQ(client.GetNatTypeName(false), "Open NAT");
  Address external;
  ASSERT_TRUE(client.GetExternalAddress(external, 0ms));
  EXPECT_EQ(external, Address::Loopback());
  // Where there is no NAT, STUN cannot make sockets that know a mapping.
  std::unique_ptr<plat::UdpSocket> socket;
  EXPECT_FALSE(client.CreateSocket(socket, Address::Loopback(), 0));
  EXPECT_FALSE(client.IsAvailable());
}

TEST(Stund, TransportManagerDropsTheClientAndKeepsLocalAddresses) {
  REQUIRE_STUND();
  StunServer server;
  ASSERT_TRUE(server.Running()) << "stund did not start on 127.0.0.1 and 127.0.0.2";
  SIPTransports::SIPTransportManager manager(nullptr);
  EXPECT_EQ(manager.SetSTUNServer(server.Server(), 0, 0, 0, 0), SIPSTUNClient::OpenNat);
  EXPECT_EQ(manager.GetNatMethod(Address()), nullptr);
  EXPECT_FALSE(manager.GetExternalAddress().IsValid());
}

}  // namespace
