// Two softphones set up with only what the logon dialog asks for (the
// server, the user and the password) call each other through Kamailio
// running as services commonly do: every new INVITE challenged with 407,
// every call Record-Routed. Each places and takes a call, both hear each
// other, and hang-ups travel the route set.
#include "SoftPhoneInterfaceSupport.h"

#include "support/KamailioFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace ifacetest {
namespace {

constexpr double AliceHz = 1000;
constexpr double BobHz = 600;
constexpr double ToneAmplitude = 8000;
constexpr unsigned Rate = 8000;
constexpr double ToneSeconds = 6;

class ProxyAuthKamailioTest : public testsupport::KamailioFixture {
 protected:
  void SetUp() override {
    KamailioFixture::SetUp();
    if (IsSkipped()) return;
    testsupport::KamailioOptions options;
    options.Define("INVITEAUTH");
    StartKamailio(options);
  }

  // What the logon dialog does with its server, user and password fields.
  void Logon(TestPhone &phone, const std::string &user) {
    const std::string server = "127.0.0.1:" + std::to_string(kamailio_.Port());
    phone.SetOutboundProxy(server);
    phone.SetServerAddress(server);
    phone.SetAccountAddress(user + "@" + server);
    phone.SetAuthenticationUser(user);
    phone.SetAuthenticationPassword("secret");
    phone.SetRegistrarTTL(std::chrono::seconds(60));
  }
};

// A counter of Kamailio's, -1 when it cannot be read.
long Statistic(const testsupport::Kamailio &kamailio, const std::string &name) {
  const std::string out = kamailio.Control("stats.get_statistics " + name.substr(0, name.find(':') + 1));
  const std::size_t at = out.find(name + " = ");
  return at == std::string::npos ? -1 : std::stol(out.substr(at + name.size() + 3));
}

// caller dials the callee's name, Kamailio challenges (it relays only an
// INVITE with the right credentials), the callee answers and both talk for
// a while; then the callee or the caller hangs up, and the BYE goes through
// Kamailio, which would refuse one without the route it recorded.
void Call(const testsupport::Kamailio &kamailio, TestPhone &caller, TestPhone &callee, const std::string &name,
          bool calleeHangsUp) {
  const long invites = Statistic(kamailio, "core:rcv_requests_invite");
  const long byes = Statistic(kamailio, "core:rcv_replies_2xx_bye");
  caller.MakeCall(name);
  ASSERT_TRUE(WaitFor([&] { return callee.GetCallState() == Tlx::SoftPhoneInterface::Offered; }))
      << caller.events.Lines().back();
  EXPECT_GE(Statistic(kamailio, "core:rcv_requests_invite"), invites + 2);  // challenged, then answered
  callee.AnswerCall();
  ASSERT_TRUE(WaitFor([&] {
    return caller.GetCallState() == Tlx::SoftPhoneInterface::Established &&
           callee.GetCallState() == Tlx::SoftPhoneInterface::Established;
  }));
  // Talk for a while, then hang up; the other side hears of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  TestPhone &ending = calleeHangsUp ? callee : caller;
  TestPhone &other = calleeHangsUp ? caller : callee;
  const std::size_t cleared = other.events.Count("cleared Normal Disconnect");
  ending.HangUp();
  ASSERT_TRUE(WaitFor([&] { return other.events.Count("cleared Normal Disconnect") == cleared + 1; }))
      << other.events.Lines().back();
  EXPECT_TRUE(WaitFor([&] { return Statistic(kamailio, "core:rcv_replies_2xx_bye") == byes + 1; }));
  ASSERT_TRUE(WaitFor([&] {
    return caller.GetManager()->GetCallCount() == 0 && callee.GetManager()->GetCallCount() == 0;
  }));
}

TEST_F(ProxyAuthKamailioTest, PhonesCallEachOtherThroughAChallengingRecordRoutingProxy) {
  TestSupport::TempDir aliceDir("tallix-auth"), bobDir("tallix-auth");
  const std::string aliceMic = aliceDir.File("mic.wav"), aliceSpeaker = aliceDir.File("speaker.wav");
  const std::string bobMic = bobDir.File("mic.wav"), bobSpeaker = bobDir.File("speaker.wav");
  mediatest::WriteWav(aliceMic, mediatest::Tone(AliceHz, ToneSeconds, Rate, ToneAmplitude), Rate);
  mediatest::WriteWav(bobMic, mediatest::Tone(BobHz, ToneSeconds, Rate, ToneAmplitude), Rate);
  auto alice = std::make_unique<TestPhone>(aliceDir.Path());
  auto bob = std::make_unique<TestPhone>(bobDir.Path());
  alice->UseLoopback(aliceMic, aliceSpeaker);
  bob->UseLoopback(bobMic, bobSpeaker);
  Logon(*alice, "alice");
  Logon(*bob, "bob");
  for (TestPhone *phone : {alice.get(), bob.get()}) {
    ASSERT_TRUE(phone->Initialise());
    ASSERT_TRUE(phone->Register());
  }
  ASSERT_TRUE(WaitFor([&] { return alice->events.Has("registered") && bob->events.Has("registered"); }))
      << alice->events.Lines().back() << " / " << bob->events.Lines().back();

  // Alice places the call; both hear the other's tone.
  Call(kamailio_, *alice, *bob, "bob", true);
  bindingtest::ExpectHeardTone(aliceSpeaker, BobHz, ToneAmplitude, Rate);
  bindingtest::ExpectHeardTone(bobSpeaker, AliceHz, ToneAmplitude, Rate);

  // Alice takes a call from Bob and hangs it up herself, and the other way round.
  Call(kamailio_, *bob, *alice, "alice", true);
  Call(kamailio_, *alice, *bob, "bob", false);

  for (TestPhone *phone : {alice.get(), bob.get()}) {
    EXPECT_EQ(0u, phone->events.Count("failed "));
    EXPECT_TRUE(phone->Unregister());
    phone->Shutdown();
  }
  for (const std::string &file : {aliceMic, bobMic}) std::remove(file.c_str());
}

}  // namespace
}  // namespace ifacetest
