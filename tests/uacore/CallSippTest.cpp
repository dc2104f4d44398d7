// Call sessions against SIPp playing exact scenarios from the test data:
// requests for dialogs and transactions the phone does not have, answers
// from two forks of one INVITE, answers that set up no dialog, a REFER
// followed by re-INVITEs, and the Request-URI of ACK and BYE. Each test checks what SIPp read off the wire
// (its scenario fails otherwise) and what the manager's callbacks saw.
#include "support/Sipp.h"
#include "uacore/CallTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace uacoretest;
using UACORE::CallSession;
using UACORE::SessionRef;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// A scenario that goes wrong ends well before the test's own limits.
constexpr std::chrono::seconds ScenarioLimit{20};

class CallSippTest : public ManagerFixture<RecordingCalls> {
 protected:
  void SetUp() override {
    if (!testsupport::Sipp::IsInstalled()) GTEST_SKIP() << "sipp (Debian's sip-tester) is not installed";
    ManagerFixture<RecordingCalls>::SetUp();
  }

  // SIPp calling the phone with the scenario.
  bool Call(testsupport::Sipp &sipp, const std::string &scenario) {
    testsupport::Sipp::Options options;
    options.scenario = scenario;
    options.remote = "127.0.0.1:" + std::to_string(ua_->Port());
    options.timeout = ScenarioLimit;
    return sipp.Start(options);
  }

  // SIPp waiting for the phone's call, which is placed to it; the call or null.
  CallSession *Answer(testsupport::Sipp &sipp, const std::string &scenario, SessionRef &ref,
                      std::map<std::string, std::string> keys = {}) {
    testsupport::Sipp::Options options;
    options.scenario = scenario;
    options.timeout = ScenarioLimit;
    options.keys = std::move(keys);
    if (!sipp.Start(options)) return nullptr;
    Profiles::ProfileUA profile(ua_->GetProfile());
    profile.SetUser("alice");
    manager_->MakeCall(ref, SIPParser::SIPURI("sip:sipp@" + sipp.Address()), &profile);
    return dynamic_cast<CallSession *>(ref.GetObject());
  }

  // The phone's call to SIPp, played to the end of the scenario, in which
  // the far end hangs up; ref is the call.
  ::testing::AssertionResult PlayedToItsBye(const std::string &scenario, SessionRef &ref) {
    testsupport::Sipp sipp;
    if (Answer(sipp, scenario, ref) == nullptr) return ::testing::AssertionFailure() << "no call placed";
    if (sipp.Wait() != 0) return ::testing::AssertionFailure() << sipp.Report();
    if (!manager_->WaitFor("Disconnected")) return ::testing::AssertionFailure() << "not disconnected";
    const auto ended = manager_->Reports("Disconnected");
    if (ended.size() != 1 || ended[0].detail != "BYE")
      return ::testing::AssertionFailure() << ended.size() << " disconnections, the first by " << ended[0].detail;
    auto *call = dynamic_cast<CallSession *>(ref.GetObject());
    if (!WaitUntil([&] { return call->GetState() == CallSession::Ended; }, milliseconds(5000)))
      return ::testing::AssertionFailure() << "still in state " << call->GetState();
    if (call->GetEndKind() != UACORE::CallEvent::ByeReceived)
      return ::testing::AssertionFailure() << "ended by " << call->GetEndKind();
    return ::testing::AssertionSuccess();
  }
};

TEST_F(CallSippTest, InviteForAnUnknownDialogGets481AndNeverRings) {
  testsupport::Sipp sipp;
  ASSERT_TRUE(Call(sipp, "invite_unknown_dialog.xml"));
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Report();
  EXPECT_TRUE(manager_->Reports("IncomingCall").empty());
  EXPECT_TRUE(manager_->Reports("SDP").empty());
  EXPECT_EQ(manager_->GetSessionCount(), 0u);
}

TEST_F(CallSippTest, CancelWithAnUnknownBranchGets481AndTheCallRingsOn) {
  manager_->answerType = CallSession::AnswerAlerting;
  testsupport::Sipp sipp;
  ASSERT_TRUE(Call(sipp, "cancel_unknown_branch.xml"));
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Report();
  // Only the CANCEL of its own INVITE ended the call.
  ASSERT_TRUE(manager_->WaitFor("Disconnected"));
  const auto ended = manager_->Reports("Disconnected");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].detail, "CANCEL");
  SessionRef ref;
  CallSession *call = manager_->Seen(ref, ended[0].sessionId);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetEndKind(), UACORE::CallEvent::CancelReceived);
  EXPECT_EQ(call->GetState(), CallSession::Ended);
}

TEST_F(CallSippTest, EachForkedAnswerIsAcknowledgedInItsDialogAndTheSecondEnded) {
  SessionRef ref;
  // The call was the first fork's: connected once, and ended by its BYE
  // alone (the BYE to the second fork ended nothing of it).
  ASSERT_TRUE(PlayedToItsBye("forked_answers.xml", ref));
  EXPECT_EQ(manager_->Reports("Connected").size(), 1u);
  EXPECT_EQ(ref->GetDialogId().GetRemoteTag(), "forka");
}

TEST_F(CallSippTest, ReinviteAfterAnAcceptedReferIsAnsweredWithinTheCall) {
  SessionRef ref;
  ASSERT_TRUE(PlayedToItsBye("refer_then_reinvite.xml", ref));
  EXPECT_EQ(manager_->Reports("Refer").size(), 1u);
  // Neither re-INVITE was taken for a new call; both offers reached the call.
  EXPECT_TRUE(manager_->Reports("IncomingCall").empty());
  const auto offers = manager_->Reports("SDP");
  ASSERT_EQ(offers.size(), 3u);  // the 200's answer and the two re-INVITEs
  EXPECT_EQ(offers[1].detail, "INVITE");
  EXPECT_EQ(offers[2].detail, "INVITE");
}

TEST_F(CallSippTest, AckAndByeGoToTheContactOfThe200AsGiven) {
  testsupport::Sipp sipp;
  SessionRef ref;
  CallSession *call = Answer(sipp, "contact_without_user.xml", ref);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(manager_->WaitFor("Connected"));
  EXPECT_TRUE(call->GetRemoteTarget().GetUser().empty());
  // The far end's digit comes after it has the ACK: then this side hangs up.
  ASSERT_TRUE(manager_->WaitFor("DTMF")) << sipp.Report();
  EXPECT_TRUE(call->EndCall());
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Report();
}

// A 2xx the phone cannot take (its answer refused), and one taken in while
// the application hangs up: the 2xx is acknowledged and the dialog then
// ended with BYE (RFC 3261 13.2.2.4), so the far end keeps no call. An
// answer that cannot be used is reported as a failure (488), never as a
// call that was connected.
TEST_F(CallSippTest, AnswerRefusedOrTakenInDuringAHangUpIsAcknowledgedAndEndedWithBye) {
  struct Case {
    const char *what;
    bool acceptSDP;
    bool hangUpOnSDP;
    const char *ended;  // what the first report of the end carries
    std::size_t connected;
  };
  const Case cases[] = {
      {"answer refused", false, false, "488", 0},
      {"hang-up while the 2xx is taken in", true, true, "BYE", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    manager_->acceptSDP = c.acceptSDP;
    manager_->hangUpWhenRefusing = !c.acceptSDP;
    manager_->hangUpOnSDP = c.hangUpOnSDP;
    testsupport::Sipp sipp;
    SessionRef ref;
    CallSession *call = Answer(sipp, "answer-then-bye.xml", ref,
                               {{"c_line", "c=IN IP4 127.0.0.1"}, {"m_line", "m=audio 4006 RTP/AVP 0"},
                                {"a_line", "a=rtpmap:0 PCMU/8000"}});
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report();
    EXPECT_TRUE(manager_->HangUpResult());
    ASSERT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, milliseconds(5000)))
        << call->GetState();
    std::vector<std::string> ended;
    std::size_t connected = 0;
    for (const CallReport &r : manager_->Reports()) {
      if (r.sessionId != call->GetSessionId()) continue;
      if (r.name == "Disconnected") ended.push_back(r.detail);
      connected += r.name == "Connected" ? 1 : 0;
    }
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended[0], c.ended);
    EXPECT_EQ(connected, c.connected);
  }
}

// A 2xx that sets up no dialog the call could go on in is never reported
// as a call that was connected: the call ends as failed (502), once. Without
// a To tag the 2xx is acknowledged in its own dialog, as it came, and that
// dialog ended with BYE (RFC 3261 13.2.2.4); the far end then sends the 2xx
// twice more, and each copy gets its ACK and nothing else, whether the call
// is still held or the application let it go as it ended (its session has
// left the manager). Without a Contact nothing within it has anywhere to
// go, so nothing is sent, and the far end's BYE then finds no call (481).
// SIPp checks what crossed the wire.
TEST_F(CallSippTest, AnswerWithoutADialogEndsTheCallAsFailed) {
  for (const bool letGo : {false, true}) {
    for (const char *scenario : {"answer-without-to-tag.xml", "answer-without-contact.xml"}) {
      SCOPED_TRACE(std::string(scenario) + (letGo ? ", let go as it ended" : ", still held"));
      manager_->letGoWhenDisconnected = letGo;
      testsupport::Sipp sipp;
      SessionRef ref;
      CallSession *call = Answer(sipp, scenario, ref);
      ASSERT_NE(call, nullptr);
      EXPECT_EQ(sipp.Wait(), 0) << sipp.Report();
      ASSERT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, milliseconds(5000)))
          << call->GetState();
      EXPECT_EQ(manager_->Forgot(call->GetSessionId()), letGo);
      std::vector<std::string> ended;
      for (const CallReport &r : manager_->Reports()) {
        if (r.sessionId != call->GetSessionId()) continue;
        EXPECT_NE(r.name, "Connected");
        if (r.name == "Disconnected") ended.push_back(r.detail);
      }
      ASSERT_FALSE(ended.empty());
      EXPECT_EQ(ended[0], "502");
      EXPECT_EQ(std::count(ended.begin(), ended.end(), "502"), 1);  // the copies changed nothing
    }
  }
}

}  // namespace
