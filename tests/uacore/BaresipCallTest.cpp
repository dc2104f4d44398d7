// Calls with a real second phone: baresip on loopback, driven over its
// control port. SDP offer and answer only; no media flows at this layer.
#include "sdp/SDPMediaFmt.h"
#include "support/Baresip.h"
#include "support/Kamailio.h"
#include "uacore/CallTestSupport.h"

#include <gtest/gtest.h>

#include <future>

using namespace uacoretest;
using testsupport::Baresip;
using testsupport::Kamailio;
using UACORE::CallSession;
using UACORE::SessionRef;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

class BaresipCallTest : public ManagerFixture<RecordingCalls> {
 protected:
  void SetUp() override {
    if (!Baresip::IsInstalled()) GTEST_SKIP() << "baresip is not installed (scripts/deps.sh test)";
    ManagerFixture::SetUp();
  }
  void TearDown() override {
    if (!Baresip::IsInstalled()) return;
    ManagerFixture::TearDown();
  }

  // Fails the calling test with the phone's log when baresip does not start; every test calls it
  // before dialling or listening for events.
  void StartPhone(const Baresip::Options &options = Baresip::Options()) {
    ASSERT_TRUE(phone_.Start(options)) << phone_.Log();
  }

  // Starts from a copy of the user agent's profile, so the fixture's own profile stays unchanged
  // while the calls present themselves as alice.
  Profiles::ProfileUA Profile() {
    Profiles::ProfileUA profile(ua_->GetProfile());
    profile.SetUser("alice");
    profile.SetDisplayName("Alice");
    // A format, so that the INVITE carries the manager's offer.
    profile.GetMedia().AddMediaFormat(SDP::SDPMediaFmt::FromFormatName("G.711-uLaw-64k"));
    return profile;
  }
  // The URI baresip dials to reach us, with the port our user agent listens on.
  std::string OurURI() const { return "sip:alice@127.0.0.1:" + std::to_string(ua_->Port()); }

  // MakeCall fills ref; the result is nullptr when the object ref holds is not a CallSession.
  CallSession *Dial(SessionRef &ref, const std::string &target, const Profiles::ProfileUA &profile) {
    manager_->MakeCall(ref, SIPParser::SIPURI(target), &profile);
    return dynamic_cast<CallSession *>(ref.GetObject());
  }
  // The usual call: to the phone's own URI with the alice profile.
  CallSession *Dial(SessionRef &ref) { return Dial(ref, phone_.URI(), Profile()); }

  // Our call, ringing at baresip and then answered there.
  CallSession *Answered(SessionRef &ref) {
    // Each wait returns an empty string on timeout, so any missing step gives nullptr. The accept
    // must follow CALL_INCOMING, since before it baresip has no call to accept; Connected is the
    // manager's report of the 200 OK.
    CallSession *call = Dial(ref);
    if (call == nullptr || phone_.WaitEvent("CALL_INCOMING").empty()) return nullptr;
    if (phone_.Command("accept").empty() || !manager_->WaitFor("Connected")) return nullptr;
    return call;
  }

  // The baresip instance under test; it runs only once StartPhone succeeds.
  Baresip phone_;
};

TEST_F(BaresipCallTest, OurCallIsAnsweredAcknowledgedAndEndedByUs) {
  StartPhone();
  SessionRef ref;
  CallSession *call = Answered(ref);
  ASSERT_NE(call, nullptr) << phone_.Log();
  // Established at baresip only once our ACK came.
  ASSERT_FALSE(phone_.WaitEvent("CALL_ESTABLISHED").empty()) << phone_.Log();
  EXPECT_TRUE(manager_->WaitFor("SDP"));  // its answer
  EXPECT_EQ(call->GetState(), CallSession::Connected);
  // EndCall sends our BYE; CALL_CLOSED shows that baresip received it.
  EXPECT_TRUE(call->EndCall());
  EXPECT_FALSE(phone_.WaitEvent("CALL_CLOSED").empty());
  EXPECT_EQ(call->GetState(), CallSession::Ended);
}

TEST_F(BaresipCallTest, OurCallIsEndedByTheOtherPhone) {
  StartPhone();
  SessionRef ref;
  CallSession *call = Answered(ref);
  ASSERT_NE(call, nullptr) << phone_.Log();
  ASSERT_FALSE(phone_.WaitEvent("CALL_ESTABLISHED").empty());
  EXPECT_FALSE(phone_.Command("hangup").empty());
  ASSERT_TRUE(manager_->WaitFor("Disconnected"));
  // The report's detail names what ended the call, here the BYE from baresip.
  EXPECT_EQ(manager_->Reports("Disconnected")[0].detail, "BYE");
  // The session reaches Ended after the report, so its state is polled rather than read once.
  EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, milliseconds(5000)));
  EXPECT_EQ(call->GetEndKind(), UACORE::CallEvent::ByeReceived);
}

TEST_F(BaresipCallTest, ItsCallIsAnsweredByUsAndEndedEitherWay) {
  StartPhone();
  // Makes the manager answer each incoming call at once with 200 OK.
  manager_->answerType = CallSession::AnswerConnect;
  // Both rounds share one phone and one manager, so events and reports accumulate. round is the
  // ordinal passed to the waits: in round 2 they wait for the second CALL_ESTABLISHED and
  // IncomingCall, and index round - 1 picks that round's report.
  for (const bool weHangUp : {true, false}) {
    SCOPED_TRACE(weHangUp ? "we hang up" : "it hangs up");
    const std::size_t round = weHangUp ? 1 : 2;
    ASSERT_FALSE(phone_.Command("dial", OurURI()).empty());
    ASSERT_FALSE(phone_.WaitEvent("CALL_ESTABLISHED", round).empty()) << phone_.Log();
    ASSERT_TRUE(manager_->WaitFor("IncomingCall", round));
    const std::string callId = manager_->Reports("IncomingCall")[round - 1].sessionId;
    SessionRef ref;
    CallSession *call = manager_->FindCallSessionById(callId, ref);
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Connected; }, milliseconds(5000)));
    // Its ACK ended our 200 OK retransmission.
    EXPECT_TRUE(WaitUntil([&] { return manager_->GetOkRetransmissionCount() == 0; }, milliseconds(5000)));
    if (weHangUp) {
      EXPECT_TRUE(call->EndCall());
    } else {
      EXPECT_FALSE(phone_.Command("hangup").empty());
      // Waits for the second Disconnected report, since the first round's call also left one.
      ASSERT_TRUE(manager_->WaitFor("Disconnected", 2));
      EXPECT_EQ(call->GetEndKind(), UACORE::CallEvent::ByeReceived);
    }
    EXPECT_FALSE(phone_.WaitEvent("CALL_CLOSED", round).empty());
    EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, milliseconds(5000)));
  }
}

TEST_F(BaresipCallTest, OurCancelOfARingingCallGets487) {
  StartPhone();
  SessionRef ref;
  CallSession *call = Dial(ref);
  ASSERT_NE(call, nullptr);
  ASSERT_FALSE(phone_.WaitEvent("CALL_INCOMING").empty()) << phone_.Log();
  ASSERT_TRUE(manager_->WaitFor("Alerting"));  // its 180
  EXPECT_TRUE(call->EndCall());                // returns once the 487 came
  ASSERT_TRUE(manager_->WaitFor("Disconnected"));
  EXPECT_EQ(manager_->Reports("Disconnected")[0].detail, "487");
  EXPECT_EQ(call->GetState(), CallSession::Ended);
  EXPECT_FALSE(phone_.WaitEvent("CALL_CLOSED").empty());
}

TEST_F(BaresipCallTest, ItsCancelEndsOurRingingCall) {
  StartPhone();
  // The manager only rings and never answers, so baresip's hangup is a CANCEL of a ringing call.
  manager_->answerType = CallSession::AnswerAlerting;
  ASSERT_FALSE(phone_.Command("dial", OurURI()).empty());
  ASSERT_FALSE(phone_.WaitEvent("CALL_RINGING").empty()) << phone_.Log();
  ASSERT_TRUE(manager_->WaitFor("IncomingCall"));
  EXPECT_FALSE(phone_.Command("hangup").empty());
  ASSERT_TRUE(manager_->WaitFor("Disconnected"));
  // The detail CANCEL tells this apart from a BYE or an error status.
  EXPECT_EQ(manager_->Reports("Disconnected")[0].detail, "CANCEL");
  SessionRef ref;
  CallSession *call = manager_->FindCallSessionById(manager_->Reports("IncomingCall")[0].sessionId, ref);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetEndKind(), UACORE::CallEvent::CancelReceived);
  EXPECT_FALSE(phone_.WaitEvent("CALL_CLOSED").empty());
}

TEST_F(BaresipCallTest, BusyAnswerEndsOurCall) {
  StartPhone();
  SessionRef ref;
  CallSession *call = Dial(ref);
  ASSERT_NE(call, nullptr);
  ASSERT_FALSE(phone_.WaitEvent("CALL_INCOMING").empty());
  EXPECT_FALSE(phone_.Command("hangup").empty());  // refuses the ringing call with 486
  ASSERT_TRUE(manager_->WaitFor("Disconnected"));
  EXPECT_EQ(manager_->Reports("Disconnected")[0].detail, "486");
  // The end status carries the numeric code of the final response that ended the call.
  EXPECT_EQ(call->GetEndStatus(), 486);
  EXPECT_EQ(call->GetState(), CallSession::Ended);
}

// baresip reads a dtmf-relay INFO's key from the first character of its
// signal, so the digits 0 to 9 are what both sides read alike. It sends
// its own digits as RTP events only, never by INFO.
TEST_F(BaresipCallTest, DigitsSentByInfoAreHeard) {
  StartPhone();
  SessionRef ref;
  CallSession *call = Answered(ref);
  ASSERT_NE(call, nullptr) << phone_.Log();
  ASSERT_FALSE(phone_.WaitEvent("CALL_ESTABLISHED").empty());
  const std::string digits = "0123456789";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    SCOPED_TRACE(digits[i]);
    ASSERT_TRUE(call->SendDTMF(std::string(1, digits[i]), 160));
    // CALL_DTMF_START events accumulate, so the (i + 1)-th one belongs to digit i.
    const std::string event = phone_.WaitEvent("CALL_DTMF_START", i + 1);
    ASSERT_FALSE(event.empty()) << phone_.Log();
    EXPECT_EQ(Baresip::Field(event, "param"), std::string(1, digits[i]));
  }
  call->EndCall();
}

TEST_F(BaresipCallTest, CallThroughKamailioFollowsItsRecordRoute) {
  // Skips without starting anything when Kamailio is missing; the proxy outlives phone_ within
  // this test.
  if (!Kamailio::IsInstalled()) GTEST_SKIP() << "Kamailio is not installed (scripts/deps.sh test)";
  Kamailio proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  Baresip::Options options;
  // baresip registers as bob at the proxy, which lets the proxy route calls for bob to it.
  options.registrar = "127.0.0.1:" + std::to_string(proxy.Port());
  StartPhone(options);
  // Registered before the control connection opened: the proxy's table tells.
  ASSERT_TRUE(WaitUntil([&] { return proxy.Control("ul.dump").find("bob") != std::string::npos; },
                        milliseconds(10000)))
      << phone_.Log();

  Profiles::ProfileUA profile = Profile();
  // Our INVITE goes through the proxy rather than straight to baresip.
  profile.GetProxy().SetServerURI(proxy.URI());
  SessionRef ref;
  // The request is addressed to bob at the proxy, so the proxy must look up baresip's registration
  // to deliver it.
  CallSession *call = Dial(ref, "sip:bob@127.0.0.1:" + std::to_string(proxy.Port()), profile);
  ASSERT_NE(call, nullptr);
  ASSERT_FALSE(phone_.WaitEvent("CALL_INCOMING").empty()) << phone_.Log() << proxy.Log();
  ASSERT_FALSE(phone_.Command("accept").empty());
  ASSERT_TRUE(manager_->WaitFor("Connected"));
  ASSERT_FALSE(phone_.WaitEvent("CALL_ESTABLISHED").empty()) << phone_.Log();
  // A non-empty route set shows that the proxy Record-Routed the dialog.
  const SIPParser::RouteList routes = call->GetRouteSet();
  ASSERT_FALSE(routes.IsEmpty());

  // Reads one statistic from the proxy's control output as the number after the first '='; returns
  // -1 when the output has no '='.
  auto count = [&](const std::string &name) {
    const std::string out = proxy.Control("stats.get_statistics " + name);
    const std::size_t eq = out.find('=');
    return eq == std::string::npos ? -1L : std::strtol(out.c_str() + eq + 1, nullptr, 10);
  };
  // The ACK must have passed the proxy before the call is ended.
  EXPECT_TRUE(WaitUntil([&] { return count("rcv_requests_ack") >= 1; }, milliseconds(5000)));
  EXPECT_TRUE(call->EndCall());
  EXPECT_FALSE(phone_.WaitEvent("CALL_CLOSED").empty());
  // The BYE took the route set: through the proxy.
  EXPECT_TRUE(WaitUntil([&] { return count("rcv_requests_bye") >= 1; }, milliseconds(5000))) << proxy.Log();
  phone_.Stop();  // before its registrar
}

}  // namespace
