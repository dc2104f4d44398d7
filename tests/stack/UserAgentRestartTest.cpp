// The user agent started again after a terminate, and started on a port that
// cannot be opened: what the transports leave behind in either case.
#include "stack/StackTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace stacktest {
namespace {

const ::testing::Environment *const quiet = ::testing::AddGlobalTestEnvironment(new QuietLogs);

std::string PeerUri(const ScriptedPeer &peer) { return "sip:bob@127.0.0.1:" + std::to_string(peer.Port()); }

bool PortIsFree(std::uint16_t port) {
  plat::UdpSocket probe;
  return probe.Listen(plat::Address::Loopback(), port);
}

// Answers every request it receives with a 200.
void AnswerEverything(ScriptedPeer &peer) {
  peer.SetResponder([](ScriptedPeer &self, const Datagram &d) {
    SIPParser::SIPMessage m = d.Message();
    if (!m.IsRequest()) return;
    SIPParser::Via via;
    if (!m.GetViaAt(0, via)) return;
    self.SendTo(via.GetPort(), Response(d.text, 200, "again"));
  });
}

TEST(UserAgentRestart, TerminateClosesTheTransportOfASecondInitializeAndDestructionStaysClean) {
  for (int round = 0; round < 10; ++round) {
    ScriptedPeer peer;
    AnswerEverything(peer);
    std::atomic<std::uint16_t> target{0};
    std::atomic<bool> stop{false};
    // Requests and responses from the peer arrive all the time, whichever
    // port the user agent listens on.
    std::thread flood([&] {
      for (int i = 0; !stop; ++i) {
        const std::uint16_t port = target;
        if (port != 0) {
          const std::string request = Request("OPTIONS", "sip:bob@127.0.0.1", peer.Port(),
                                              "z9hG4bKin" + std::to_string(i), "in-" + std::to_string(i) + "@t", 1);
          peer.SendTo(port, request);
          peer.SendTo(port, Response(Request("OPTIONS", PeerUri(peer), port, "z9hG4bKstray" + std::to_string(i),
                                             "stray-" + std::to_string(i) + "@t", 1),
                                     200, "stray"));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });

    auto ua = std::make_unique<RecordingUserAgent>();
    ASSERT_TRUE(ua->Start(1)) << round;
    const std::uint16_t first = ua->Port();
    target = first;
    ua->Terminate();
    EXPECT_TRUE(PortIsFree(first)) << round;

    ASSERT_TRUE(ua->Start(1)) << round;
    const std::uint16_t second = ua->Port();
    target = second;
    for (int i = 0; i < 20; ++i) {
      SIPParser::TransactionId id;
      ua->SendMessage(SIPParser::SIPMessage(Request("OPTIONS", PeerUri(peer), second, "z9hG4bKout" + std::to_string(i),
                                                    "out-" + std::to_string(i) + "@t", 1)),
                      id);
    }
    peer.WaitFor(1, [](SIPParser::SIPMessage &m) { return IsMethod(m, "OPTIONS"); }, milliseconds(2000));
    ua->Terminate();
    EXPECT_TRUE(PortIsFree(second)) << "round " << round << ": the second transport outlived Terminate";

    // Initialised once more and destroyed without a Terminate, traffic still coming.
    // A new worker handles what the new transport reads.
    ASSERT_TRUE(ua->Start(1)) << round;
    EXPECT_EQ(ua->GetWorkerCount(), 1u) << round;
    target = ua->Port();
    const std::string callId = "third-" + std::to_string(round) + "@t";
    peer.SendTo(ua->Port(), Request("OPTIONS", "sip:bob@127.0.0.1", peer.Port(), "z9hG4bKthird", callId, 1));
    EXPECT_EQ(ua->WaitFor<SIP::SIPMessageArrival>(
                    1, [&](SIP::SIPMessageArrival &e) { return e.GetMessage().GetCallIdText() == callId; },
                    milliseconds(5000))
                  .size(),
              1u)
        << "round " << round << ": nothing handled the events of the third start";
    ua.reset();
    stop = true;
    flood.join();
  }
}

TEST(UserAgentRestart, AFailedListenLeavesSendsToEndWithAWriteErrorAndAFreePortStillWorks) {
  ScriptedPeer peer;
  plat::UdpSocket holder;
  ASSERT_TRUE(holder.Listen(plat::Address::Loopback(), 0));
  RecordingUserAgent ua;
  ua.GetProfile().GetTransport().SetUDPListener(plat::Address::Loopback(), holder.GetPort());
  EXPECT_FALSE(ua.Initialize(1));

  // No transport: the client transaction ends at once with a transport
  // error instead of waiting for its lifespan.
  SIPParser::TransactionId id;
  ASSERT_EQ(ua.SendMessage(SIPParser::SIPMessage(Request("OPTIONS", PeerUri(peer), holder.GetPort(), "z9hG4bKnolisten",
                                                         "nolisten@t", 1)),
                           id),
            1);
  auto errors = ua.WaitFor<SIP::SIPTransportWriteError>(1, nullptr, milliseconds(5000));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->GetTransactionId().AsString(), "NICT|nolisten@t|z9hG4bKnolisten|OPTIONS");
  EXPECT_TRUE(WaitUntil([&] { return ua.GetStack().GetTransactionCount() == 0; }, milliseconds(5000)));

  // Listening on a free port now works, and so does sending.
  ASSERT_TRUE(ua.Start(1));
  ASSERT_EQ(ua.SendMessage(SIPParser::SIPMessage(Request("OPTIONS", PeerUri(peer), ua.Port(), "z9hG4bKlisten",
                                                         "listen@t", 1)),
                           id),
            1);
  EXPECT_EQ(peer.WaitFor(1, [](SIPParser::SIPMessage &m) { return IsMethod(m, "OPTIONS"); }, milliseconds(5000)).size(),
            1u);
}

}  // namespace
}  // namespace stacktest
