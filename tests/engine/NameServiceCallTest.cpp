// Calls while the name service is of no help: a caller behind a proxy whose
// Contact names a host only the proxy knows, a callee in a domain the name
// server does not know (with and without an outbound proxy), and a name
// server that does not answer at all. The phone answers, places and ends
// its calls all the same, nothing it does waits for the name server, and a
// call that cannot go says why.
#include "SoftPhoneInterfaceSupport.h"

#include "support/DnsServer.h"
#include "support/Sipp.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ifacetest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Limit = std::chrono::milliseconds(15000);

// The phone's own answers for tallix.test and nosuch.test: no such name.
std::vector<std::string> NoSuchNames() { return {"--local=/tallix.test/", "--local=/nosuch.test/"}; }

class NameServiceCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::Sipp::IsInstalled()) GTEST_SKIP() << "sipp (Debian's sip-tester) is not installed";
    phone_ = std::make_unique<TestPhone>(dir_.Path());
    phone_->UseLoopback();
    phone_->SetAccountAddress("sip:alice@tallix.test");
    ASSERT_TRUE(phone_->Initialise());
    ASSERT_TRUE(phone_->events.Has("sip started"));
  }
  void TearDown() override { phone_.reset(); }

  std::string PhoneAddress() const { return "127.0.0.1:" + std::to_string(phone_->GetManager()->GetSIPPort()); }

  // SIPp calling the phone with a scenario of the test data.
  bool StartCaller(testsupport::Sipp &sipp, const std::string &scenario) {
    testsupport::Sipp::Options options;
    options.scenario = scenario;
    options.remote = PhoneAddress();
    options.service = "alice";
    options.timeout = std::chrono::seconds(40);
    return sipp.Start(options);
  }

  TestSupport::TempDir dir_{"tallix-names"};
  std::unique_ptr<TestPhone> phone_;
};

// The caller's proxy Record-Routes and its Contact names a host the name
// server denies or never answers for: the phone rings at once, answers, and
// its hang-up goes along the route set to that Contact.
TEST_F(NameServiceCallTest, ACallThroughAProxyIsAnsweredAndEndedWhateverTheNameServerSays) {
  for (const bool silentServer : {false, true}) {
    SCOPED_TRACE(silentServer ? "silent name server" : "no such name");
    std::unique_ptr<testsupport::DnsServer> denying;
    std::unique_ptr<testsupport::SilentDnsServer> silent;
    if (silentServer) {
      silent = std::make_unique<testsupport::SilentDnsServer>(20, 2);
      ASSERT_TRUE(silent->Running());
    } else {
      denying = std::make_unique<testsupport::DnsServer>(NoSuchNames());
      ASSERT_TRUE(denying->Running());
    }
    testsupport::Sipp caller;
    ASSERT_TRUE(StartCaller(caller, "incoming-through-proxy.xml"));
    ASSERT_TRUE(WaitFor([&] { return phone_->GetCallState() == Tlx::SoftPhoneInterface::Offered; }, Limit))
        << phone_->events.Lines().back() << "\n" << caller.Report();
    const std::size_t acks = phone_->incoming.CountHolding("(ACK sip:");
    phone_->AnswerCall();
    ASSERT_TRUE(WaitFor([&] { return phone_->GetCallState() == Tlx::SoftPhoneInterface::Established; }, Limit))
        << caller.Report();
    // The caller has the answer: the call is up on both sides.
    ASSERT_TRUE(WaitFor([&] { return phone_->incoming.CountHolding("(ACK sip:") > acks; }, Limit)) << caller.Report();
    phone_->HangUp();
    EXPECT_EQ(caller.Wait(), 0) << caller.Report();
    ASSERT_TRUE(WaitFor([&] { return phone_->GetManager()->GetCallCount() == 0; }, Limit));
    if (silent) EXPECT_EQ(silent->Queries(), 0);
  }
}

// A CANCEL while such a call rings, with the name server silent: answered
// at once, and the INVITE ends with 487.
TEST_F(NameServiceCallTest, ACancelThroughAProxyIsAnsweredWhileTheNameServerIsSilent) {
  testsupport::SilentDnsServer silent(20, 2);
  ASSERT_TRUE(silent.Running());
  testsupport::Sipp caller;
  ASSERT_TRUE(StartCaller(caller, "cancel-through-proxy.xml"));
  EXPECT_EQ(caller.Wait(), 0) << caller.Report();
  ASSERT_TRUE(WaitFor([&] {
    return phone_->GetCallState() == Tlx::SoftPhoneInterface::Idle && phone_->GetManager()->GetCallCount() == 0;
  }, Limit));
  EXPECT_EQ(silent.Queries(), 0);
}

// A callee in a domain the name server does not know, through the outbound
// proxy: the call goes to the proxy and proceeds as any other, its 200 is
// acknowledged and the far end's BYE is answered.
TEST_F(NameServiceCallTest, ACallToAnUnknownDomainGoesThroughTheOutboundProxy) {
  testsupport::DnsServer denying(NoSuchNames());
  ASSERT_TRUE(denying.Running());
  testsupport::Sipp proxy;
  testsupport::Sipp::Options options;
  options.scenario = "answer-as-proxy.xml";
  options.timeout = std::chrono::seconds(40);
  ASSERT_TRUE(proxy.Start(options));
  phone_->SetOutboundProxy("sip:" + proxy.Address());
  phone_->MakeCall("sip:bob@nosuch.test");
  EXPECT_EQ(proxy.Wait(), 0) << proxy.Report();
  ASSERT_TRUE(WaitFor([&] { return phone_->events.Has("cleared Normal Disconnect"); }, Limit))
      << phone_->events.Lines().back();
  EXPECT_EQ(1u, phone_->events.Count("connected "));
  EXPECT_EQ(0u, phone_->events.Count("failed "));
  EXPECT_TRUE(WaitFor([&] { return phone_->GetCallState() == Tlx::SoftPhoneInterface::Idle; }, Limit));
}

// Without a proxy the same call cannot go: it ends at once, and the phone
// hears why.
TEST_F(NameServiceCallTest, ACallToAnUnknownDomainWithoutAProxyEndsWithTheReason) {
  testsupport::DnsServer denying(NoSuchNames());
  ASSERT_TRUE(denying.Running());
  phone_->MakeCall("sip:bob@nosuch.test");
  ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == 1; }, Limit));
  EXPECT_TRUE(phone_->events.Has("cleared 503 Unable to resolve nosuch.test")) << phone_->events.Lines().back();
  EXPECT_TRUE(WaitFor([&] {
    return phone_->GetCallState() == Tlx::SoftPhoneInterface::Idle && phone_->GetManager()->GetCallCount() == 0;
  }, Limit));
}

// A name server that does not answer: placing the call returns at once,
// the phone goes on answering others while the look-up waits, a hang-up
// meanwhile ends the call, and a look-up that runs out ends the call with
// the reason.
TEST_F(NameServiceCallTest, PlacingACallNeverWaitsForASilentNameServer) {
  constexpr int LookupSeconds = 4;
  testsupport::SilentDnsServer silent(LookupSeconds, 1);
  ASSERT_TRUE(silent.Running());

  const auto started = Clock::now();
  phone_->MakeCall("sip:bob@silent.test");
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(LookupSeconds)) << "MakeCall waited for the name server";
  ASSERT_TRUE(silent.WaitForQuery());
  EXPECT_EQ(Tlx::SoftPhoneInterface::Calling, phone_->GetCallState());
  // SIP goes on meanwhile.
  testsupport::Sipp asking;
  testsupport::Sipp::Options options;
  options.scenario = "options.xml";
  options.remote = PhoneAddress();
  ASSERT_TRUE(asking.Start(options));
  EXPECT_EQ(asking.Wait(), 0) << asking.Report();
  // A hang-up while the look-up waits ends the call there and then.
  phone_->HangUp();
  ASSERT_TRUE(WaitFor([&] { return phone_->events.Has("cleared Nomal Disconnect"); }, Limit));
  EXPECT_EQ(Tlx::SoftPhoneInterface::Idle, phone_->GetCallState());

  // Left to run out, the look-up ends the call with the reason.
  phone_->MakeCall("sip:carol@quiet.test");
  ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == 2; }, Limit));
  EXPECT_TRUE(phone_->events.Has("cleared 503 No answer from the name server for quiet.test"))
      << phone_->events.Lines().back();
  EXPECT_TRUE(WaitFor([&] {
    return phone_->GetCallState() == Tlx::SoftPhoneInterface::Idle && phone_->GetManager()->GetCallCount() == 0;
  }, Limit));
}

// A name server set for the phone is asked within the phone's own bound
// (two attempts of two seconds): a call to a name it never answers for ends
// within that bound and says why.
TEST_F(NameServiceCallTest, ACallToANameTheServerNeverAnswersEndsWithinTheLookUpBound) {
  testsupport::SilentDnsServer silent(plat::DefaultDnsTimeoutSeconds, plat::DefaultDnsAttempts);
  ASSERT_TRUE(silent.Running());
  const auto started = Clock::now();
  phone_->MakeCall("sip:dave@unheard.test");
  ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == 1; }, Limit));
  const auto took = Clock::now() - started;
  EXPECT_TRUE(phone_->events.Has("cleared 503 No answer from the name server for unheard.test"))
      << phone_->events.Lines().back();
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_TRUE(silent.WaitForQuery(plat::DefaultDnsAttempts));
  EXPECT_TRUE(WaitFor([&] {
    return phone_->GetCallState() == Tlx::SoftPhoneInterface::Idle && phone_->GetManager()->GetCallCount() == 0;
  }, Limit));
}

}  // namespace
}  // namespace ifacetest
