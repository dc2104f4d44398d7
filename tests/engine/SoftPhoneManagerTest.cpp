// Two softphone managers on loopback call each other with WAV files as
// microphone and speaker.
#include "SoftPhoneTestSupport.h"
#include "stack/StackTestSupport.h"
#include "engine/OpalKVXUserAgent.h"
#include "media/OpalCall.h"
#include "media/RTP.h"
#include "parser/SIPURI.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace phonetest;
using namespace std::chrono_literals;

constexpr double ToneHz = 1000;
constexpr double ToneAmplitude = 8000;
constexpr unsigned Rate = 8000;
constexpr double ToneSeconds = 4;

TEST(SoftPhoneManager, BuildsRoutesCodecsScramblerAndNatFactory) {
  Softphone a;
  const std::vector<std::string> routes = a.manager->GetRouteTable();
  ASSERT_EQ(2u, routes.size());
  EXPECT_EQ("pc:.*=sip:<da>", routes[0]);
  EXPECT_EQ("sip:.*=pc:<da>", routes[1]);
  EXPECT_FALSE(a.manager->GetCodecNames().empty());
  EXPECT_EQ((std::vector<std::string>{OPAL_G711_ULAW_64K, OPAL_G711_ALAW_64K}), a.manager->GetMediaFormatOrder());
  EXPECT_FALSE(a.manager->GetMediaFormatMask().empty());
  ASSERT_TRUE(a.Start());
  EXPECT_TRUE(RTP_UDP::HasScrambleFunction());
  EXPECT_TRUE(a.phone.Has("sip started"));
  EXPECT_NE(0, a.manager->GetSIPPort());
  // Initialise again lists every codec once.
  ASSERT_TRUE(a.manager->Initialise());
  ASSERT_TRUE(a.manager->Initialise());
  std::vector<std::string> names = a.manager->GetCodecNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.end(), std::adjacent_find(names.begin(), names.end()));
}

TEST(SoftPhoneManager, StartTakesTheFirstPortThatListens) {
  plat::UdpSocket taken;
  const std::uint16_t first = testsupport::FreeUdpPort();
  ASSERT_TRUE(taken.Listen(plat::Address::Loopback(), first));
  const std::uint16_t chosen =
      Tlx::SoftPhoneManager::ProbeUDPPort(plat::Address::Loopback(), first, static_cast<std::uint16_t>(first + 20), 1);
  EXPECT_GT(chosen, first);
  EXPECT_EQ(1, Tlx::SoftPhoneManager::ProbeUDPPort(plat::Address::Loopback(), first, first, 1));
}

TEST(SoftPhoneManager, CallCarriesToneAndCalleeHangsUp) {
  const std::string mic = mediatest::TempPath("mic.wav");
  const std::string speaker = mediatest::TempPath("speaker.wav");
  mediatest::WriteWav(mic, mediatest::Tone(ToneHz, ToneSeconds, Rate, ToneAmplitude), Rate);
  {
    Softphone a(plat::PSoundChannel::NullAudioDevice, speaker);
    Softphone b(mic, plat::PSoundChannel::NullAudioDevice);
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    Connect(a, b);
    std::this_thread::sleep_for(std::chrono::milliseconds(int(ToneSeconds * 1000 / 2)));
    EXPECT_TRUE(bindingtest::WaitForHeardSound(speaker, ToneAmplitude));
    b.manager->HangUp();
    ASSERT_TRUE(WaitFor([&] { return a.phone.Count("cleared ") == 1 && b.phone.Count("cleared ") == 1; }));
    EXPECT_TRUE(a.phone.Has("cleared Normal Disconnect"));
    EXPECT_TRUE(b.phone.Has("cleared Nomal Disconnect"));
    ASSERT_TRUE(WaitFor([&] { return a.State() == 0 && b.State() == 0 && a.manager->GetCallCount() == 0; }));
    // A late report of the same call is not repeated.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(1u, b.phone.Count("cleared "));
  }
  std::remove(mic.c_str());
  bindingtest::ExpectHeardTone(speaker, ToneHz, ToneAmplitude, Rate);
}

TEST(SoftPhoneManager, CallerHangsUpAndBothReportItOnce) {
  Softphone a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Connect(a, b);
  // One call at a time: a second call while busy does nothing.
  a.manager->MakeCall(b.URI("carol"));
  EXPECT_EQ(1u, a.manager->GetCallCount());
  a.manager->HangUp();
  EXPECT_EQ(0, a.State());
  ASSERT_TRUE(WaitFor([&] { return b.phone.Count("cleared ") == 1 && a.phone.Count("cleared ") == 1; }));
  EXPECT_TRUE(b.phone.Has("cleared Normal Disconnect"));
  EXPECT_TRUE(a.phone.Has("cleared Nomal Disconnect"));
  ASSERT_TRUE(WaitFor([&] { return b.State() == 0 && a.manager->GetCallCount() == 0 && b.manager->GetCallCount() == 0; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(1u, a.phone.Count("cleared "));

  // The phones are free for the next call, the other way round.
  Connect(b, a);
  b.manager->HangUp();
  ASSERT_TRUE(WaitFor([&] { return a.phone.Count("cleared ") == 2 && b.phone.Count("cleared ") == 2; }));
}

TEST(SoftPhoneManager, BareNumberWithoutAnyHostFails) {
  Softphone a;
  ASSERT_TRUE(a.Start());
  a.manager->MakeCall("1234");
  EXPECT_TRUE(a.phone.Has("failed 0 Error - Unable to determine destination address"));
  EXPECT_EQ(0, a.State());
}

// The control server's port is taken (by another user's phone): SIP starts
// all the same and the phone is ready, calls go both ways, the log says why
// the control server is missing, and the next start, with the port free
// again, starts it.
TEST(SoftPhoneManager, ControlServerPortTakenLeavesSIPWorking) {
  Softphone a, b;
  ASSERT_TRUE(a.Start());
  auto owner = std::make_unique<Tools::XMLRPCTransactionServer>();
  ASSERT_TRUE(owner->StartServer({}, 0, 10240));
  const std::uint16_t busy = owner->GetServer()->GetPort();
  auto log = std::make_shared<LogLines>();
  b.manager->SetDestination(log);
  b.manager->SetControlServerPort(busy);
  ASSERT_TRUE(b.manager->Initialise());
  EXPECT_TRUE(b.manager->StartSIPStack());
  EXPECT_TRUE(b.phone.Has("sip started"));
  EXPECT_FALSE(b.phone.Has("sip error 0 Unable to start Listener"));
  EXPECT_EQ(nullptr, b.manager->GetServer());
  EXPECT_TRUE(log->Has("KVX ERR", "XML-RPC control server not started on port " + std::to_string(busy)));

  // Both ways, each call gone from both sides before the next.
  const auto gone = [](Softphone &p) {
    return p.State() == Tlx::SoftPhoneManager::Idle && p.manager->GetCallCount() == 0;
  };
  Connect(a, b);
  b.manager->HangUp();
  ASSERT_TRUE(WaitFor([&] { return gone(a) && gone(b); }));
  Connect(b, a);
  a.manager->HangUp();
  ASSERT_TRUE(WaitFor([&] { return gone(a) && gone(b); }));

  owner.reset();
  EXPECT_TRUE(b.manager->StartSIPStack());
  ASSERT_NE(nullptr, b.manager->GetServer());
  EXPECT_EQ(busy, b.manager->GetServer()->GetPort());
  EXPECT_EQ(1u, b.phone.Count("sip started"));
}

// Faults: a start whose SIP listener cannot listen reports failure, and no
// control server starts without SIP.
TEST(SoftPhoneManager, StartFailsWhenTheSIPListenerCannotListen) {
  plat::UdpSocket taken;
  const std::uint16_t port = testsupport::FreeUdpPort();
  ASSERT_TRUE(taken.Listen(plat::Address::Loopback(), port));
  Softphone b;
  b.manager->SetSIPListener(plat::Address::Loopback(), port, port, port);
  ASSERT_TRUE(b.manager->Initialise());
  EXPECT_FALSE(b.manager->StartSIPStack());
  EXPECT_TRUE(b.phone.Has("sip error 0 Unable to start Listener"));
  EXPECT_FALSE(b.phone.Has("sip started"));
  EXPECT_EQ(nullptr, b.manager->GetServer());
}

TEST(SoftPhoneManager, InitialiseFailsWithoutASoundDevice) {
  Softphone a;
  a.manager->SetPlayDevice("");
  EXPECT_FALSE(a.manager->Initialise());
}

// A manager whose OPAL side cannot set up any call.
class RefusingManager : public Tlx::SoftPhoneManager {
 public:
  using SoftPhoneManager::SoftPhoneManager;
  bool MakeConnection(OpalCall &, const std::string &, void *) override { return false; }
};

// A video window's device text: the style and the title in double quotes,
// a title from the network kept to one bounded, printable, quoted text.
TEST(SoftPhoneManager, VideoWindowTextKeepsTheTitleInsideItsQuotes) {
  const std::string head = "MSWIN STYLE=0x80C80000 TITLE=\"";
  struct Case {
    const char *what;
    std::string title;
    std::string text;
  };
  const Case cases[] = {
      {"the preview", "Local", head + "Local\""},
      {"a party's name", "Bob Smith", head + "Bob Smith\""},
      {"a double quote", "Bob\" STYLE=0x0", head + "Bob\\x22 STYLE=0x0\""},
      {"line breaks and a backslash", "Bob\r\nX\\", head + "Bob\\x0d\\x0aX\\x5c\""},
      {"an empty name", "", head + "\""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.text, Tlx::SoftPhoneManager::VideoWindowDeviceText(k.title));
  }
  // A long name full of quotes is cut: the text stays short, its only bare
  // quotes the two around the title.
  const std::string text = Tlx::SoftPhoneManager::VideoWindowDeviceText(std::string(5000, '"'));
  EXPECT_LT(text.size(), head.size() + 4 * Tlx::SoftPhoneManager::VideoTitleLimit + 8);
  EXPECT_EQ(2, std::count(text.begin(), text.end(), '"')) << text;
  EXPECT_EQ('"', text.back());
}

// A preview is refused while local video is off, before any device is
// asked for; the window for the far end's video is asked of the "Window"
// driver, which this build lacks, so the base refuses it too and no device
// is handed out.
TEST(SoftPhoneManager, VideoWindowsFallBackToTheBaseWithoutADriver) {
  Softphone a;
  ASSERT_FALSE(a.manager->IsLocalVideo());
  std::shared_ptr<OpalCall> call = a.manager->CreateCall();
  ASSERT_TRUE(call);
  std::unique_ptr<OPAL::OpalKVXConnection> connection(
      a.manager->GetSIPEndPoint().CreateConnection(*call, "sip:bob@127.0.0.1", "video-test", nullptr));
  ASSERT_TRUE(connection);
  connection->SetRemotePartyName("Bob");
  const std::string asked = "PVidOutDev\tNo video output driver \"Window\"";
  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview" : "the far end's video");
    TestSupport::TraceCapture trace(3);
    PVideoOutputDevice *device = nullptr;
    bool autoDelete = false;
    EXPECT_FALSE(a.manager->CreateVideoOutputDevice(*connection, OpalMediaFormat(OPAL_G711_ULAW_64K), preview, device,
                                                    autoDelete));
    EXPECT_EQ(!preview, trace.Has(asked)) << trace.All();
    EXPECT_EQ(nullptr, device);
    EXPECT_FALSE(autoDelete);
  }
}

// An event of the SIP user agent about a URI reaches the front end with the
// URI's user and host, through the call manager, the endpoint and the
// softphone manager; once the SIP handlers are closed, none does.
TEST(SoftPhoneManager, UserAgentEventsReachTheFrontEndWithUserAndHost) {
  Softphone a;
  OPAL::OpalKVXUserAgent &agent = a.manager->GetSIPEndPoint().GetUserAgent();
  agent.OnUserAgentEventA(SIPParser::SIPURI("sip:bob@example.com:5070;transport=udp"));
  agent.OnUserAgentEventB(SIPParser::SIPURI("sips:carol@192.0.2.7"));
  EXPECT_EQ((std::vector<std::string>{"user agent event A bob example.com", "user agent event B carol 192.0.2.7"}),
            a.phone.Events());
  a.manager->CloseSIPHandlers();
  agent.OnUserAgentEventA(SIPParser::SIPURI("sip:dave@example.com"));
  EXPECT_EQ(2u, a.phone.Count("user agent event "));
}

// A manager whose clearing of a call is overtaken by the SIP side: the
// call's end is reported and the next caller's call taken before the
// clearing returns.
class OvertakenManager : public Tlx::SoftPhoneManager {
 public:
  using SoftPhoneManager::SoftPhoneManager;
  bool ClearCall(const std::string &token, OpalConnection::CallEndReason, plat::SyncPoint *) override {
    cleared.push_back(token);
    if (overtaken) {
      CallEnded(token, "Normal Disconnect");
      OnIncomingCallTaken("next");
    }
    return true;
  }
  std::vector<std::string> cleared;
  bool overtaken = true;
};

// A hang-up frees the phone of the call it hung up only: a call taken while
// that one was being cleared rings on (it once went idle and was never
// answered or cleared), and so does one taken after a stale end report.
TEST(SoftPhoneManager, HangUpAndEndReportsLeaveTheNextCallRinging) {
  RecordingPhone phone;
  OvertakenManager manager(&phone);
  manager.OnIncomingCallTaken("first");
  ASSERT_EQ(Tlx::SoftPhoneManager::Offered, manager.GetCallState());
  manager.HangUp();
  EXPECT_EQ((std::vector<std::string>{"first"}), manager.cleared);
  EXPECT_EQ(Tlx::SoftPhoneManager::Offered, manager.GetCallState());
  EXPECT_EQ("next", manager.GetCurrentCallToken());
  manager.CallEnded("first", "Normal Disconnect");
  EXPECT_EQ(Tlx::SoftPhoneManager::Offered, manager.GetCallState());
  // Hanging up the ringing one, not overtaken, frees the phone.
  manager.overtaken = false;
  manager.HangUp();
  EXPECT_EQ((std::vector<std::string>{"first", "next"}), manager.cleared);
  EXPECT_EQ(Tlx::SoftPhoneManager::Idle, manager.GetCallState());
}

// A manager whose placing of a call meets an incoming call being taken:
// while the call is set up, a caller comes, is refused as busy, and the
// end of its call is reported.
class CrossedManager : public Tlx::SoftPhoneManager {
 public:
  using SoftPhoneManager::SoftPhoneManager;
  bool SetUpCreatedCall(OpalCall &call, const std::string &, const std::string &, void *) override {
    placed = call.GetToken();
    incomingTaken = OnIncomingCallTaken("incoming");
    if (!incomingTaken) CallEnded("incoming", Tlx::SoftPhoneSIPEndPoint::NormalDisconnect);
    return true;
  }
  std::string placed;
  bool incomingTaken = true;
};

// The phone is taken by whichever comes first, the user's call or a caller's:
// the other finds it busy and changes nothing, not even by its end. The
// placed call keeps the phone, the front end hears of no call cleared, and
// a hang-up clears the placed call.
TEST(SoftPhoneManager, APlacedCallAndAnIncomingCallCannotBothTakeThePhone) {
  RecordingPhone phone;
  CrossedManager manager(&phone);
  manager.SetDomain("example.com");
  manager.MakeCall("1234");
  EXPECT_FALSE(manager.incomingTaken);
  EXPECT_EQ(Tlx::SoftPhoneManager::Calling, manager.GetCallState());
  ASSERT_FALSE(manager.placed.empty());
  EXPECT_EQ(manager.placed, manager.GetCurrentCallToken());
  EXPECT_EQ(0u, phone.Count("cleared ")) << phone.Events().back();
  // No second caller takes the phone while the placed call runs.
  EXPECT_FALSE(manager.OnIncomingCallTaken("second"));
  manager.HangUp();
  EXPECT_EQ(Tlx::SoftPhoneManager::Idle, manager.GetCallState());
  EXPECT_EQ(0u, manager.GetCallCount());
  EXPECT_EQ((std::vector<std::string>{std::string("cleared ") + Tlx::SoftPhoneManager::LocalClearText}),
            phone.Events());
  // The next call is placed; it ends, a caller takes the phone, and a call
  // placed now is not made.
  manager.MakeCall("1234");
  ASSERT_EQ(Tlx::SoftPhoneManager::Calling, manager.GetCallState());
  manager.CallEnded(manager.placed, "");
  ASSERT_TRUE(manager.OnIncomingCallTaken("caller"));
  manager.incomingTaken = true;
  manager.MakeCall("5678");
  EXPECT_TRUE(manager.incomingTaken) << "the call was placed";
  EXPECT_EQ(Tlx::SoftPhoneManager::Offered, manager.GetCallState());
  EXPECT_EQ("caller", manager.GetCurrentCallToken());
}

TEST(SoftPhoneManager, FailedSetUpLeavesThePhoneIdle) {
  RecordingPhone phone;
  RefusingManager manager(&phone);
  manager.SetDomain("example.com");
  manager.MakeCall("1234");
  EXPECT_EQ(Tlx::SoftPhoneManager::Idle, manager.GetCallState());
  EXPECT_EQ(nullptr, manager.GetActiveCall());
  EXPECT_EQ(0u, manager.GetCallCount());
}


}  // namespace

namespace {

// One call at a time: a call to a phone already in a call is refused as busy
// before any tone or callback, and the caller hears the refusal's own text.
TEST(SoftPhoneManager, BusyPhoneRefusesASecondCall) {
  Softphone a, b, c;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(c.Start());
  Connect(a, b);
  c.manager->MakeCall(b.URI());
  ASSERT_TRUE(WaitFor([&] { return c.phone.Count("cleared ") == 1; }));
  EXPECT_TRUE(c.phone.Has("cleared 486 Busy Here"));
  EXPECT_EQ(0, c.State());
  EXPECT_EQ(1u, b.phone.Count("incoming "));
  EXPECT_EQ(Tlx::SoftPhoneManager::Established, b.State());
  a.manager->HangUp();
  ASSERT_TRUE(WaitFor([&] { return b.phone.Count("cleared ") == 1; }));
}

TEST(SoftPhoneManager, ShortTimeHasNoLeadingZero) {
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 11;
  when.tm_mday = 14;
  when.tm_hour = 21;
  when.tm_min = 5;
  when.tm_isdst = -1;
  const auto point = std::chrono::system_clock::from_time_t(std::mktime(&when));
  EXPECT_EQ("Mon 9:05PM", Tlx::SoftPhoneManager::ShortTime(point));
}

}  // namespace

namespace {

// A registrar that refuses: the error carries the response's code and its
// status line.
TEST(SoftPhoneManager, RefusedRegistrationIsReportedWithItsStatusLine) {
  Softphone a, b;
  ASSERT_TRUE(b.Start());
  a.manager->SetAuthUser("alice");
  a.manager->SetAuthPassword("secret");
  a.manager->SetDomain("127.0.0.1");
  a.manager->SetServerAddress("sip:127.0.0.1:" + std::to_string(b.manager->GetSIPPort()));
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(a.manager->Register());
  ASSERT_TRUE(WaitFor([&] { return a.phone.Count("registration error ") == 1; }));
  EXPECT_TRUE(a.phone.Has("registration error 403 SIP/2.0 403 Forbidden")) << a.phone.Events().back();
  EXPECT_FALSE(a.phone.Has("registered"));
}

}  // namespace

namespace {

// Digits go from the PC side over SIP as RFC 2833 events or in INFO requests.
TEST(SoftPhoneManager, DigitsReachTheFarEndInBothModes) {
  Softphone a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Connect(a, b);
  a.manager->SendDTMF('5', 120, true);
  ASSERT_TRUE(WaitFor([&] { return !b.manager->Received().empty(); }));
  b.manager->SendDTMF('#', 120, false);
  ASSERT_TRUE(WaitFor([&] { return !a.manager->Received().empty(); }));
  EXPECT_EQ("5", b.manager->Received().substr(0, 1));
  EXPECT_EQ("#", a.manager->Received().substr(0, 1));
  a.manager->HangUp();
  ASSERT_TRUE(WaitFor([&] { return b.phone.Count("cleared ") == 1; }));
}

}  // namespace

namespace {

// Plain text is passed on as it is, HTML in any case without its markup;
// other types, a charset parameter included, are ignored.
TEST(SoftPhoneManager, InstantMessagesOfTextTypesReachTheFrontEnd) {
  Softphone b;
  ASSERT_TRUE(b.Start());
  stacktest::ScriptedPeer peer;
  const std::uint16_t port = b.manager->GetSIPPort();
  ASSERT_TRUE(peer.SendTo(port, InstantMessage(port, peer.Port(), 1, "text/plain;charset=utf-8", "skipped")));
  ASSERT_TRUE(peer.SendTo(port, InstantMessage(port, peer.Port(), 2, "application/json", "{}")));
  ASSERT_TRUE(peer.SendTo(port, InstantMessage(port, peer.Port(), 3, "TEXT/HTML", "<p>Hello\r\n <b>Bob</b></p> ")));
  ASSERT_TRUE(WaitFor([&] { return b.phone.Count("message ") == 1; }));
  ASSERT_TRUE(peer.SendTo(port, InstantMessage(port, peer.Port(), 4, "text/plain", "as <i>typed</i>")));
  ASSERT_TRUE(WaitFor([&] { return b.phone.Count("message ") == 2; }));
  const std::vector<std::string> events = b.phone.Events();
  EXPECT_EQ((std::vector<std::string>{"message Hello Bob", "message as <i>typed</i>"}),
            std::vector<std::string>(events.end() - 2, events.end()));
}

}  // namespace

namespace {

// With scrambling on, the caller's call runs scrambled, and the callee, which
// recognises it, answers in kind.
TEST(SoftPhoneManager, ScrambledCallConnectsAndEnds) {
  Softphone a, b;
  a.manager->SetXORHash(true);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Connect(a, b);
  std::shared_ptr<OpalCall> call = a.manager->GetActiveCall();
  ASSERT_TRUE(call);
  bool scrambled = false;
  for (std::size_t i = 0; i < call->GetConnectionCount(); ++i)
    if (auto sip = std::dynamic_pointer_cast<OPAL::OpalKVXConnection>(call->GetConnection(i)))
      scrambled = sip->IsScrambled();
  call.reset();
  EXPECT_TRUE(scrambled);
  b.manager->HangUp();
  ASSERT_TRUE(WaitFor([&] { return a.phone.Count("cleared ") == 1 && a.State() == 0; }));
}

}  // namespace
