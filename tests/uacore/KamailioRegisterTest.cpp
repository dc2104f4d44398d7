// Registration against a real registrar: Kamailio on loopback, checked
// through its own location table.
#include "support/Kamailio.h"
#include "uacore/UACoreTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

using namespace uacoretest;
using testsupport::Kamailio;
using UACORE::RegisterSession;
using UACORE::SessionRef;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

class KamailioRegisterTest : public ManagerFixture<RecordingRegistrar> {
 protected:
  void SetUp() override {
    // The test is skipped before the base SetUp runs, so no user agent is started when Kamailio is
    // missing. That is why TearDown checks ua_ before calling the base teardown.
    if (!Kamailio::IsInstalled()) GTEST_SKIP() << "kamailio and kamcmd are not installed (apt-get install kamailio)";
    ManagerFixture::SetUp();
  }
  void TearDown() override {
    if (ua_) ManagerFixture::TearDown();
    // Kamailio's log is printed only when a test has failed and Kamailio was actually started (Pid
    // above zero), so passing runs stay quiet.
    if (kamailio_.Pid() > 0 && HasFailure()) std::cerr << "Kamailio's log:\n" << kamailio_.Log();
  }

  // The password must match the one the tests put in the client profile. maxExpires caps the
  // lifetime Kamailio grants: with 2, a client asking for 3600 is given 2.
  bool StartKamailio(int maxExpires) {
    Kamailio::Options options;
    options.password = "alice-secret";
    options.maxExpires = maxExpires;
    return kamailio_.Start(options);
  }

  // This side's contact in Kamailio's location table.
  std::string ContactText() const { return "sip:alice@127.0.0.1:" + std::to_string(ua_->Port()); }
  // A plain substring search of the location-table dump for this side's contact, which includes
  // the user agent's own port.
  bool BindingShown() const { return kamailio_.Control("ul.dump").find(ContactText()) != std::string::npos; }
  // The CSeq of the REGISTER Kamailio last saved for the binding; 0 when none.
  long BindingCSeq() const {
    // BindingCSeq asks Kamailio afresh on each call, so two calls compare the binding as it was
    // stored at two different moments.
    const std::string dump = kamailio_.Control("ul.dump");
    const auto at = dump.find(ContactText());
    if (at == std::string::npos) return 0;
    std::smatch m;
    // The search starts at this contact's text, so the first CSeq after it is read. That CSeq
    // belongs to this binding as long as the dump prints a binding's CSeq after its contact.
    const std::string rest = dump.substr(at);
    static const std::regex cseq("CSeq: ([0-9]+)");
    return std::regex_search(rest, m, cseq) ? std::stol(m[1]) : 0;
  }

  // Started per test by StartKamailio. TearDown reads its Pid and log.
  Kamailio kamailio_;
};

TEST_F(KamailioRegisterTest, RegistersRefreshesAndUnregisters) {
  // Kamailio grants two seconds whatever is asked: only the refresh at
  // 0.8 of that keeps the binding.
  ASSERT_TRUE(StartKamailio(2)) << kamailio_.Log();
  // The profile asks for 3600 s, but Kamailio, started with a maximum of 2, grants 2.
  Profiles::ProfileUA profile = RegistrarProfile(ua_->GetProfile(), kamailio_.Port(), 3600, "alice-secret");
  SessionRef ref;
  RegisterSession *session = manager_->CreateRegisterSession(profile, "REGISTER-alice@127.0.0.1", ref);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->SendRegister());

  // REGISTER, 401, REGISTER with Authorization, 200.
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 1, milliseconds(10000)));
  const SIPParser::SIPMessage authorized = session->GetLastRegister();
  // CSeq 2 because the first REGISTER (CSeq 1) drew the 401, and its authorized resend stepped the
  // CSeq by one.
  EXPECT_EQ(authorized.GetCSeqNumber(), 2u);
  const std::string authorization = HeaderOf(authorized, "Authorization");
  EXPECT_TRUE(std::regex_match(authorization,
                               std::regex("Digest username=\"alice\", realm=\"127.0.0.1\", nonce=\"[^\"]+\", "
                                          "uri=\"sip:127.0.0.1:[0-9]+\", response=\"[0-9a-f]{32}\", algorithm=MD5")))
      << authorization;
  EXPECT_EQ(session->GetGrantedExpires(), 2);
  // 1600 ms is 0.8 of the 2 s granted: 0.8 × 2000 ms.
  EXPECT_EQ(session->GetRefreshInterval(), milliseconds(1600));
  const auto registeredAt = Clock::now();
  ASSERT_TRUE(BindingShown()) << kamailio_.Control("ul.dump");
  // Kept so the refreshes can be seen in Kamailio itself: each refresh is a new REGISTER with a
  // higher CSeq, which Kamailio stores with the binding.
  const long firstCSeq = BindingCSeq();

  // Refreshed (each refresh is challenged and answered again) and still
  // there well past the two seconds first granted.
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 3, milliseconds(10000)));
  // 2.5 s is past the 2 s lifetime, so the binding can only still be present because a refresh
  // renewed it.
  EXPECT_GE(stacktest::Seconds(registeredAt, Clock::now()), 2.5);
  EXPECT_TRUE(BindingShown());
  EXPECT_GT(BindingCSeq(), firstCSeq);
  

  session->SendUnregister();
  ASSERT_TRUE(manager_->WaitFor(Outcome::Unregistered, 1, milliseconds(10000)));
  EXPECT_TRUE(session->GetLastRegister().IsUnregister());
  // After the accepted un-REGISTER, Kamailio's own table no longer lists this contact.
  EXPECT_FALSE(BindingShown()) << kamailio_.Control("ul.dump");
}

TEST_F(KamailioRegisterTest, WrongPasswordIsRejectedWithTheRegistrarsStatus) {
  ASSERT_TRUE(StartKamailio(60)) << kamailio_.Log();
  Profiles::ProfileUA profile = RegistrarProfile(ua_->GetProfile(), kamailio_.Port(), 3600, "not-the-password");
  SessionRef ref;
  RegisterSession *session = manager_->CreateRegisterSession(profile, "REGISTER-alice@127.0.0.1", ref);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->SendRegister());
  // With the wrong password every digest answer is refused again, so the session ends with a
  // rejection rather than an acceptance.
  ASSERT_TRUE(manager_->WaitFor(Outcome::Rejected, 1, milliseconds(10000)));
  const std::vector<Outcome> outcomes = manager_->Outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  // The reported status is the registrar's final 401.
  EXPECT_EQ(outcomes[0].status, 401);
  EXPECT_FALSE(session->IsRegistered());
  EXPECT_EQ(session->GetLastRegister().GetCSeqNumber(), 3u);  // two answered challenges
  EXPECT_FALSE(BindingShown());
}

}  // namespace
