// Two softphones on loopback register with Kamailio, call each other through
// it by name, hear each other, exchange digits in both modes, hang up from
// either side and unregister when they quit.
#include "SoftPhoneInterfaceSupport.h"

#include "parser/Headers.h"
#include "parser/SIPURI.h"
#include "support/KamailioFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace ifacetest {
namespace {

constexpr double ToneHz = 1000;
constexpr double ToneAmplitude = 8000;
constexpr unsigned Rate = 8000;
constexpr double ToneSeconds = 6;

class SoftPhoneKamailioTest : public testsupport::KamailioFixture {
 protected:
  void SetUp() override {
    KamailioFixture::SetUp();
    if (!IsSkipped()) StartKamailio();
  }

  // An account on Kamailio, which is registrar and outbound proxy.
  void Configure(TestPhone &phone, const std::string &user) {
    phone.SetAccountName(user);
    phone.SetAccountAddress("sip:" + user + "@127.0.0.1");
    phone.SetServerAddress(kamailio_.URI());
    phone.SetOutboundProxy(kamailio_.URI());
    phone.SetAuthenticationUser(user);
    phone.SetAuthenticationPassword("secret");
    phone.SetRegistrarTTL(std::chrono::seconds(60));
  }
  // Whether Kamailio's location table holds a binding of the user.
  bool Bound(const std::string &user) const {
    return kamailio_.Control("ul.dump").find("AoR: " + user) != std::string::npos;
  }
};

// caller dials the callee's name; the callee answers.
void CallByName(TestPhone &caller, TestPhone &callee, const std::string &name) {
  caller.MakeCall(name);
  ASSERT_TRUE(WaitFor([&] { return callee.GetCallState() == Tlx::SoftPhoneInterface::Offered; }))
      << caller.events.Lines().back();
  callee.AnswerCall();
  ASSERT_TRUE(WaitFor([&] {
    return caller.GetCallState() == Tlx::SoftPhoneInterface::Established &&
           callee.GetCallState() == Tlx::SoftPhoneInterface::Established;
  }));
  EXPECT_EQ(1u, callee.events.Count("incoming "));
  EXPECT_EQ(1u, caller.events.Count("connected "));
}

TEST_F(SoftPhoneKamailioTest, PhonesRegisterCallThroughTheProxyAndUnregisterAtQuit) {
  TestSupport::TempDir aliceDir("tallix-iface"), bobDir("tallix-iface");
  const std::string mic = bobDir.File("mic.wav"), speaker = aliceDir.File("speaker.wav");
  mediatest::WriteWav(mic, mediatest::Tone(ToneHz, ToneSeconds, Rate, ToneAmplitude), Rate);
  auto alice = std::make_unique<TestPhone>(aliceDir.Path(), TestPhone::DigitRecording());
  auto bob = std::make_unique<TestPhone>(bobDir.Path(), TestPhone::DigitRecording());
  alice->UseLoopback(plat::PSoundChannel::NullAudioDevice, speaker);
  bob->UseLoopback(mic, plat::PSoundChannel::NullAudioDevice);
  Configure(*alice, "alice");
  Configure(*bob, "bob");
  for (TestPhone *phone : {alice.get(), bob.get()}) {
    ASSERT_TRUE(phone->Initialise());
    ASSERT_TRUE(phone->events.Has("sip started"));
    ASSERT_TRUE(phone->Register());
  }
  ASSERT_TRUE(WaitFor([&] { return alice->events.Has("registered") && bob->events.Has("registered"); }))
      << alice->events.Lines().back() << " / " << bob->events.Lines().back();
  EXPECT_TRUE(Bound("alice"));
  EXPECT_TRUE(Bound("bob"));

  // Alice dials "bob": completed with her domain, routed by Kamailio.
  CallByName(*alice, *bob, "bob");
  const auto history = alice->GetCallHistory(1);
  ASSERT_EQ(1u, history.size());
  EXPECT_EQ(SIPParser::To(SIPParser::SIPURI("sip:bob@127.0.0.1"), std::string()).AsString(), history[0].second);

  // Digits both ways, as RFC 2833 events and as INFO requests.
  alice->SendDTMF("1", 120);
  bob->SendDTMF("3", 120);
  alice->SetDTMFAsRFC2833(false);
  bob->SetDTMFAsRFC2833(false);
  alice->SendDTMF("2", 120);
  bob->SendDTMF("4", 120);
  ASSERT_TRUE(WaitFor([&] { return bob->Digits().Received() == "12"; })) << bob->Digits().Received();
  ASSERT_TRUE(WaitFor([&] { return alice->Digits().Received() == "34"; })) << alice->Digits().Received();
  for (TestPhone *phone : {alice.get(), bob.get()}) {
    const std::vector<Digit> sent = phone->Digits().Digits(true);
    ASSERT_EQ(2u, sent.size());
    EXPECT_TRUE(sent[0].rfc2833);
    EXPECT_FALSE(sent[1].rfc2833);
  }

  // Bob's microphone plays on; Bob hangs up.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(bindingtest::WaitForHeardSound(speaker, ToneAmplitude));
  bob->HangUp();
  ASSERT_TRUE(WaitFor([&] { return alice->events.Has("cleared Normal Disconnect"); }));
  ASSERT_TRUE(WaitFor([&] {
    return alice->GetCallState() == 0 && alice->GetManager()->GetCallCount() == 0 &&
           bob->GetManager()->GetCallCount() == 0;
  }));
  bindingtest::ExpectHeardTone(speaker, ToneHz, ToneAmplitude, Rate);

  // The other way round, and the caller hangs up.
  CallByName(*bob, *alice, "alice");
  bob->HangUp();
  ASSERT_TRUE(WaitFor([&] { return alice->events.Count("cleared Normal Disconnect") == 2; }));
  ASSERT_TRUE(WaitFor([&] { return bob->GetCallState() == 0 && alice->GetCallState() == 0; }));

  // Quitting: un-REGISTER, then shut down at once; the registrar's answer
  // is heard before the engine goes.
  for (TestPhone *phone : {alice.get(), bob.get()}) {
    EXPECT_TRUE(phone->Unregister());
    phone->Shutdown();
    EXPECT_TRUE(phone->events.Has("unregistered"));
  }
  alice.reset();
  bob.reset();
  EXPECT_TRUE(WaitFor([&] { return !Bound("alice") && !Bound("bob"); })) << kamailio_.Control("ul.dump");
  std::remove(mic.c_str());
}

}  // namespace
}  // namespace ifacetest
