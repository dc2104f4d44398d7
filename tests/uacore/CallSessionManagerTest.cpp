// The call session manager over the wire: out-of-dialog requests, and the
// 200 OK retransmission of an answered INVITE until its ACK. A minimal
// answering session stands in for the call session.
#include "parser/Scramble.h"
#include "support/Sipp.h"
#include "uacore/ScriptedRegistrar.h"
#include "uacore/UACoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace uacoretest;
using UACORE::CallSessionManager;
using UACORE::SessionRef;
using UACORE::SIPSession;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Answers its INVITE with 200 OK at once and hands the 200 to the
// retransmission; an ACK passed up to it ends the retransmission.
class AnsweringSession : public SIPSession {
 public:
  // Keeps the manager that created it, so that the 200 OK can be handed to the manager's
  // retransmission.
  AnsweringSession(CallSessionManager &manager, const SIPParser::SIPMessage &invite, const std::string &id)
      : SIPSession(manager, invite, id), calls_(manager) {}

  void OnIncomingSIPMessage(SIP::SIPMessageArrival &event) override {
    // The base class handles the message first; the answer follows.
    SIPSession::OnIncomingSIPMessage(event);
    SIPParser::SIPMessage &m = event.GetMessage();
    if (m.IsInvite()) {
      SIPParser::SIPMessage ok;
      // When no response can be built, nothing is sent or registered for retransmission.
      if (!m.CreateResponse(ok, 200)) return;
      ok.AppendContact(SIPParser::Contact(std::string_view("<sip:bob@127.0.0.1>")));
      // Sends the 200 OK once; after this the manager resends it.
      SendRequest(ok);
      // Registered under this session's id; the manager resends the 200 until a matching ACK
      // arrives or it gives up and calls On200OkRetransmissionTimeout.
      calls_.AddOkRetransmission(GetSessionId(), ok);
    } else if (m.IsAck()) {
      // The manager finds the entry from the ACK itself, by the key OkRetransmissionKey builds.
      calls_.StopOkRetransmission(m);
    }
  }

 private:
  CallSessionManager &calls_;
};

// Answers each incoming INVITE through an AnsweringSession and records timeouts and instant
// messages. The callbacks append under mutex_ while the test thread reads copies through Timeouts
// and Messages.
class TestCallManager : public CallSessionManager {
 public:
  explicit TestCallManager(SIP::SIPUserAgent &ua) : CallSessionManager(ua) {}
  // Shuts the manager down while this object's members still exist.
  ~TestCallManager() override { Shutdown(); }

  SIPSession *OnCreateServerCallSession(const SIPParser::SIPMessage &invite, const std::string &id) override {
    return new AnsweringSession(*this, invite, id);
  }
  void On200OkRetransmissionTimeout(SIPSession &session) override {
    std::lock_guard lock(mutex_);
    // The time of giving up lets the test check how long the resends lasted.
    timeouts_.push_back({session.GetSessionId(), Clock::now()});
  }
  void OnReceivedInstantMessage(const SIPParser::SIPMessage &message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message.GetBody());
  }

  struct Timeout {
    std::string sessionId;
    Clock::time_point when;
  };
  // Returns a copy, so the caller reads it without holding the lock.
  std::vector<Timeout> Timeouts() {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }
  std::vector<std::string> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<Timeout> timeouts_;
  std::vector<std::string> messages_;
};

class CallManagerTest : public ManagerFixture<TestCallManager> {
 protected:
  // Sends a request from the peer and waits for its final response.
  SIPParser::SIPMessage Ask(ScriptedPeer &peer, const std::string &method, const std::string &callId,
                            const std::string &extra = std::string()) {
    // The branch is derived from the Call-ID, so each request opens its own transaction.
    const std::string branch = "z9hG4bK" + callId;
    peer.SendTo(ua_->Port(), stacktest::Request(method, "sip:bob@127.0.0.1", peer.Port(), branch, callId, 1, extra));
    const auto got = peer.WaitFor(
        1,
        [&](SIPParser::SIPMessage &m) {
          // Only final responses count; provisional ones for the same Call-ID are skipped.
          return !m.IsRequest() && m.GetStatusCode() >= 200 && m.GetCallIdText() == callId;
        },
        milliseconds(5000));
    // An empty message on timeout, which makes the caller's status checks fail.
    return got.empty() ? SIPParser::SIPMessage() : got[0].Message();
  }
};

TEST_F(CallManagerTest, AnswersRequestsOutsideDialogs) {
  ScriptedPeer peer;
  struct Case {
    const char *method;
    std::uint16_t status;
  };
  // OPTIONS 200, INFO 405, and BYE or CANCEL for no dialog 481 (RFC 3261
  // 15.1.2 and 9.2).
  for (const Case c : {Case{"OPTIONS", 200}, Case{"INFO", 405}, Case{"BYE", 481}, Case{"CANCEL", 481},
                       Case{"UPDATE", 405}}) {
    SCOPED_TRACE(c.method);
    const SIPParser::SIPMessage response = Ask(peer, c.method, std::string("out-") + c.method);
    EXPECT_EQ(response.GetStatusCode(), c.status);
    EXPECT_EQ(response.GetCSeqMethod(), c.method);
    if (c.status == 200) {
      // A 200 to OPTIONS lists the methods this user agent takes.
      EXPECT_EQ(HeaderOf(response, "Allow"), "INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, SUBSCRIBE, NOTIFY, UPDATE");
    }
  }
  // A request that names a dialog (a To tag) this side does not have: 481
  // whatever its method (RFC 3261 12.2.2).
  for (const char *method : {"INFO", "UPDATE", "INVITE"}) {
    SCOPED_TRACE(std::string(method) + " with a To tag");
    const std::string callId = std::string("stale-") + method;
    // Adds a To tag to the request, so that it names a dialog this side has never created.
    const std::string text = plat::ReplaceAll(
        stacktest::Request(method, "sip:bob@127.0.0.1", peer.Port(), "z9hG4bK" + callId, callId, 1,
                           "Contact: <sip:alice@127.0.0.1>\r\n"),
        "To: <sip:bob@127.0.0.1>", "To: <sip:bob@127.0.0.1>;tag=gone");
    peer.SendTo(ua_->Port(), text);
    const auto got = peer.WaitFor(
        1,
        [&](SIPParser::SIPMessage &m) {
          return !m.IsRequest() && m.GetStatusCode() >= 200 && m.GetCallIdText() == callId;
        },
        milliseconds(5000));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Message().GetStatusCode(), 481);
  }
  // None of them made a call session.
  EXPECT_EQ(manager_->GetSessionCount(), 0u);
}

// The same OPTIONS from an independent SIP tool: what it reads off the
// wire is an answer it accepts.
TEST_F(CallManagerTest, SippOptionsIsAnswered) {
  // Skips when the external tool is not installed.
  if (!testsupport::Sipp::IsInstalled()) GTEST_SKIP() << "sipp (Debian's sip-tester) is not installed";
  testsupport::Sipp sipp;
  testsupport::Sipp::Options options;
  options.scenario = "options.xml";
  options.remote = "127.0.0.1:" + std::to_string(ua_->Port());
  ASSERT_TRUE(sipp.Start(options));
  // sipp exits with 0 only when its scenario ran through, that is, it accepted our answer.
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Report();
}

TEST_F(CallManagerTest, InstantMessageIsAcceptedAndReported) {
  ScriptedPeer peer;
  const SIPParser::SIPMessage response =
      Ask(peer, "MESSAGE", "im-1", "Content-Type: text/plain\r\n");
  EXPECT_EQ(response.GetStatusCode(), 200);
  // The request as sent has an empty body; the report is what counts.
  EXPECT_TRUE(WaitUntil([&] { return manager_->Messages().size() == 1; }, milliseconds(5000)));
}

// Every 200 for the Call-ID received so far, the first send and each resend.
std::vector<Datagram> Oks(ScriptedPeer &peer, const std::string &callId) {
  return peer.Matching([&](SIPParser::SIPMessage &m) {
    return !m.IsRequest() && m.GetStatusCode() == 200 && m.GetCallIdText() == callId;
  });
}

// No ACK is ever sent, so the resends run until the manager gives up; 25 s leaves room beyond the
// about 16 s they take.
TEST_F(CallManagerTest, OkIsRepeatedOnScheduleThenTheCallTimesOut) {
  ScriptedPeer peer;
  peer.SendTo(ua_->Port(), stacktest::Request("INVITE", "sip:bob@127.0.0.1", peer.Port(), "z9hG4bKok1", "ok-1", 1,
                                              "Contact: <sip:alice@127.0.0.1>\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return manager_->Timeouts().size() == 1; }, milliseconds(25000)));
  const auto oks = Oks(peer, "ok-1");
  // The 200 OK and six resends at about 0.5, 1.5, 3.5, 7.5, 11.5 and 15.5 s.
  ASSERT_EQ(oks.size(), 7u);
  // Intervals start at 0.5 s, double and stop growing at 4 s: 0.5, then +1 = 1.5, +2 = 3.5, +4 =
  // 7.5, +4 = 11.5, +4 = 15.5.
  const double expected[] = {0.5, 1.5, 3.5, 7.5, 11.5, 15.5};
  for (int i = 0; i < 6; ++i) {
    // Each time is measured from the first send.
    const double at = stacktest::Seconds(oks[0].when, oks[i + 1].when);
    EXPECT_GE(at, expected[i] - 0.05) << "resend " << i + 1;
    // Each interval counts from the previous send, so lateness adds up.
    EXPECT_LE(at, expected[i] + 0.6 + 0.2 * i) << "resend " << i + 1;
  }
  // Every copy is the same 200 OK.
  for (const Datagram &d : oks) EXPECT_EQ(d.Message().GetToTag(), oks[0].Message().GetToTag());
  const auto timeout = manager_->Timeouts()[0];
  EXPECT_EQ(timeout.sessionId, "ok-1");
  // Giving up comes after the last resend, so it is expected between 15.9 and 18.5 s after the
  // first send.
  const double givenUp = stacktest::Seconds(oks[0].when, timeout.when);
  EXPECT_GE(givenUp, 15.9);
  EXPECT_LE(givenUp, 18.5);
  // Once the call times out, no entry is left pending.
  EXPECT_EQ(manager_->GetOkRetransmissionCount(), 0u);
}

TEST_F(CallManagerTest, AckEndsTheRepetition) {
  ScriptedPeer peer;
  const std::string invite = stacktest::Request("INVITE", "sip:bob@127.0.0.1", peer.Port(), "z9hG4bKok2", "ok-2", 1,
                                                "Contact: <sip:alice@127.0.0.1>\r\n");
  peer.SendTo(ua_->Port(), invite);
  // ACK the first resend.
  const auto first = peer.WaitFor(
      2, [](SIPParser::SIPMessage &m) { return !m.IsRequest() && m.GetStatusCode() == 200; }, milliseconds(5000));
  ASSERT_EQ(first.size(), 2u);
  // The entry is still pending before the ACK.
  EXPECT_EQ(manager_->GetOkRetransmissionCount(), 1u);
  // The ACK carries the 200's To tag, since the manager matches the ACK by Call-ID, tags and CSeq
  // number.
  const std::string toTag = first[0].Message().GetToTag();
  std::string ack = stacktest::Request("ACK", "sip:bob@127.0.0.1", peer.Port(), "z9hG4bKack2", "ok-2", 1);
  ack = plat::ReplaceAll(ack, "To: <sip:bob@127.0.0.1>", "To: <sip:bob@127.0.0.1>;tag=" + toTag);
  peer.SendTo(ua_->Port(), ack);
  ASSERT_TRUE(WaitUntil([&] { return manager_->GetOkRetransmissionCount() == 0; }, milliseconds(5000)));
  // The entry is gone: at most the resend that crossed the ACK followed.
  EXPECT_LE(Oks(peer, "ok-2").size(), 3u);
  // Stopped by the ACK, the call never reaches the timeout callback.
  EXPECT_TRUE(manager_->Timeouts().empty());
}

// The same call both scrambles and unscrambles text, as scrambledOk does when it passes received
// bytes through it to read them.
std::string Scrambled(const std::string &text) {
  std::vector<std::uint8_t> out;
  SIPParser::ScrambleBytes(std::vector<std::uint8_t>(text.begin(), text.end()), out, SIPParser::kDefaultScrambleKey,
                           SIPParser::kDefaultScrambleTailKey, true);
  return std::string(out.begin(), out.end());
}

// A scrambled INVITE gets a scrambled answer, and the resends stay scrambled too.
TEST_F(CallManagerTest, OkToAScrambledInviteIsRepeatedScrambled) {
  ScriptedPeer peer;
  peer.SendTo(ua_->Port(), Scrambled(stacktest::Request("INVITE", "sip:bob@127.0.0.1", peer.Port(), "z9hG4bKok3",
                                                        "ok-3", 1, "Contact: <sip:alice@127.0.0.1>\r\n")));
  auto scrambledOk = [](const Datagram &d) {
    // A datagram that already has a CSeq method as received came readable, so it is not a
    // scrambled 200.
    if (!SIPParser::SIPMessage(d.text).GetCSeqMethod().empty()) return false;  // readable as it came
    SIPParser::SIPMessage m(Scrambled(d.text));
    return !m.IsRequest() && m.GetStatusCode() == 200 && m.GetCallIdText() == "ok-3";
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto all = peer.Received();
        return std::count_if(all.begin(), all.end(), scrambledOk) >= 2;  // the 200 OK and its first resend
      },
      milliseconds(5000)));
  const auto all = peer.Received();
  // The wait above guarantees a match, so find_if does not return end.
  const auto ok = *std::find_if(all.begin(), all.end(), scrambledOk);
  std::string ack = stacktest::Request("ACK", "sip:bob@127.0.0.1", peer.Port(), "z9hG4bKack3", "ok-3", 1);
  ack = plat::ReplaceAll(ack, "To: <sip:bob@127.0.0.1>",
                         "To: <sip:bob@127.0.0.1>;tag=" + SIPParser::SIPMessage(Scrambled(ok.text)).GetToTag());
  // The ACK has to be scrambled as well for the manager to match it and stop the resends.
  peer.SendTo(ua_->Port(), Scrambled(ack));
  EXPECT_TRUE(WaitUntil([&] { return manager_->GetOkRetransmissionCount() == 0; }, milliseconds(5000)));
}

TEST(OkRetransmissionKeyTest, SameForTheOkAndItsAck) {
  const SIPParser::SIPMessage ok(
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=f1\r\n"
      "To: <sip:b@h>;tag=t1\r\nCall-ID: c1\r\nCSeq: 7 INVITE\r\nContent-Length: 0\r\n\r\n");
  const SIPParser::SIPMessage ack(
      "ACK sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK2\r\nFrom: <sip:a@h>;tag=f1\r\n"
      "To: <sip:b@h>;tag=t1\r\nCall-ID: c1\r\nCSeq: 7 ACK\r\nContent-Length: 0\r\n\r\n");
  // The key is Call-ID, To tag, From tag, CSeq number and the method ACK; for the 200 the method
  // INVITE is replaced with ACK, so both messages give c1|t1|f1|7|ACK.
  EXPECT_EQ(CallSessionManager::OkRetransmissionKey(ok), "c1|t1|f1|7|ACK");
  EXPECT_EQ(CallSessionManager::OkRetransmissionKey(ack), CallSessionManager::OkRetransmissionKey(ok));
}

// A REGISTER from elsewhere reaches the registrations manager, which keeps
// no registrar yet and refuses it; other methods get 400.
class RegistrarSideTest : public ManagerFixture<RecordingRegistrar> {};

TEST_F(RegistrarSideTest, RequestsFromElsewhereAreRefused) {
  ScriptedPeer peer;
  struct Case {
    const char *method;
    std::uint16_t status;
  };
  // REGISTER gets 403 from the registrations manager; INFO, which no manager takes here, gets 400.
  for (const Case c : {Case{"REGISTER", 403}, Case{"INFO", 400}}) {
    SCOPED_TRACE(c.method);
    const std::string callId = std::string("elsewhere-") + c.method;
    peer.SendTo(ua_->Port(),
                stacktest::Request(c.method, "sip:127.0.0.1", peer.Port(), "z9hG4bK" + callId, callId, 1));
    // Any response with this Call-ID counts; both expected codes are final.
    const auto got = peer.WaitFor(
        1, [&](SIPParser::SIPMessage &m) { return !m.IsRequest() && m.GetCallIdText() == callId; },
        milliseconds(5000));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Message().GetStatusCode(), c.status);
  }
}

}  // namespace
