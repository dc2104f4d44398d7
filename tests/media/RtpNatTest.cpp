// RTP sessions opened through the manager's NAT method (a STUN client
// against a scripted STUN server on loopback) report their public mapping.
#include "MediaTestSupport.h"

#include "media/OpalManager.h"
#include "media/RTP.h"
#include "support/Ports.h"
#include "support/StunResponder.h"
#include "transport/SIPSTUNClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using plat::Address;
using testsupport::StunResponder;
using namespace std::chrono_literals;

namespace {

const Address kPublic(192, 0, 2, 9);  // documentation address: only ever data in an answer
constexpr int kPortShift = 2000;      // the scripted NAT moves every port by this much

class RtpNat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.IsOpen());
    pairBase = testsupport::FreeEvenPortRange(10, kPortShift);
    ASSERT_NE(pairBase, 0);
    manager.SetNatMethodFactory([this](const std::string &text) {
      auto client = std::make_shared<NAT::SIPSTUNClient>(text, 0, 0, pairBase, std::uint16_t(pairBase + 9));
      client->SetTimeout(100ms);
      client->SetRetries(2);
      return client;
    });
  }

  void Script(const Address &mapped, int shift) {
    StunResponder::Script s;
    s.mappedAddress = mapped;
    s.portOffset = shift;
    server.SetScript(s);
  }

  StunResponder server;
  OpalManager manager;
  std::uint16_t pairBase = 0;
};

TEST_F(RtpNat, SessionThroughStunReportsTheMappedAddressAndPorts) {
  Script(kPublic, kPortShift);  // a cone NAT
  manager.SetSTUNServer(server.GetServer());
  EXPECT_EQ(manager.GetSTUNServer(), server.GetServer());
  const std::shared_ptr<plat::NatMethod> nat = manager.GetNatMethod(Address(198, 51, 100, 1));
  ASSERT_NE(nat, nullptr);
  EXPECT_EQ(nat->GetNatType(false), NAT::SIPSTUNClient::ConeNat);

  RTP_UDP session(1);
  ASSERT_TRUE(session.Open(Address::Loopback(), 5000, 5999, nat.get()));
  EXPECT_EQ(session.GetLocalAddress(), kPublic);
  EXPECT_EQ(session.GetLocalDataPort() % 2, 0);
  EXPECT_EQ(session.GetLocalControlPort(), session.GetLocalDataPort() + 1);
  const unsigned bound = session.GetLocalDataPort() - kPortShift;
  EXPECT_GE(bound, pairBase);
  EXPECT_LE(bound, pairBase + 9u);

  // The sockets handed over are live: a packet to the bound port is read.
  plat::UdpSocket peer;
  ASSERT_TRUE(peer.Listen(Address::Loopback(), 0));
  RTP_DataFrame out(160);
  out.SetPayloadType(RTP_DataFrame::PCMU);
  out.SetSequenceNumber(7);
  ASSERT_TRUE(peer.WriteTo(out.GetPointer(), out.GetPacketSize(), Address::Loopback(), std::uint16_t(bound)));
  RTP_DataFrame in;
  std::atomic<bool> done{false};
  std::thread guard([&] {
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(10ms);
    if (!done) session.Close(true);
  });
  const bool read = session.ReadData(in, true);
  done = true;
  guard.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(in.GetSequenceNumber(), 7);
  EXPECT_EQ(session.GetRemoteDataPort(), peer.GetPort());
}

TEST_F(RtpNat, PlainBindsWhenTheNatMethodCannotHelpOrThereIsNone) {
  // The mapping is this host's own: no NAT, so the STUN client makes no pairs.
  Script(Address(), 0);
  manager.SetSTUNServer(server.GetServer());
  std::shared_ptr<plat::NatMethod> nat = manager.GetNatMethod();
  ASSERT_NE(nat, nullptr);
  EXPECT_EQ(nat->GetNatType(false), NAT::SIPSTUNClient::OpenNat);
  RTP_UDP open(1);
  ASSERT_TRUE(open.Open(Address::Loopback(), 0, 0, nat.get()));
  EXPECT_EQ(open.GetLocalAddress(), Address::Loopback());
  EXPECT_NE(open.GetLocalDataPort(), 0);

  // Toward a peer on this host the manager offers no NAT method at all.
  Script(kPublic, kPortShift);
  manager.SetSTUNServer(server.GetServer());
  EXPECT_EQ(manager.GetNatMethod(Address::Loopback()), nullptr);
  EXPECT_NE(manager.GetNatMethod(Address(198, 51, 100, 1)), nullptr);

  // An empty server drops it; one that never answers leaves a method that
  // makes no pairs, so the session binds locally.
  manager.SetSTUNServer("");
  EXPECT_EQ(manager.GetNatMethod(), nullptr);
  StunResponder::Script silent;
  silent.silent = true;
  server.SetScript(silent);
  manager.SetSTUNServer(server.GetServer());
  nat = manager.GetNatMethod();
  ASSERT_NE(nat, nullptr);
  RTP_UDP blocked(1);
  ASSERT_TRUE(blocked.Open(Address::Loopback(), 0, 0, nat.get()));
  EXPECT_EQ(blocked.GetLocalAddress(), Address::Loopback());
}

TEST(RtpNatManager, StunServerWithoutFactoryIsOnlyKept) {
  OpalManager manager;
  manager.SetSTUNServer("127.0.0.1:3478");
  EXPECT_EQ(manager.GetSTUNServer(), "127.0.0.1:3478");
  EXPECT_EQ(manager.GetNatMethod(), nullptr);
}

}  // namespace
