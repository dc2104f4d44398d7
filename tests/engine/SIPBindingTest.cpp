// Calls between two phones, each an OPAL manager with the SIP endpoint and a
// PC-sound endpoint on WAV files, on loopback: call set-up and answer, audio
// checked by frequency and level, DTMF both ways as RFC 2833 events and as
// INFO, hang-up from either side, a busy phone's answer to a second call,
// early media, and registration with Kamailio.
#include "engine/OpalKVXCore.h"
#include "engine/OpalKVXRegistrar.h"
#include "engine/OpalKVXUserAgent.h"
#include "SIPBindingSupport.h"
#include "media/ToneAnalysis.h"
#include "stack/StackTestSupport.h"
#include "support/Baresip.h"
#include "support/Kamailio.h"
#include "transport/SIPTransportManager.h"
#include "transport/SIPUDPTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace bindingtest {
namespace {

[[maybe_unused]] ::testing::Environment *const collectors =
    ::testing::AddGlobalTestEnvironment(new CollectorEnvironment);

constexpr double ToneHz = 1000;
constexpr double ToneAmplitude = 8000;
constexpr unsigned Rate = 8000;
constexpr double ToneSeconds = 4;

using Reasons = std::vector<OpalConnection::CallEndReason>;

bool HasReason(SipPhone &phone, OpalConnection::CallEndReason reason) {
  const Reasons r = phone.Cleared();
  return std::find(r.begin(), r.end(), reason) != r.end();
}

// A calls B, B answers.
void Connect(SipPhone &a, SipPhone &b, std::string &tokenA) {
  ASSERT_TRUE(a.SetUpCall("pc:*", b.URI(), tokenA));
  ASSERT_TRUE(b.Answer());
  ASSERT_TRUE(WaitFor([&] { return a.established.load() == 1 && b.established.load() == 1; }));
}

TEST(SIPBinding, CallCarriesToneAndDigitsBothWaysAndCalleeHangsUp) {
  const std::string mic = mediatest::TempPath("mic.wav");
  const std::string speaker = mediatest::TempPath("speaker.wav");
  mediatest::WriteWav(mic, mediatest::Tone(ToneHz, ToneSeconds, Rate, ToneAmplitude), Rate);
  {
    SipPhone a(mic);
    SipPhone b(plat::PSoundChannel::NullAudioDevice, speaker);
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    std::string token;
    Connect(a, b, token);

    // Both offers and answers are the system's own SDP.
    auto offerer = a.SipConnection();
    auto answerer = b.SipConnection();
    ASSERT_TRUE(offerer && answerer);
    EXPECT_NE(std::string::npos, offerer->GetLocalSDPText().find("s=KVX RTP Session"));
    EXPECT_NE(std::string::npos, offerer->GetLocalSDPText().find("telephone-event"));
    EXPECT_NE(std::string::npos, answerer->GetLocalSDPText().find("a=fmtp:101 0-15"));
    EXPECT_NE(std::string::npos, answerer->GetLocalSDPText().find("PCMU/8000"));
    EXPECT_TRUE(offerer->IsOriginating());
    EXPECT_FALSE(answerer->IsOriginating());

    a.SendDigit('5', true);
    ASSERT_TRUE(WaitFor([&] { return !b.Tones().empty(); }));
    b.SendDigit('7', true);
    ASSERT_TRUE(WaitFor([&] { return !a.Tones().empty(); }));
    a.SendDigit('#', false);
    ASSERT_TRUE(WaitFor([&] { return b.Tones().size() >= 2; }));
    b.SendDigit('9', false);
    ASSERT_TRUE(WaitFor([&] { return a.Tones().size() >= 2; }));
    EXPECT_EQ((std::vector<char>{'5', '#'}), b.Tones());
    EXPECT_EQ((std::vector<char>{'7', '9'}), a.Tones());

    std::this_thread::sleep_for(std::chrono::milliseconds(int(ToneSeconds * 1000 / 2)));
    EXPECT_TRUE(WaitForHeardSound(speaker, ToneAmplitude));
    const std::string tokenB = answerer->GetCall().GetToken();
    offerer.reset();
    answerer.reset();
    ASSERT_TRUE(b.ClearCallSynchronous(tokenB));
    ASSERT_TRUE(WaitFor([&] { return !a.Cleared().empty(); }));
    EXPECT_EQ(OpalConnection::EndedByRemoteUser, a.Cleared().front());
  }
  std::remove(mic.c_str());
  ExpectHeardTone(speaker, ToneHz, ToneAmplitude, Rate);
}

TEST(SIPBinding, CallerHangsUpAndCalleeHearsIt) {
  SipPhone a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  std::string token;
  Connect(a, b, token);
  auto callee = b.SipConnection(b.AnsweredCallToken());
  ASSERT_TRUE(callee);
  EXPECT_EQ("Alice", callee->GetRemotePartyName());
  EXPECT_EQ("sip:alice@127.0.0.1", callee->GetRemotePartyAddress().substr(0, 19));
  EXPECT_EQ(a.port, std::stoi(callee->GetRemoteParty().substr(callee->GetRemoteParty().rfind(':') + 1)));
  callee.reset();
  ASSERT_TRUE(a.ClearCallSynchronous(token));
  ASSERT_TRUE(WaitFor([&] { return !b.Cleared().empty(); }));
  EXPECT_EQ(OpalConnection::EndedByRemoteUser, b.Cleared().front());
  EXPECT_EQ(OpalConnection::EndedByLocalUser, a.Cleared().front());
}

// A digit without a duration goes for 180 ms; a call whose SIP messages are
// scrambled is set up and ended like any other.
TEST(SIPBinding, ScrambledCallCarriesDigitOfDefaultLengthInInfo) {
  SipPhone a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  a.sip->scramble = true;
  std::string token;
  Connect(a, b, token);
  auto caller = a.SipConnection(token);
  ASSERT_TRUE(caller);
  ASSERT_NE(nullptr, caller->GetCallSession());
  EXPECT_TRUE(caller->GetCallSession()->IsScrambled());
  caller.reset();
  a.SendDigit('4', false, 0);
  ASSERT_TRUE(WaitFor([&] { return !b.Tones().empty(); }));
  EXPECT_EQ(std::vector<char>{'4'}, b.Tones());
  EXPECT_EQ(std::vector<unsigned>{OPAL::OpalKVXConnection::DefaultToneDuration}, b.Durations());
  ASSERT_TRUE(a.ClearCallSynchronous(token));
  ASSERT_TRUE(WaitFor([&] { return !b.Cleared().empty(); }));
  EXPECT_EQ(OpalConnection::EndedByRemoteUser, b.Cleared().front());
}

// The caller's From has no display name here: the callee names it by its user.
TEST(SIPBinding, CallerCancelsWhileItRings) {
  SipPhone a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  a.sip->GetUserAgentProfile().SetDisplayName("");
  std::string token;
  ASSERT_TRUE(a.SetUpCall("pc:*", b.URI(), token));
  ASSERT_TRUE(WaitFor([&] { return b.pcss->incomingCount.load() == 1; }));
  auto callee = b.SipConnection();
  ASSERT_TRUE(callee);
  EXPECT_EQ("alice", callee->GetRemotePartyName());
  callee.reset();
  // The 180 went out when the INVITE arrived.
  ASSERT_TRUE(WaitFor([&] {
    auto c = a.SipConnection();
    return c && c->GetPhase() >= OpalConnection::SetUpPhase && a.pcss->outgoingCount.load() == 1;
  }));
  a.ClearCall(token);
  ASSERT_TRUE(WaitFor([&] { return !b.Cleared().empty(); }));
  EXPECT_EQ(OpalConnection::EndedByRemoteUser, b.Cleared().front());
  // The caller's release waits for the 487 to its INVITE.
  ASSERT_TRUE(WaitFor([&] { return !a.Cleared().empty(); }));
  EXPECT_EQ(OpalConnection::EndedByLocalUser, a.Cleared().front());
}

// A phone that rings for one call answers a second with 486: the second
// caller hears busy, and the refusal is no local hang-up, so the first call
// goes on ringing and can still be answered.
TEST(SIPBinding, BusyPhoneAnswersSecondCallWith486AndKeepsRinging) {
  SipPhone a, b, c;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(c.Start());
  std::string tokenA, tokenC;
  ASSERT_TRUE(a.SetUpCall("pc:*", b.URI(), tokenA));
  ASSERT_TRUE(WaitFor([&] { return b.pcss->incomingCount.load() == 1; }));
  ASSERT_TRUE(c.SetUpCall("pc:*", b.URI(), tokenC));
  ASSERT_TRUE(WaitFor([&] { return !c.Cleared().empty(); }));
  EXPECT_EQ(OpalConnection::EndedByRemoteBusy, c.Cleared().front());
  ASSERT_TRUE(WaitFor([&] { return !b.Cleared().empty(); }));
  EXPECT_EQ(OpalConnection::EndedByLocalBusy, b.Cleared().front());
  EXPECT_FALSE(HasReason(b, OpalConnection::EndedByLocalUser));
  EXPECT_EQ(1, b.pcss->incomingCount.load());
  ASSERT_TRUE(b.Answer());
  EXPECT_TRUE(WaitFor([&] { return a.established.load() == 1 && b.established.load() == 1; }));
}

// A 183 with SDP starts early media: the OPAL connection is connected before
// any final answer; the 486 that follows ends it as busy.
TEST(SIPBinding, SessionProgressWithSdpConnectsThenBusyEnds) {
  SipPhone a;
  ASSERT_TRUE(a.Start());
  stacktest::ScriptedPeer peer;
  std::mutex mutex;
  std::string invite;
  peer.SetResponder([&](stacktest::ScriptedPeer &, const stacktest::Datagram &d) {
    SIPParser::SIPMessage m = d.Message();
    if (m.IsRequest() && m.GetMethod() == "INVITE") {
      std::lock_guard lock(mutex);
      invite = d.text;
    }
  });
  std::string token;
  ASSERT_TRUE(a.SetUpCall("pc:*", "sip:carol@127.0.0.1:" + std::to_string(peer.Port()), token));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return !invite.empty();
  }));
  std::string text;
  {
    std::lock_guard lock(mutex);
    text = invite;
  }
  SIPParser::SIPMessage request(text);
  EXPECT_NE(std::string::npos, request.GetBody().find("KVX RTP Session"));
  SIPParser::SIPMessage progress;
  request.CreateResponse(progress, 183);
  SIPParser::To to;
  progress.GetTo(to);
  to.SetParameter("tag", "early1");
  progress.SetTo(to);
  progress.SetSDP(
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0 101\r\n"
      "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n");
  ASSERT_TRUE(peer.SendTo(a.port, progress.AsString()));
  ASSERT_TRUE(WaitFor([&] {
    auto c = a.SipConnection();
    return c && c->GetPhase() >= OpalConnection::ConnectedPhase;
  }));
  EXPECT_EQ(0, a.established.load());

  SIPParser::SIPMessage busy;
  request.CreateResponse(busy, 486);
  busy.SetTo(to);
  ASSERT_TRUE(peer.SendTo(a.port, busy.AsString()));
  ASSERT_TRUE(WaitFor([&] { return !a.Cleared().empty(); }));
  EXPECT_EQ(OpalConnection::EndedByRemoteBusy, a.Cleared().front());
}

// Media runs on sockets of its own: the SIP socket keeps its port and its
// send address through a call, and closing the transport that wraps it for
// the connection leaves it open for the BYE.
TEST(SIPBinding, MediaLeavesTheSipSocketAlone) {
  SipPhone a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  auto *udp = dynamic_cast<SIPTransports::SIPUDPTransport *>(a.sip->GetTransportManager().GetTransport(0));
  ASSERT_NE(nullptr, udp);
  plat::UdpSocket *socket = udp->GetSocketForDestination(plat::Address::Loopback(), b.port);
  ASSERT_NE(nullptr, socket);
  plat::Address before, after;
  std::uint16_t beforePort = 0, afterPort = 0;
  socket->GetSendAddress(before, beforePort);

  std::string token;
  Connect(a, b, token);
  auto connection = a.SipConnection();
  ASSERT_TRUE(connection);
  auto *rtp = dynamic_cast<RTP_UDP *>(connection->GetSession(OpalMediaFormat::DefaultAudioSessionID));
  ASSERT_NE(nullptr, rtp);
  EXPECT_NE(a.port, rtp->GetLocalDataPort());
  EXPECT_EQ(a.port, socket->GetPort());
  socket->GetSendAddress(after, afterPort);
  EXPECT_EQ(before.AsString(), after.AsString());
  EXPECT_EQ(beforePort, afterPort);

  OpalTransport *transport = connection->GetTransport();
  ASSERT_NE(nullptr, transport);
  EXPECT_EQ(socket, transport->GetSocket());
  EXPECT_TRUE(transport->Close());
  EXPECT_TRUE(socket->IsOpen());
  connection.reset();
  ASSERT_TRUE(a.ClearCallSynchronous(token));
  ASSERT_TRUE(WaitFor([&] { return !b.Cleared().empty(); }));
  EXPECT_EQ(OpalConnection::EndedByRemoteUser, b.Cleared().front());
}

// A REGISTER from elsewhere is refused, and the refusal is no outcome of
// this phone's own registration.
TEST(SIPBinding, RegisterFromElsewhereIsRefusedAndNotReported) {
  SipPhone a;
  ASSERT_TRUE(a.Start());
  stacktest::ScriptedPeer peer;
  const std::string request = stacktest::Request("REGISTER", "sip:127.0.0.1:" + std::to_string(a.port), peer.Port(),
                                                 "z9hG4bK-hostile1", "hostile-register-1", 1,
                                                 "Contact: <sip:mallory@127.0.0.1:" + std::to_string(peer.Port()) +
                                                     ">\r\nExpires: 60\r\n");
  ASSERT_TRUE(peer.SendTo(a.port, request));
  ASSERT_TRUE(WaitFor([&] {
    return !peer.Matching([](SIPParser::SIPMessage &m) { return !m.IsRequest() && m.GetStatusCode() == 403; })
                .empty();
  }));
  EXPECT_TRUE(a.sip->Outcomes().empty());
  EXPECT_FALSE(a.sip->IsRegistered());
}

// Starting SIP offers the manager's formats in its order, and the profile's
// names become the manager's defaults.
TEST(SIPBinding, StartTakesFormatsAndNamesFromTheManager) {
  SipPhone a;
  ASSERT_TRUE(a.Start());
  std::vector<std::string> offered;
  for (const SDP::SDPMediaFmt &f : a.sip->GetUserAgentProfile().GetMedia().GetMediaFormats())
    offered.push_back(f.GetEncodingName());
  EXPECT_EQ((std::vector<std::string>{"PCMU", "PCMA"}), offered);
  EXPECT_EQ("alice", a.GetDefaultUserName());
  EXPECT_EQ("Alice", a.GetDefaultDisplayName());
}

TEST(SIPBinding, MakeConnectionTakesOnlySipParties) {
  SipPhone a;
  auto call = a.CreateCall();
  EXPECT_FALSE(a.sip->MakeConnection(*call, "pc:*"));
  EXPECT_FALSE(a.sip->SendUnregister());
}

TEST(SIPBinding, ReleaseReasons) {
  using C = UACORE::CallEvent;
  using O = OpalConnection;
  const struct {
    C kind;
    std::uint16_t status;
    O::CallEndReason reason;
  } cases[] = {
      {C::Invite3xx, 302, O::EndedByCallForwarded},   {C::Invite4xx, 401, O::EndedBySecurityDenial},
      {C::Invite4xx, 407, O::EndedBySecurityDenial},  {C::Invite4xx, 404, O::EndedByNoUser},
      {C::Invite4xx, 408, O::EndedByUnreachable},     {C::Invite4xx, 415, O::EndedByCapabilityExchange},
      {C::Invite4xx, 486, O::EndedByRemoteBusy},      {C::Invite4xx, 487, O::EndedByCallerAbort},
      {C::Invite4xx, 480, O::EndedByNoAccept},        {C::ByeSent, 0, O::EndedByLocalUser},
      {C::CancelSent, 0, O::EndedByLocalUser},        {C::Answer4xxSent, 0, O::EndedByLocalUser},
      {C::ByeReceived, 0, O::EndedByRemoteUser},      {C::CancelReceived, 0, O::EndedByRemoteUser},
      {C::Invite5xx, 503, O::EndedByTemporaryFailure}, {C::None, 0, O::EndedByTemporaryFailure},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.reason, OPAL::OpalKVXEndPoint::ReleaseReason(c.kind, c.status)) << c.kind << " " << c.status;
}

TEST(SIPBinding, RegistrationWithKamailioIsReported) {
  if (!testsupport::Kamailio::IsInstalled()) GTEST_SKIP() << "kamailio is not installed";
  testsupport::Kamailio kamailio;
  ASSERT_TRUE(kamailio.Start()) << kamailio.Log();
  SipPhone a;
  ASSERT_TRUE(a.Start());
  a.sip->SetRegistrationInterval(std::chrono::seconds(60));
  EXPECT_FALSE(a.sip->SendRegister("alice", "wrong", kamailio.URI(), "", true));
  EXPECT_FALSE(a.sip->IsRegistered());
  EXPECT_TRUE(a.sip->SendRegister("alice", "secret", kamailio.URI(), "", true));
  EXPECT_TRUE(a.sip->IsRegistered());
  EXPECT_EQ("REGISTER-alice@127.0.0.1", a.sip->GetRegisteredSessionId());
  const auto outcomes = a.sip->Outcomes();
  ASSERT_FALSE(outcomes.empty());
  EXPECT_EQ("accepted", outcomes.back().substr(0, 8));
  EXPECT_TRUE(a.sip->SendUnregister());
  EXPECT_TRUE(WaitFor([&] { return a.sip->IsRegistered() == false; }));
}

// A registration never answered is reported as a time-out (408), whatever
// the registrar said before.
TEST(SIPBinding, RegistrationTimeoutIsReportedAs408) {
  SipPhone a;
  ASSERT_TRUE(a.Start());
  Profiles::ProfileUA profile = a.sip->GetUserAgentProfile();
  profile.GetRegistration().SetServerURI("sip:127.0.0.1:9");
  UACORE::SessionRef reference;
  OPAL::OpalKVXRegistrar &registrar = a.sip->GetUserAgent().GetRegistrar();
  UACORE::RegisterSession *session = registrar.CreateRegisterSession(profile, "REGISTER-timeout", reference);
  ASSERT_NE(nullptr, session);
  registrar.OnRegistrationTimeout(*session);
  ASSERT_EQ(std::vector<std::string>{"rejected 408"}, a.sip->Outcomes());
  session->Destroy();
}

// A call to Debian's baresip with G.711: each side hears the other's tone.
TEST(SIPBinding, CallWithBaresipCarriesAudioBothWays) {
  if (!testsupport::Baresip::IsInstalled()) GTEST_SKIP() << "baresip is not installed (scripts/deps.sh test)";
  constexpr double BaresipToneHz = 440;
  const std::string mic = mediatest::TempPath("mic.wav");
  const std::string speaker = mediatest::TempPath("speaker.wav");
  mediatest::WriteWav(mic, mediatest::Tone(ToneHz, ToneSeconds, Rate, ToneAmplitude), Rate);
  testsupport::Baresip baresip;
  ASSERT_TRUE(baresip.Start()) << baresip.Log();
  {
    SipPhone a(mic, speaker);
    ASSERT_TRUE(a.Start());
    std::string token;
    ASSERT_TRUE(a.SetUpCall("pc:*", baresip.URI(), token));
    ASSERT_FALSE(baresip.WaitEvent("CALL_INCOMING").empty()) << baresip.Log();
    ASSERT_FALSE(baresip.Command("accept").empty());
    ASSERT_TRUE(WaitFor([&] { return a.established.load() == 1; })) << baresip.Log();
    ASSERT_FALSE(baresip.WaitEvent("CALL_ESTABLISHED").empty());
    // Talk time for baresip, whose recording is whole only after the call,
    // and at least until its tone has reached the speaker.
    std::this_thread::sleep_for(std::chrono::milliseconds(int(ToneSeconds * 1000 / 2)));
    EXPECT_TRUE(WaitFor([&] { return mediatest::HoldsSound(speaker, 500); }, 30000ms)) << baresip.Log();
    ASSERT_TRUE(a.ClearCallSynchronous(token));
    EXPECT_FALSE(baresip.WaitEvent("CALL_CLOSED").empty());
  }
  std::this_thread::sleep_for(200ms);  // baresip closes its recording after the call
  unsigned ourRate = 0, itsRate = 0;
  const std::vector<std::int16_t> weHeard = mediatest::ReadWav(speaker, &ourRate);
  const std::vector<std::int16_t> itHeard = mediatest::ReadWav(baresip.HeardPath(), &itsRate);
  std::remove(mic.c_str());
  std::remove(speaker.c_str());
  ASSERT_GT(weHeard.size(), std::size_t(Rate));
  const std::size_t ourWindow = ourRate / 2;
  const std::size_t ourFrom = mediatest::LoudestStart(weHeard, ourWindow, ourRate);
  EXPECT_NEAR(BaresipToneHz, ToneAnalysis::DominantFrequency(weHeard.data() + ourFrom, ourWindow, ourRate), 25);
  EXPECT_GT(mediatest::Rms(weHeard, ourFrom, ourWindow), 500);
  ExpectTone(itHeard, itsRate, ToneHz, ToneAmplitude);
}

}  // namespace
}  // namespace bindingtest
