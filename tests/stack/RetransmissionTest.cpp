// The RFC 3261 timers on the wire: real UDP on loopback between the stack and
// a scripted peer. The long ones take 33 s each; ctest runs them in parallel.
#include "stack/StackTestSupport.h"

#include <gtest/gtest.h>

namespace stacktest {
namespace {

// Registered during static initialization, so it is in place before any test here runs; gtest owns
// and deletes it.
const ::testing::Environment *const quiet = ::testing::AddGlobalTestEnvironment(new QuietLogs);

constexpr double kSlack = 0.25;  // seconds: the 100 ms tick plus scheduling

std::string PeerUri(const ScriptedPeer &peer) { return "sip:bob@127.0.0.1:" + std::to_string(peer.Port()); }

// Checks the count first, then each transmission's offset from the first one, within kSlack. The
// first one is the reference, so the loop starts at 1.
void ExpectSchedule(const std::vector<Datagram> &got, const std::vector<double> &offsets) {
  ASSERT_EQ(got.size(), offsets.size());
  for (std::size_t i = 1; i < got.size(); ++i)
    EXPECT_NEAR(Seconds(got[0].when, got[i].when), offsets[i], kSlack) << "transmission " << i;
}

auto Method(const char *method) {
  return [method](SIPParser::SIPMessage &m) { return IsMethod(m, method); };
}
auto Status(int code) {
  return [code](SIPParser::SIPMessage &m) { return !m.IsRequest() && m.GetStatusCode() == code; };
}

// The gaps double from 0.5 s: 0.5, 1, 2, 4, 8, 16. That puts the sends at 0, 0.5, 1.5, 3.5, 7.5,
// 15.5 and 31.5 s. Timer B ends the transaction before an eighth send.
TEST(ClientInviteTimers, RetransmitsDoublingFromHalfASecondUntilTimerB) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ASSERT_TRUE(ua.Start());
  SIPParser::TransactionId id;
  ASSERT_EQ(ua.SendMessage(SIPParser::SIPMessage(Request("INVITE", PeerUri(peer), ua.Port(), "z9hG4bKb1", "b@t", 1)), id),
            1);
  auto expired = ua.WaitFor<SIP::SIPTimerExpire>(1, nullptr, milliseconds(34000));
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0]->GetTimerKind(), 2);
  const auto got = peer.Matching(Method("INVITE"));
  ExpectSchedule(got, {0, 0.5, 1.5, 3.5, 7.5, 15.5, 31.5});
  if (!got.empty()) {
    // The time from the first INVITE to the expiry event should be about 32 s. The wider tolerance
    // covers the wait and the delivery of the event.
    EXPECT_NEAR(Seconds(got[0].when, Clock::now()), 32.0, 0.6);
  }
  EXPECT_TRUE(WaitUntil([&] { return ua.GetStack().GetTransactionCount() == 0; }, milliseconds(1000)));
}

// Gaps double from 0.5 s up to a cap of 4 s: 0.5, 1, 2, 4, 4, 4, and so on. This gives eleven
// sends ending at 31.5 s before timer F.
TEST(ClientNonInviteTimers, RetransmitsDoublingToFourSecondsUntilTimerF) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ASSERT_TRUE(ua.Start());
  SIPParser::TransactionId id;
  ua.SendMessage(SIPParser::SIPMessage(Request("OPTIONS", PeerUri(peer), ua.Port(), "z9hG4bKf1", "f@t", 1)), id);
  auto expired = ua.WaitFor<SIP::SIPTimerExpire>(1, nullptr, milliseconds(34000));
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0]->GetTimerKind(), 6);
  ExpectSchedule(peer.Matching(Method("OPTIONS")),
                 {0, 0.5, 1.5, 3.5, 7.5, 11.5, 15.5, 19.5, 23.5, 27.5, 31.5});
}

// The handler answers the INVITE with 486. The peer never sends an ACK, so the failure is resent
// on the same capped schedule until timer H.
TEST(ServerInviteTimers, ResendsAFailureOnTimerGUntilTimerH) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ua.SetHandler(AnswerRequests(486));
  ASSERT_TRUE(ua.Start());
  const std::string invite =
      Request("INVITE", "sip:bob@127.0.0.1:" + std::to_string(ua.Port()), peer.Port(), "z9hG4bKh1", "h@t", 1);
  peer.SendTo(ua.Port(), invite);
  auto expired = ua.WaitFor<SIP::SIPTimerExpire>(1, nullptr, milliseconds(34000));
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0]->GetTimerKind(), 8);
  ExpectSchedule(peer.Matching(Status(486)), {0, 0.5, 1.5, 3.5, 7.5, 11.5, 15.5, 19.5, 23.5, 27.5, 31.5});
  // With no ACK received, expiry must leave no ACK entry behind.
  EXPECT_EQ(ua.GetStack().GetAckEntryCount(), 0u);
}

TEST(ServerNonInviteTimers, AnswersRetransmissionsUntilTimerJ) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ua.SetHandler(AnswerRequests(200));
  ASSERT_TRUE(ua.Start());
  const std::string options =
      Request("OPTIONS", "sip:bob@127.0.0.1:" + std::to_string(ua.Port()), peer.Port(), "z9hG4bKj1", "j@t", 1);
  peer.SendTo(ua.Port(), options);
  ASSERT_EQ(peer.WaitFor(1, Status(200), milliseconds(2000)).size(), 1u);
  // The three resends, one second apart, reach the live server transaction. Each gets the stored
  // 200 back, so four 200s arrive in total.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(milliseconds(1000));
    peer.SendTo(ua.Port(), options);
  }
  EXPECT_EQ(peer.WaitFor(4, Status(200), milliseconds(2000)).size(), 4u);
  EXPECT_EQ(ua.Events<SIP::SIPMessageArrival>().size(), 1u);  // the user agent saw the request once

  // After timer J the transaction is gone: the same request starts a new one.
  EXPECT_TRUE(WaitUntil([&] { return ua.GetStack().GetTransactionCount() == 0; }, milliseconds(35000)));
  peer.SendTo(ua.Port(), options);
  // Two arrivals are counted because the first request's event is still recorded.
  EXPECT_EQ(ua.WaitFor<SIP::SIPMessageArrival>(2, nullptr, milliseconds(2000)).size(), 2u);
}

}  // namespace
}  // namespace stacktest
