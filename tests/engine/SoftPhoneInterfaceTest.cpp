// The softphone interface: settings pushed into the manager, the call
// history and destination completion, DTMF pacing and modes, the STUN
// cache, the packet logs, and shutting down with a call up.
#include "SoftPhoneInterfaceSupport.h"

#include "engine/CallProgressTones.h"
#include "engine/SoftPhoneSIPEndPoint.h"
#include "parser/Headers.h"
#include "parser/SIPURI.h"
#include "platform/Base64.h"
#include "platform/Config.h"
#include "support/Files.h"
#include "support/StunServer.h"
#include "support/TempDir.h"
#include "transport/PacketLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <regex>
#include <thread>
#include <utility>

namespace ifacetest {
namespace {

using Tlx::SoftPhoneSettings;
using S = Tlx::SoftPhoneSettings;

std::string PrintedTo(const std::string &uri) { return SIPParser::To(SIPParser::SIPURI(uri), std::string()).AsString(); }

class SoftPhoneInterfaceTest : public ::testing::Test {
 protected:
  std::string Folder() const { return dir_.Path(); }
  std::string DefaultIni() const { return dir_.File(S::DefaultFile); }
  // What "default.ini" holds now, read afresh.
  std::string Stored(const char *section, const char *key) const {
    return plat::Config(DefaultIni(), section).GetString(section, key, "<absent>");
  }

  TestSupport::TempDir dir_{"tallix-iface"};
};

// A fresh folder: the first Initialise writes the default codecs, orders the
// media formats by them, reports the sound system and starts SIP.
TEST_F(SoftPhoneInterfaceTest, FirstInitialiseWritesTheDefaultCodecsAndOrdersByThem) {
  TestPhone phone(Folder());
  phone.UseLoopback();
  EXPECT_EQ("<absent>", Stored(S::AudioSection, "Codec0"));
  ASSERT_TRUE(phone.Initialise());
  EXPECT_EQ("GSM-06.10", Stored(S::AudioSection, "Codec0"));
  EXPECT_EQ("G.711-uLaw-64k", Stored(S::AudioSection, "Codec1"));
  EXPECT_EQ("<absent>", Stored(S::AudioSection, "Codec2"));
  EXPECT_TRUE(phone.events.Has("sip started"));
  EXPECT_TRUE(phone.events.Has(std::string("sound ") + plat::PSoundChannel::NullAudioDevice + " | " +
                               plat::PSoundChannel::NullAudioDevice));

  Tlx::SoftPhoneManager &manager = *phone.GetManager();
  EXPECT_EQ((std::vector<std::string>{"GSM-06.10", "G.711-uLaw-64k"}), manager.GetMediaFormatOrder());
  const std::vector<std::string> mask = manager.GetMediaFormatMask();
  for (const std::string &name : manager.GetCodecNames())
    EXPECT_EQ(name != "G.711-uLaw-64k" && name != "GSM-06.10", std::count(mask.begin(), mask.end(), name) == 1)
        << name;
  // Both defaults are codecs this build has.
  EXPECT_EQ((std::vector<std::string>{"GSM-06.10", "G.711-uLaw-64k"}), phone.GetCodecsInUse());

  // The defaults of earlier versions named iLBC, which this build lacks:
  // GSM alone would be left, and a peer offering only G.711 refused; the
  // defaults stand in beside it.
  phone.SetCodec(0, "iLBC-13k3");
  phone.SetCodec(1, "GSM-06.10");
  ASSERT_TRUE(phone.Initialise());
  EXPECT_EQ("iLBC-13k3", Stored(S::AudioSection, "Codec0"));
  EXPECT_EQ((std::vector<std::string>{"GSM-06.10", "G.711-uLaw-64k"}), manager.GetMediaFormatOrder());
  const std::vector<std::string> stillMasked = manager.GetMediaFormatMask();
  EXPECT_EQ(0, std::count(stillMasked.begin(), stillMasked.end(), "G.711-uLaw-64k"));

  // A set codec is kept; the order follows the keys, gaps skipped.
  phone.SetCodec(0, "");
  phone.SetCodec(1, "G.711-ALaw-64k");
  phone.SetCodec(5, "GSM-06.10");
  ASSERT_TRUE(phone.Initialise());
  EXPECT_EQ("", Stored(S::AudioSection, "Codec0"));
  EXPECT_EQ((std::vector<std::string>{"G.711-ALaw-64k", "GSM-06.10"}), manager.GetMediaFormatOrder());
  EXPECT_EQ(1u, phone.events.Count("sip started"));

  // Video codecs are never offered to the front end.
  const std::vector<std::string> audio = phone.GetAudioCodecNames();
  EXPECT_FALSE(audio.empty());
  for (const std::string &name : audio) EXPECT_EQ(std::string::npos, name.find("H.26")) << name;
}

// A SIP start that fails is reported by its callback; Initialise itself
// still succeeds.
TEST_F(SoftPhoneInterfaceTest, InitialiseSucceedsWhenSIPDoesNotStart) {
  TestSupport::TempDir other("tallix-iface");
  TestPhone a(Folder()), b(other.Path());
  a.UseLoopback();
  b.UseLoopback();
  ASSERT_TRUE(a.Initialise());
  const std::uint16_t taken = a.GetManager()->GetSIPPort();
  b.GetManager()->SetSIPListener(plat::Address::Loopback(), taken, taken, taken);
  EXPECT_TRUE(b.Initialise());
  EXPECT_TRUE(b.events.Has("sip error 0 Unable to start Listener"));
  EXPECT_FALSE(b.events.Has("sip started"));
}

// Only the control server cannot start (its port is taken): SIP runs, and
// the front end hears that it started.
TEST_F(SoftPhoneInterfaceTest, InitialiseReportsSIPStartedWhenOnlyTheControlServerCannotStart) {
  TestSupport::TempDir other("tallix-iface");
  TestPhone a(Folder()), b(other.Path());
  a.UseLoopback();
  b.UseLoopback();
  ASSERT_TRUE(a.Initialise());
  b.GetManager()->SetControlServerPort(a.GetManager()->GetServer()->GetPort());
  EXPECT_TRUE(b.Initialise());
  EXPECT_TRUE(b.events.Has("sip started"));
  EXPECT_FALSE(b.events.Has("sip error 0 Unable to start Listener"));
  EXPECT_NE(0, b.GetManager()->GetSIPPort());
  EXPECT_EQ(nullptr, b.GetManager()->GetServer());
}

// Every setter writes its key and tells the manager what the table says.
TEST_F(SoftPhoneInterfaceTest, EverySetterWritesItsKeyAndReachesTheManager) {
  TestPhone phone(Folder());
  Tlx::SoftPhoneManager &m = *phone.GetManager();
  const std::string mic = dir_.File("mic.wav"), speaker = dir_.File("speaker.wav");
  struct Row {
    const char *name;
    std::function<void()> set;
    const char *section;
    const char *key;
    std::string stored;  // as the file holds it; empty for a protected password
    std::function<bool()> reached;
  };
  const std::vector<Row> rows = {
      {"AccountName", [&] { phone.SetAccountName("Alice Smith"); }, S::AccountSection, S::AccountNameKey,
       "Alice Smith", [&] { return m.GetDisplayName() == "Alice Smith"; }},
      {"AccountAddress", [&] { phone.SetAccountAddress("sip:alice@example.com"); }, S::AccountSection,
       S::AccountAddressKey, "sip:alice@example.com",
       [&] { return m.GetUserName() == "alice" && m.GetDomain() == "example.com"; }},
      {"ServerAddress", [&] { phone.SetServerAddress("pbx.example.com:5070"); }, S::AccountSection,
       S::ServerAddressKey, "pbx.example.com:5070", [&] { return m.GetServerAddress() == "pbx.example.com:5070"; }},
      {"OutboundProxy", [&] { phone.SetOutboundProxy("sip:proxy.example.com"); }, S::AccountSection,
       S::OutboundProxyKey, "sip:proxy.example.com", [&] { return m.GetOutboundProxy() == "sip:proxy.example.com"; }},
      {"AuthenticationUser", [&] { phone.SetAuthenticationUser("alice-auth"); }, S::AccountSection,
       S::AuthenticationUserKey, "alice-auth", [&] { return m.GetAuthUser() == "alice-auth"; }},
      {"AuthenticationPassword", [&] { phone.SetAuthenticationPassword("pa55-word!"); }, S::AccountSection,
       S::AuthenticationPasswordKey, "", [&] { return m.GetAuthPassword() == "pa55-word!"; }},
      {"ProxyAuthenticationUser", [&] { phone.SetProxyAuthenticationUser("proxy-user"); }, S::AccountSection,
       S::ProxyAuthenticationUserKey, "proxy-user", [&] { return m.GetProxyAuthUser() == "proxy-user"; }},
      {"ProxyAuthenticationPassword", [&] { phone.SetProxyAuthenticationPassword("proxy-s3cret"); },
       S::AccountSection, S::ProxyAuthenticationPasswordKey, "",
       [&] { return m.GetProxyAuthPassword() == "proxy-s3cret"; }},
      {"XORHash", [&] { phone.SetXORHash(true); }, S::AccountSection, S::XORHashKey, "", [&] { return m.GetXORHash(); }},
      {"RegistrarTTL", [&] { phone.SetRegistrarTTL(90500ms); }, S::AccountSection, S::RegistrarTTLKey, "90",
       [&] {
         return m.GetRegistrationTTL() == 90 && m.GetSIPEndPoint().GetRegistrationInterval() == std::chrono::seconds(90);
       }},
      {"Microphone", [&] { phone.SetMicrophone(mic); }, S::AudioSection, S::MicrophoneKey, mic,
       [&] { return m.GetRecordDevice() == mic && phone.events.CountHolding("sound " + mic + " |") == 1; }},
      {"Speaker", [&] { phone.SetSpeaker(speaker); }, S::AudioSection, S::SpeakerKey, speaker,
       [&] { return m.GetPlayDevice() == speaker && phone.events.CountHolding("| " + speaker) == 1; }},
      {"DTMFAsRFC2833", [&] { phone.SetDTMFAsRFC2833(false); }, S::AudioSection, S::DTMFAsRFC2833Key, "",
       [&] { return !phone.GetDTMFAsRFC2833(); }},
      {"Codec3", [&] { phone.SetCodec(3, "G.711-ALaw-64k"); }, S::AudioSection, "Codec3", "G.711-ALaw-64k",
       [&] { return phone.GetCodec(3) == "G.711-ALaw-64k"; }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    row.set();
    const std::string stored = Stored(row.section, row.key);
    EXPECT_NE("<absent>", stored);
    if (!row.stored.empty()) EXPECT_EQ(row.stored, stored);
    EXPECT_TRUE(row.reached());
  }
  plat::Config file(DefaultIni(), S::AccountSection);
  EXPECT_TRUE(file.GetBoolean(S::AccountSection, S::XORHashKey, false));
  EXPECT_FALSE(file.GetBoolean(S::AudioSection, S::DTMFAsRFC2833Key, true));

  // Passwords: never in plain text or plain Base64 in the file, and read
  // back unchanged.
  const std::string text = TestSupport::ReadFile(DefaultIni());
  for (const std::string secret : {"pa55-word!", "proxy-s3cret"}) {
    EXPECT_EQ(std::string::npos, text.find(secret)) << text;
    EXPECT_EQ(std::string::npos, text.find(plat::Base64Encode(secret))) << text;
  }
  EXPECT_EQ("pa55-word!", phone.GetAuthenticationPassword());
  EXPECT_EQ("proxy-s3cret", phone.GetProxyAuthenticationPassword());
  EXPECT_EQ(90000ms, phone.GetRegistrarTTL());

  // A second interface on the same folder reads them all back.
  phone.Shutdown();
  TestPhone again(Folder());
  EXPECT_EQ("Alice Smith", again.GetAccountName());
  EXPECT_EQ("pa55-word!", again.GetAuthenticationPassword());
  EXPECT_EQ("proxy-s3cret", again.GetProxyAuthenticationPassword());
  EXPECT_TRUE(again.GetXORHash());
  EXPECT_EQ(mic, again.GetMicrophone());
}

// Initialise reads the settings into the manager; an account address
// without a host takes the server's host as its domain, and the server
// address reaches the manager as a printed SIP URI.
TEST_F(SoftPhoneInterfaceTest, InitialiseReadsTheAccountIntoTheManager) {
  {
    plat::Config file(DefaultIni(), S::AccountSection);
    file.SetString(S::AccountSection, S::AccountNameKey, "Alice");
    file.SetString(S::AccountSection, S::AccountAddressKey, "sip:alice@");
    file.SetString(S::AccountSection, S::ServerAddressKey, "pbx.example.net");
    file.SetString(S::AccountSection, S::OutboundProxyKey, "sip:proxy.example.net");
    file.SetString(S::AccountSection, S::AuthenticationUserKey, "alice-auth");
    file.SetString(S::AccountSection, S::AuthenticationPasswordKey, plat::Base64Encode("old-secret"));
    file.SetBoolean(S::AccountSection, S::XORHashKey, true);
    file.SetInteger(S::AccountSection, S::RegistrarTTLKey, 120);
  }
  TestPhone phone(Folder());
  phone.UseLoopback();
  ASSERT_TRUE(phone.Initialise());
  Tlx::SoftPhoneManager &m = *phone.GetManager();
  EXPECT_EQ("Alice", m.GetDisplayName());
  EXPECT_EQ("alice", m.GetUserName());
  EXPECT_EQ("pbx.example.net", m.GetDomain());
  EXPECT_EQ("sip:pbx.example.net", m.GetServerAddress());
  EXPECT_EQ("sip:proxy.example.net", m.GetOutboundProxy());
  EXPECT_EQ("alice-auth", m.GetAuthUser());
  EXPECT_EQ("old-secret", m.GetAuthPassword());
  EXPECT_TRUE(m.GetXORHash());
  EXPECT_EQ(120, m.GetRegistrationTTL());
  EXPECT_EQ(std::chrono::seconds(120), m.GetSIPEndPoint().GetRegistrationInterval());
  // What SIP was started with.
  const Profiles::ProfileUA &profile = m.GetSIPEndPoint().GetUserAgentProfile();
  EXPECT_EQ("alice", profile.GetUser());
  EXPECT_EQ("sip:pbx.example.net", profile.GetRegistration().GetServerURI());

  // An account with its own host keeps it.
  phone.SetAccountAddress("sip:bob@example.org");
  ASSERT_TRUE(phone.Initialise());
  EXPECT_EQ("example.org", m.GetDomain());
  EXPECT_EQ("bob", m.GetUserName());
}

// A manager that records where calls go and sets none up.
class DestinationRecordingManager : public Tlx::SoftPhoneManager {
 public:
  using SoftPhoneManager::SoftPhoneManager;
  bool SetUpCreatedCall(OpalCall &call, const std::string &, const std::string &destination, void *) override {
    {
      std::lock_guard lock(mutex_);
      destinations_.push_back(destination);
    }
    call.Clear(OpalConnection::EndedByTemporaryFailure);
    return false;
  }
  std::vector<std::string> Destinations() {
    std::lock_guard lock(mutex_);
    return destinations_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> destinations_;
};

// A manager that notes the calls it is asked to clear and leaves their
// ends to the test.
class ClearNotingManager : public Tlx::SoftPhoneManager {
 public:
  using SoftPhoneManager::SoftPhoneManager;
  bool ClearCall(const std::string &token, OpalConnection::CallEndReason reason, plat::SyncPoint *) override {
    std::lock_guard lock(mutex_);
    cleared_.emplace_back(token, reason);
    changed_.notify_all();
    return true;
  }
  bool WaitForClear(const std::string &token, OpalConnection::CallEndReason reason) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      return std::find(cleared_.begin(), cleared_.end(), std::make_pair(token, reason)) != cleared_.end();
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, OpalConnection::CallEndReason>> cleared_;
};

// An incoming call as the SIP side brings it to the manager: taken, the
// ringer started, shown on the PC side (which starts its ring time).
struct IncomingCall {
  std::shared_ptr<OpalCall> call;
  std::unique_ptr<OpalPCSSConnection> connection;

  explicit IncomingCall(Tlx::SoftPhoneManager &manager)
      : call(manager.CreateCall()),
        connection(manager.GetPCEndPoint().CreateConnection(*call, plat::PSoundChannel::NullAudioDevice,
                                                            plat::PSoundChannel::NullAudioDevice, nullptr)) {}
  const std::string &Token() const { return call->GetToken(); }
  bool Ring(Tlx::SoftPhoneManager &manager, Tlx::SoftPhoneInterface &phone) {
    if (!manager.OnIncomingCallTaken(Token())) return false;
    phone.StartRingBackTone();
    return manager.OnShowIncoming(*connection);
  }
};

// The end of a hung-up call is reported just as the next caller's call is
// taken, in either order: the next call rings on, its ring time still
// ends it as unanswered, and its own end is reported to the front end.
TEST_F(SoftPhoneInterfaceTest, ACallTakenRightAfterAHangUpKeepsItsRingingAndItsNoAnswerEnd) {
  constexpr int Rounds = 20;
  TestPhone phone(Folder(), [](Tlx::SoftPhoneInterface *p) { return std::make_unique<ClearNotingManager>(p); });
  auto &manager = dynamic_cast<ClearNotingManager &>(*phone.GetManager());
  manager.SetRingTime(100ms);
  const std::shared_ptr<Tlx::ToneLoop> ringer = phone.GetTones()->GetRingBackTone();
  ASSERT_TRUE(ringer);
  const std::string unanswered = "did not answer";
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    IncomingCall first(manager), next(manager);
    ASSERT_TRUE(first.Ring(manager, phone));
    manager.HangUp();
    ASSERT_TRUE(manager.WaitForClear(first.Token(), OpalConnection::EndedByLocalUser));
    ASSERT_EQ(Tlx::SoftPhoneManager::Idle, manager.GetCallState());
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    auto ended = std::async(std::launch::async, [&] {
      started.wait();
      manager.CallEnded(first.Token(), Tlx::SoftPhoneManager::LocalClearText);
    });
    auto taken = std::async(std::launch::async, [&] {
      started.wait();
      return next.Ring(manager, phone);
    });
    go.set_value();
    ended.get();
    ASSERT_TRUE(taken.get());
    EXPECT_EQ(Tlx::SoftPhoneManager::Offered, manager.GetCallState());
    EXPECT_EQ(next.Token(), manager.GetCurrentCallToken());
    EXPECT_TRUE(ringer->IsStarted()) << "the next call's ringer was stopped";
    EXPECT_TRUE(manager.WaitForClear(next.Token(), OpalConnection::EndedByNoAnswer)) << "its ring time was stopped";
    const std::size_t before = phone.events.Count("cleared " + unanswered);
    manager.CallEnded(next.Token(), unanswered);
    EXPECT_EQ(before + 1, phone.events.Count("cleared " + unanswered)) << "its end was not reported";
    EXPECT_FALSE(ringer->IsStarted());
  }
}

// The history records the completed callee, newest first, every call kept;
// the manager is handed the text as dialled and completes it the same way.
TEST_F(SoftPhoneInterfaceTest, MakeCallRecordsTheCompletedCalleeAndDialsTheTextItself) {
  TestPhone phone(Folder(), [](Tlx::SoftPhoneInterface *p) { return std::make_unique<DestinationRecordingManager>(p); });
  auto &manager = dynamic_cast<DestinationRecordingManager &>(*phone.GetManager());
  phone.UseLoopback();
  phone.SetAccountAddress("sip:alice@example.com");
  phone.SetServerAddress("sip:pbx.example.net:5070");
  ASSERT_TRUE(phone.Initialise());

  struct Case {
    std::string dialled, recorded, called;
  };
  const std::vector<Case> cases = {
      {"1234", "sip:1234@example.com", "sip:1234@example.com"},
      {"10.0.0.5", "sip:10.0.0.5", "sip:10.0.0.5"},
      {"x@y", "sip:x@y", "sip:x@y"},
      {"SIP:bob@pbx", "SIP:bob@pbx", "SIP:bob@pbx"},
      {"sIp:carol@pbx", "sIp:carol@pbx", "sIp:carol@pbx"},
      {"localhost", "sip:localhost", "sip:localhost"},  // a name that resolves is left alone
      {"dave", "sip:dave@example.com", "sip:dave@example.com"},
      {"1234", "sip:1234@example.com", "sip:1234@example.com"},  // the same second again: kept
  };
  phone.MakeCall("");
  for (const Case &c : cases) phone.MakeCall(c.dialled);

  const auto history = phone.GetCallHistory(100);
  ASSERT_EQ(cases.size(), history.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[cases.size() - 1 - i];
    EXPECT_EQ(PrintedTo(c.recorded), history[i].second) << c.dialled;
  }
  EXPECT_NE(history[0].first, history[cases.size() - 1].first);
  EXPECT_EQ(3u, phone.GetCallHistory(3).size());
  std::vector<std::string> called;
  for (const Case &c : cases) called.push_back(c.called);
  EXPECT_EQ(called, manager.Destinations());
  EXPECT_EQ(0u, phone.events.Count("failed "));
}

// A logon step pushes the settings (each sound device rebuilds the codec
// list, the account is written into the user agent's profile) while the
// window lists the codecs and places and ends calls: neither meets the
// other's work half done, and a call placed afterwards carries the account
// pushed last.
TEST_F(SoftPhoneInterfaceTest, ALogonStepWhileTheWindowCallsLeavesBothWhole) {
  stacktest::ScriptedPeer callee;  // takes the INVITEs and answers none
  TestPhone phone(Folder());
  phone.UseLoopback();
  ASSERT_TRUE(phone.Initialise());
  std::atomic<bool> stop{false};
  std::atomic<int> logons{0};
  std::thread logon([&] {
    for (int n = 0; !stop; ++n) {
      const std::string user = "user" + std::to_string(n % 3);
      phone.SetAccountAddress("sip:" + user + "@127.0.0.1");
      phone.SetAuthenticationUser(user);
      phone.SetSpeaker(plat::PSoundChannel::NullAudioDevice);
      phone.SetMicrophone(plat::PSoundChannel::NullAudioDevice);
      phone.Initialise();
      ++logons;
    }
  });
  const std::string target = "sip:bob@127.0.0.1:" + std::to_string(callee.Port());
  const auto until = std::chrono::steady_clock::now() + 60s;
  for (int calls = 0; (calls < 20 || logons < 20) && std::chrono::steady_clock::now() < until; ++calls) {
    // The logon dialog lists the codecs many times for each call.
    for (int i = 0; i < 200; ++i) EXPECT_FALSE(phone.GetAudioCodecNames().empty());
    phone.MakeCall(target);
    phone.HangUp();
  }
  stop = true;
  logon.join();
  EXPECT_GE(logons.load(), 20);

  phone.SetAccountAddress("sip:final@127.0.0.1");
  phone.MakeCall(target);
  const auto invites = callee.WaitFor(
      1, [](SIPParser::SIPMessage &m) { return m.IsRequest() && m.IsInvite() && m.GetFromURI().GetUser() == "final"; },
      10s);
  EXPECT_EQ(1u, invites.size());
  phone.HangUp();
}

// With no domain, server or proxy a number is recorded as it is and the
// manager reports that it has nowhere to send it.
TEST_F(SoftPhoneInterfaceTest, NumberWithoutAnyHostIsRecordedAndFails) {
  TestPhone phone(Folder(), [](Tlx::SoftPhoneInterface *p) { return std::make_unique<DestinationRecordingManager>(p); });
  phone.UseLoopback();
  ASSERT_TRUE(phone.Initialise());
  phone.MakeCall("1234");
  const auto history = phone.GetCallHistory(10);
  ASSERT_EQ(1u, history.size());
  EXPECT_EQ(PrintedTo("sip:1234"), history[0].second);
  EXPECT_TRUE(phone.events.Has("failed 0 Error - Unable to determine destination address"));
  EXPECT_EQ(Tlx::SoftPhoneInterface::Idle, phone.GetCallState());
}

// a calls b directly and b answers.
void Connect(TestPhone &a, TestPhone &b) {
  a.MakeCall(b.URI("bob"));
  ASSERT_TRUE(WaitFor([&] { return b.GetCallState() == Tlx::SoftPhoneInterface::Offered; }));
  b.AnswerCall();
  ASSERT_TRUE(WaitFor([&] {
    return a.GetCallState() == Tlx::SoftPhoneInterface::Established &&
           b.GetCallState() == Tlx::SoftPhoneInterface::Established;
  }));
}

// DTMF: each digit at least 100 ms, the thread sleeping for it, "," a pause;
// the mode read from the settings at every call.
TEST_F(SoftPhoneInterfaceTest, DigitsArePacedAndSentInTheModeOfTheSetting) {
  TestSupport::TempDir other("tallix-iface");
  TestPhone a(Folder(), TestPhone::DigitRecording());
  TestPhone b(other.Path(), TestPhone::DigitRecording());
  a.UseLoopback();
  b.UseLoopback();
  for (TestPhone *p : {&a, &b}) p->SetCodec(0, "G.711-uLaw-64k");
  ASSERT_TRUE(a.Initialise());
  ASSERT_TRUE(b.Initialise());
  Connect(a, b);

  const auto start = std::chrono::steady_clock::now();
  a.SendDTMF("1,2", 50);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // 1 for 100 ms, the pause, 2 for 100 ms.
  EXPECT_GE(elapsed, 290ms);
  std::vector<Digit> sent = a.Digits().Digits(true);
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ('1', sent[0].tone);
  EXPECT_EQ('2', sent[1].tone);
  for (const Digit &d : sent) {
    EXPECT_EQ(Tlx::SoftPhoneInterface::MinDTMFMilliseconds, d.duration);
    EXPECT_TRUE(d.rfc2833);
  }
  EXPECT_GE(sent[1].when - sent[0].when, 190ms);
  ASSERT_TRUE(WaitFor([&] { return b.Digits().Received() == "12"; })) << b.Digits().Received();
  // The packet logs are the last built phone's: b sees what arrives.
  EXPECT_EQ(0u, b.incoming.CountHolding("application/dtmf-relay"));

  // INFO mode, read afresh; a longer duration is kept.
  a.SetDTMFAsRFC2833(false);
  a.SendDTMF("#", 180);
  sent = a.Digits().Digits(true);
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ('#', sent[2].tone);
  EXPECT_EQ(180u, sent[2].duration);
  EXPECT_FALSE(sent[2].rfc2833);
  ASSERT_TRUE(WaitFor([&] { return b.Digits().Received() == "12#"; })) << b.Digits().Received();
  ASSERT_TRUE(WaitFor([&] { return b.incoming.CountHolding("Signal=11\r\n") == 1; }));
  EXPECT_EQ(1u, b.incoming.CountHolding("application/dtmf-relay"));

  a.HangUp();
  ASSERT_TRUE(WaitFor([&] { return b.events.Count("cleared ") == 1; }));
}

// Every packet-log entry starts with the rule, the tick time and the rule;
// control characters from the network are shown escaped; an empty packet
// is dropped.
TEST_F(SoftPhoneInterfaceTest, PacketLogEntriesCarryTheHeader) {
  TestPhone phone(Folder());
  // Nothing comes before the first operation that makes traffic.
  SIPTransports::NotifyWritePacketLog("too early");
  EXPECT_TRUE(phone.outgoing.Lines().empty());
  phone.ReadPacketLog("");
  phone.WritePacketLog("");
  EXPECT_TRUE(phone.incoming.Lines().empty());
  EXPECT_TRUE(phone.outgoing.Lines().empty());
  phone.ReadPacketLog(std::string("INVITE\x01\x1b[2J\r\nVia: x\t1\r\n", 23));
  phone.WritePacketLog("SIP/2.0 200 OK\r\n");
  const std::regex header("^-{16}[0-9]+:[0-9]{2}:[0-9]{2}\\.[0-9]{3}-{16}\r\n");
  ASSERT_EQ(1u, phone.incoming.Lines().size());
  ASSERT_EQ(1u, phone.outgoing.Lines().size());
  const std::string in = phone.incoming.Lines()[0], out = phone.outgoing.Lines()[0];
  EXPECT_TRUE(std::regex_search(in, header)) << in;
  EXPECT_TRUE(std::regex_search(out, header)) << out;
  EXPECT_EQ("INVITE\\x01\\x1b[2J\r\nVia: x\t1\r\n", std::regex_replace(in, header, ""));
  EXPECT_EQ("SIP/2.0 200 OK\r\n", std::regex_replace(out, header, ""));

  // A started phone logs its listener, and the transport's notifiers reach
  // it.
  phone.UseLoopback();
  ASSERT_TRUE(phone.Initialise());
  EXPECT_GE(phone.incoming.Lines().size(), 2u);
  SIPTransports::NotifyWritePacketLog("sent");
  ASSERT_EQ(2u, phone.outgoing.Lines().size());
  EXPECT_EQ("sent", std::regex_replace(phone.outgoing.Lines()[1], header, ""));
}

// The packet logs are process-wide: a phone under construction or shutting
// down while another thread is logging is never reached, and the phone
// that shut down never hears from them again.
TEST_F(SoftPhoneInterfaceTest, PacketLogNeverReachesAPhoneThatShutDown) {
  std::atomic<bool> stop{false};
  std::thread logger([&] {
    while (!stop) {
      SIPTransports::NotifyReadPacketLog("in");
      SIPTransports::NotifyWritePacketLog("out");
    }
  });
  for (int i = 0; i < 5; ++i) {
    auto first = std::make_unique<TestPhone>(Folder());
    auto second = std::make_unique<TestPhone>(Folder());
    second->UseLoopback();
    ASSERT_TRUE(second->Initialise());
    // The later phone holds the logs; the first one going leaves them on.
    first.reset();
    EXPECT_TRUE(SIPTransports::IsReadPacketLogEnabled());
    const std::size_t before = second->incoming.Lines().size();
    ASSERT_TRUE(WaitFor([&] { return second->incoming.Lines().size() > before; }));
    second->Shutdown();
    EXPECT_FALSE(SIPTransports::IsReadPacketLogEnabled());
    EXPECT_FALSE(SIPTransports::IsWritePacketLogEnabled());
    const std::size_t after = second->incoming.Lines().size();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(after, second->incoming.Lines().size());
  }
  stop = true;
  logger.join();
}

// A phone without an engine leaves the packet logs to the one that has.
TEST_F(SoftPhoneInterfaceTest, PhoneWithoutAnEngineLeavesThePacketLogsAlone) {
  TestPhone hooked(Folder());
  hooked.UseLoopback();
  ASSERT_TRUE(hooked.Initialise());
  {
    TestPhone bare(Tlx::SoftPhoneOptions{Folder(), "", false});
    EXPECT_EQ(nullptr, bare.GetManager());
    EXPECT_EQ(nullptr, bare.GetSettings());
    EXPECT_FALSE(bare.Initialise());
    bare.MakeCall("1234");
    EXPECT_TRUE(bare.GetCallHistory(5).empty());
  }
  SIPTransports::NotifyReadPacketLog("still here");
  EXPECT_EQ(1u, hooked.incoming.CountHolding("still here"));
}

// STUN: the first query for a server runs with a notice; the same server
// again returns the kept result without either; another server runs again.
TEST_F(SoftPhoneInterfaceTest, STUNResultIsKeptPerServer) {
  testsupport::StunServer first, second;
  if (!testsupport::StunServer::Installed()) GTEST_SKIP() << "stund is not installed (scripts/deps.sh test)";
  ASSERT_TRUE(first.Running());
  ASSERT_TRUE(second.Running());
  TestPhone phone(Folder());
  phone.UseLoopback();
  ASSERT_TRUE(phone.Initialise());
  const auto notices = [&] { return phone.outgoing.CountHolding("Querying STUN server at "); };
  const auto replies = [&] { return phone.incoming.CountHolding("STUN server \""); };

  const int result = phone.QuerySTUNServer(first.Server(), 10000, 20000, 30000, 40000);
  EXPECT_NE(Tlx::SoftPhoneInterface::NoStunResult, result);
  EXPECT_EQ(1u, notices());
  EXPECT_EQ(1u, phone.outgoing.CountHolding("Querying STUN server at " + first.Server() +
                                            ".\r\nThis may take a while ... \r\n\r\n"));
  EXPECT_EQ(1u, replies());
  EXPECT_EQ(first.Server(), phone.GetSTUNServer());
  EXPECT_EQ(first.Server(), phone.GetManager()->GetSTUNServer());

  EXPECT_EQ(result, phone.QuerySTUNServer(first.Server(), 10000, 20000, 30000, 40000));
  EXPECT_EQ(1u, notices());
  EXPECT_EQ(1u, replies());

  EXPECT_EQ(result, phone.QuerySTUNServer(second.Server(), 10000, 20000, 30000, 40000));
  EXPECT_EQ(2u, notices());
  EXPECT_EQ(2u, replies());
  EXPECT_EQ(second.Server(), phone.GetSTUNServer());

  // An empty server forgets the stored one and keeps the result.
  EXPECT_EQ(result, phone.QuerySTUNServer("", 10000, 20000, 30000, 40000));
  EXPECT_EQ("", phone.GetSTUNServer());
  EXPECT_EQ(2u, notices());
}

// An answer given the moment the front end hears of the call, before the
// PC side has begun to ring, takes the call: both ends are connected.
TEST_F(SoftPhoneInterfaceTest, AnswerAsSoonAsTheCallIsShownConnectsIt) {
  TestSupport::TempDir other("tallix-iface");
  TestPhone a(Folder());
  TestPhone b(other.Path());
  a.UseLoopback();
  b.UseLoopback();
  b.answerAtOnce = true;
  ASSERT_TRUE(a.Initialise());
  ASSERT_TRUE(b.Initialise());
  a.MakeCall(b.URI("bob"));
  ASSERT_TRUE(WaitFor([&] { return b.GetCallState() == Tlx::SoftPhoneInterface::Established; }));
  ASSERT_TRUE(WaitFor([&] { return a.GetCallState() == Tlx::SoftPhoneInterface::Established; }));
  EXPECT_EQ(1u, b.events.Count("incoming "));
  b.HangUp();
  ASSERT_TRUE(WaitFor([&] { return a.GetCallState() == Tlx::SoftPhoneInterface::Idle; }));
  ASSERT_TRUE(WaitFor([&] { return b.GetCallState() == Tlx::SoftPhoneInterface::Idle; }));
}

// Shutting down with a call up, ringing or established: the far end hears
// the call end, nothing touches the tones or the phone once gone, and a
// second Shutdown does nothing.
TEST_F(SoftPhoneInterfaceTest, ShutdownWithACallUpEndsItCleanly) {
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "established" : "ringing");
    TestSupport::TempDir other("tallix-iface");
    TestPhone a(Folder());
    auto b = std::make_unique<TestPhone>(other.Path());
    a.UseLoopback();
    b->UseLoopback();
    ASSERT_TRUE(a.Initialise());
    ASSERT_TRUE(b->Initialise());
    a.MakeCall(b->URI("bob"));
    ASSERT_TRUE(WaitFor([&] { return b->GetCallState() == Tlx::SoftPhoneInterface::Offered; }));
    ASSERT_TRUE(WaitFor([&] { return b->events.Count("incoming ") == 1; }));
    // The front end hears of the call only once it can be answered.
    EXPECT_EQ(std::vector<std::string>{std::to_string(Tlx::SoftPhoneInterface::Offered)}, b->stateAtIncoming.Lines());
    if (answered) {
      b->AnswerCall();
      ASSERT_TRUE(WaitFor([&] { return a.GetCallState() == Tlx::SoftPhoneInterface::Established; }));
    } else {
      // The ring-back tone rings for the incoming call.
      ASSERT_TRUE(b->GetTones()->GetRingBackTone()->IsStarted());
      b->StartDialTone();
    }
    b->Shutdown();
    EXPECT_EQ(nullptr, b->GetManager());
    EXPECT_EQ(nullptr, b->GetTones());
    EXPECT_EQ(nullptr, b->GetDefaultConfig());
    b->Shutdown();
    b->StopRingBackTone();
    b.reset();
    ASSERT_TRUE(WaitFor([&] { return a.events.Count("cleared ") >= 1; }));
    ASSERT_TRUE(WaitFor([&] { return a.GetCallState() == Tlx::SoftPhoneInterface::Idle; }));
  }
}

}  // namespace
}  // namespace ifacetest
