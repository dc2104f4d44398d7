// The softphone's registration as the front end sees it: a REGISTER never
// answered, logging on to another server while the old one keeps quiet
// about the un-REGISTER, and quitting while the same user has other devices
// registered.
#include "SoftPhoneInterfaceSupport.h"
#include "SoftPhoneTestSupport.h"
#include "engine/OpalKVXRegistrar.h"
#include "engine/OpalKVXUserAgent.h"
#include "support/KamailioFixture.h"
#include "support/TempDir.h"
#include "uacore/ScriptedRegistrar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using phonetest::Softphone;
using phonetest::WaitFor;
using uacoretest::ScriptedRegistrar;

// A non-INVITE transaction gives up after 32 s (timer F), and a loaded
// machine may add a few.
constexpr auto TimeoutLimit = 60000ms;

std::string URIOf(const ScriptedRegistrar &registrar) { return "sip:127.0.0.1:" + std::to_string(registrar.Port()); }

void UseAccount(Softphone &phone, const std::string &server, const std::string &domain = "127.0.0.1") {
  phone.manager->SetAuthUser("alice");
  phone.manager->SetAuthPassword("secret");
  phone.manager->SetDomain(domain);
  phone.manager->SetServerAddress(server);
}

bool IsUnregister(SIPParser::SIPMessage &m) { return m.IsRequest() && m.IsUnregister(); }

// A REGISTER the registrar never answers ends as 408 "Request Timeout" at the
// front end, also when the registrar challenged the REGISTER before it fell
// silent.
TEST(SoftPhoneRegistration, TimeOutReachesTheFrontEndAs408) {
  ScriptedRegistrar registrar({uacoretest::Challenge401(), uacoretest::Silent()});
  Softphone phone;
  UseAccount(phone, URIOf(registrar));
  ASSERT_TRUE(phone.Start());
  ASSERT_TRUE(phone.manager->Register());
  ASSERT_TRUE(WaitFor([&] { return phone.phone.Count("registration error ") > 0; }, TimeoutLimit));
  EXPECT_EQ(std::vector<std::string>{"registration error 408 Request Timeout"},
            [&] {
              std::vector<std::string> errors;
              for (const std::string &e : phone.phone.Events())
                if (e.rfind("registration error ", 0) == 0) errors.push_back(e);
              return errors;
            }());
  EXPECT_GE(registrar.Registers().size(), 2u);  // the challenged one and its answer
  EXPECT_FALSE(phone.manager->GetSIPEndPoint().IsRegistered());
}

// The user logs on to another server while the old one does not answer the
// un-REGISTER: the new REGISTER leaves at once, and when the old server
// answers late, the new registration stands.
TEST(SoftPhoneRegistration, LogOnToAnotherServerWhileTheOldOneIgnoresTheUnregister) {
  struct Case {
    const char *name;
    const char *newDomain;  // the same account elsewhere, or another account
  };
  for (const Case &c : {Case{"same account", "127.0.0.1"}, Case{"another domain", "tallix.test"}}) {
    SCOPED_TRACE(c.name);
    // The old server grants the binding and then keeps quiet.
    ScriptedRegistrar old({uacoretest::Ok("Expires: 60\r\n"), uacoretest::Silent()});
    ScriptedRegistrar next({uacoretest::Ok("Expires: 60\r\n")});
    Softphone phone;
    UseAccount(phone, URIOf(old));
    ASSERT_TRUE(phone.Start());
    ASSERT_TRUE(phone.manager->Register());
    ASSERT_TRUE(WaitFor([&] { return phone.phone.Has("registered"); }));

    ASSERT_TRUE(phone.manager->Unregister());
    ASSERT_EQ(1u, old.Peer().WaitFor(1, IsUnregister, 10000ms).size());
    UseAccount(phone, URIOf(next), c.newDomain);
    ASSERT_TRUE(phone.manager->StartSIPStack());
    ASSERT_TRUE(phone.manager->Register());
    ASSERT_EQ(1u, next.WaitForRegisters(1, 10000ms).size());
    ASSERT_TRUE(WaitFor([&] { return phone.phone.Count("registered") == 2; }));
    EXPECT_TRUE(phone.manager->GetSIPEndPoint().IsRegistered());

    // The old server answers the un-REGISTER's retransmission at last. Once
    // the old session has taken the answer (or is gone), the phone still
    // holds the new registration and has not been reported unregistered.
    const std::vector<stacktest::Datagram> sent = old.Peer().Matching(IsUnregister);
    ASSERT_FALSE(sent.empty());
    const std::string oldCallId = sent[0].Message().GetCallIdText();
    std::atomic<int> lateAnswers{0};
    old.SetAnswerHook([&](const stacktest::Datagram &, int, std::string &) { ++lateAnswers; });
    old.SetScript({uacoretest::Ok()});
    ASSERT_TRUE(WaitFor([&] { return lateAnswers.load() > 0; }, 20000ms));
    OPAL::OpalKVXRegistrar &registrar = phone.manager->GetSIPEndPoint().GetUserAgent().GetRegistrar();
    ASSERT_TRUE(WaitFor([&] {
      UACORE::SessionRef reference;
      const UACORE::RegisterSession *session = registrar.FindRegisterSessionByCallId(oldCallId, reference);
      return session == nullptr || !session->IsUnregistering();
    }));
    EXPECT_TRUE(phone.manager->GetSIPEndPoint().IsRegistered());
    EXPECT_EQ(0u, phone.phone.Count("unregistered"));

    // Quitting now removes the new binding, and that is reported.
    ASSERT_TRUE(phone.manager->Unregister());
    ASSERT_EQ(1u, next.Peer().WaitFor(1, IsUnregister, 10000ms).size());
    ASSERT_TRUE(WaitFor([&] { return !phone.manager->GetSIPEndPoint().IsUnregistering(); }));
    EXPECT_EQ(1u, phone.phone.Count("unregistered"));
    EXPECT_EQ(0u, phone.phone.Count("registration error "));
  }
}

}  // namespace

namespace {

using ifacetest::TestPhone;
using testsupport::Kamailio;

class SoftPhoneKamailioRegistration : public testsupport::KamailioFixture {
 protected:
  // Alice's account at Kamailio, asking for a binding of 60 s.
  void Configure(TestPhone &phone) {
    phone.UseLoopback();
    phone.SetAccountName("alice");
    phone.SetAccountAddress("sip:alice@127.0.0.1");
    phone.SetServerAddress(kamailio_.URI());
    phone.SetAuthenticationUser("alice");
    phone.SetAuthenticationPassword("secret");
    phone.SetRegistrarTTL(std::chrono::seconds(60));
  }
  // Kamailio's bindings of alice, as kamcmd prints them.
  std::string Bindings() const { return kamailio_.Control("ul.dump"); }
  static std::string ContactAt(std::uint16_t port) { return "sip:alice@127.0.0.1:" + std::to_string(port); }
};

// A registrar whose shortest binding is longer than the phone asks for
// answers 423; the phone asks again for that minimum and is registered.
TEST_F(SoftPhoneKamailioRegistration, IntervalTooBriefIsAskedAgainWithTheMinimum) {
  Kamailio::Options options;
  options.maxExpires = 7200;
  options.Define("MINEXP=3600");
  StartKamailio(options);
  TestSupport::TempDir dir("tallix-register");
  TestPhone phone(dir.Path());
  Configure(phone);
  ASSERT_TRUE(phone.Initialise());
  ASSERT_TRUE(phone.Register());
  ASSERT_TRUE(WaitFor([&] { return phone.events.Has("registered") || phone.events.Count("registration error ") > 0; }));
  EXPECT_TRUE(phone.events.Has("registered")) << phone.events.Lines().back();
  const std::string bindings = Bindings();
  const std::size_t ours = bindings.find(ContactAt(phone.GetManager()->GetSIPPort()));
  ASSERT_NE(std::string::npos, ours) << bindings;
  // Granted an hour, refreshed at 0.8 of it.
  const std::size_t expires = bindings.find("Expires: ", ours);
  ASSERT_NE(std::string::npos, expires) << bindings;
  EXPECT_GT(std::stol(bindings.substr(expires + 9)), 3500) << bindings;
  EXPECT_TRUE(phone.Unregister());
  phone.Shutdown();
  EXPECT_TRUE(phone.events.Has("unregistered"));
}

// Alice's desk phone stays registered when the softphone quits: only the
// softphone's own binding goes.
TEST_F(SoftPhoneKamailioRegistration, QuitRemovesOnlyThisPhonesBinding) {
  StartKamailio();
  Softphone desk;
  UseAccount(desk, kamailio_.URI());
  ASSERT_TRUE(desk.Start());
  ASSERT_TRUE(desk.manager->Register());
  ASSERT_TRUE(WaitFor([&] { return desk.phone.Has("registered"); }));

  TestSupport::TempDir dir("tallix-register");
  auto phone = std::make_unique<TestPhone>(dir.Path());
  Configure(*phone);
  ASSERT_TRUE(phone->Initialise());
  ASSERT_TRUE(phone->Register());
  ASSERT_TRUE(WaitFor([&] { return phone->events.Has("registered"); }));
  const std::string ours = ContactAt(phone->GetManager()->GetSIPPort());
  const std::string desks = ContactAt(desk.manager->GetSIPPort());
  const std::string both = Bindings();
  ASSERT_NE(std::string::npos, both.find(ours)) << both;
  ASSERT_NE(std::string::npos, both.find(desks)) << both;

  // The window's quit: un-REGISTER, then shut down.
  EXPECT_TRUE(phone->Unregister());
  phone->Shutdown();
  EXPECT_TRUE(phone->events.Has("unregistered"));
  phone.reset();
  std::string left;
  ASSERT_TRUE(WaitFor([&] {
    left = Bindings();
    return left.find(ours) == std::string::npos;
  })) << left;
  EXPECT_NE(std::string::npos, left.find(desks)) << left;
  EXPECT_NE(std::string::npos, left.find("AoR: alice")) << left;
}

}  // namespace
