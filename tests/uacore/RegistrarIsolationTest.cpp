// Requests from elsewhere never reach this user agent's own registration:
// while it is registered with Kamailio, hostile REGISTERs and
// un-REGISTERs for its address-of-record reach the registrar side only,
// and Kamailio keeps seeing the binding refreshed.
#include "support/Kamailio.h"
#include "support/TempDir.h"
#include "uacore/RegistrarClient.h"
#include "uacore/UACoreTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

using namespace uacoretest;
using registrartest::RegisterRequest;
using registrartest::RegistrarClient;
using testsupport::Kamailio;
using UACORE::RegisterSession;
using UACORE::SessionRef;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

class RegistrarIsolationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Kamailio::IsInstalled()) GTEST_SKIP() << "kamailio and kamcmd are not installed (apt-get install kamailio)";
    ASSERT_TRUE(dir_.IsValid());
    ua_ = std::make_unique<RoutingUserAgent>();
    ASSERT_TRUE(ua_->Start());
    manager_ = std::make_unique<RecordingRegistrar>(*ua_, RecordingRegistrar::DefaultProcessorCount,
                                                    RecordingRegistrar::DefaultStackSize,
                                                    dir_.File("ContactRecovery.sqlite"));
    ua_->SetManager(manager_.get());
  }
  void TearDown() override {
    if (ua_) ua_->Shutdown();
    manager_.reset();
    ua_.reset();
    if (kamailio_.Pid() > 0 && HasFailure()) std::cerr << "Kamailio's log:\n" << kamailio_.Log();
  }

  // The CSeq of the REGISTER Kamailio last saved for this side's contact; 0 when none.
  long BindingCSeq() const {
    const std::string contact = "sip:alice@127.0.0.1:" + std::to_string(ua_->Port());
    const std::string dump = kamailio_.Control("ul.dump");
    const auto at = dump.find(contact);
    if (at == std::string::npos) return 0;
    std::smatch m;
    const std::string rest = dump.substr(at);
    static const std::regex cseq("CSeq: ([0-9]+)");
    return std::regex_search(rest, m, cseq) ? std::stol(m[1]) : 0;
  }

  TestSupport::TempDir dir_{"tallix-isolation"};
  Kamailio kamailio_;
  std::unique_ptr<RoutingUserAgent> ua_;
  std::unique_ptr<RecordingRegistrar> manager_;
};

TEST_F(RegistrarIsolationTest, HostileRegistersLeaveOurOwnRegistrationAlone) {
  Kamailio::Options options;
  options.password = "alice-secret";
  options.maxExpires = 2;  // refreshed every 1.6 s
  ASSERT_TRUE(kamailio_.Start(options)) << kamailio_.Log();
  Profiles::ProfileUA profile = RegistrarProfile(ua_->GetProfile(), kamailio_.Port(), 3600, "alice-secret");
  SessionRef ref;
  RegisterSession *own = manager_->CreateRegisterSession(profile, "REGISTER-alice@127.0.0.1", ref);
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(own->SendRegister());
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 1, milliseconds(10000)));
  const std::string aor = own->GetSessionURI().AsString();
  ASSERT_GT(BindingCSeq(), 0) << kamailio_.Control("ul.dump");

  // Datagrams to our own port, for our own address-of-record.
  RegistrarClient hostile(ua_->Port());
  struct Case {
    const char *name;
    std::string callId;
    bool unregister;
    std::uint16_t status;
  } const cases[] = {
      {"un-REGISTER with our Call-ID", own->GetCallId(), true, 403},
      {"un-REGISTER with a new Call-ID", "hostile-1", true, 200},  // nothing bound here to remove
      {"REGISTER with our Call-ID", own->GetCallId(), false, 403},
      {"REGISTER with a new Call-ID", "hostile-2", false, 403},  // the base registrar refuses
  };
  for (const Case &c : cases) {
    RegisterRequest r;
    r.callId = c.callId;
    r.cseq = 1000;
    r.unregister = c.unregister;
    EXPECT_EQ(hostile.Exchange(r).GetStatusCode(), c.status) << c.name;
  }
  EXPECT_TRUE(own->IsRegistered());
  SessionRef found;
  EXPECT_EQ(manager_->FindRegisterSession(aor, found), own);
  EXPECT_EQ(manager_->GetBindingCount(), 0u);

  // Still refreshed with Kamailio afterwards, and never reported gone.
  const long before = BindingCSeq();
  EXPECT_TRUE(WaitUntil([&] { return BindingCSeq() > before; }, milliseconds(15000)))
      << kamailio_.Control("ul.dump");
  for (const Outcome &o : manager_->Outcomes()) {
    EXPECT_NE(o.kind, Outcome::Unregistered) << o.sessionId;
    EXPECT_NE(o.kind, Outcome::Timeout) << o.sessionId;
  }
}

}  // namespace
