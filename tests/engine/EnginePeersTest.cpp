// The softphone engine with real peers on loopback: calls with Debian's
// baresip both ways, in G.711 mu-law and in GSM, with a tone checked by
// frequency and level in both directions; and two engines with scrambled
// signalling calling each other.
#include "SoftPhoneTestSupport.h"
#include "PeerTones.h"
#include "support/Baresip.h"
#include "media/RTP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace phonetest;
using namespace std::chrono_literals;
using testsupport::Baresip;

// The engine's microphone plays the phone's tone; the far end's (baresip's
// file source, or the second engine's) the peer's.
using namespace peertones;
constexpr unsigned Rate = PhoneRate;
constexpr auto TalkTime = 2s;

// Orders the engine's codecs as the front end does with the codecs its user
// picked: these in this order, the rest masked.
void UseCodecs(Softphone &phone, const std::vector<std::string> &order) {
  std::vector<std::string> mask;
  for (const std::string &name : phone.manager->GetCodecNames())
    if (std::find(order.begin(), order.end(), name) == order.end() && name != OPAL_RFC2833) mask.push_back(name);
  phone.manager->SetMediaFormatOrder(order);
  phone.manager->SetMediaFormatMask(mask);
}

// The encoding name of the first format of the SDP's audio line: the one an
// answer settles on.
std::string FirstAudioEncoding(const std::string &sdp) {
  std::istringstream lines(sdp);
  std::string line, payload;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (payload.empty() && line.rfind("m=audio ", 0) == 0) {
      std::istringstream fields(line);
      std::string media, port, profile;
      fields >> media >> port >> profile >> payload;
    } else if (!payload.empty() && line.rfind("a=rtpmap:" + payload + " ", 0) == 0) {
      const std::string map = line.substr(line.find(' ') + 1);
      return map.substr(0, map.find('/'));
    }
  }
  // Static payload types may come without a map.
  if (payload == "0") return "PCMU";
  if (payload == "3") return "GSM";
  if (payload == "8") return "PCMA";
  return payload;
}

// The SDP answer of the engine's call: its own when it answered, the far
// end's when it called.
std::string AnswerSDP(Softphone &phone, bool engineCalled) {
  std::shared_ptr<OpalCall> call = phone.manager->GetActiveCall();
  if (!call) return std::string();
  for (std::size_t i = 0; i < call->GetConnectionCount(); ++i)
    if (auto sip = std::dynamic_pointer_cast<OPAL::OpalKVXConnection>(call->GetConnection(i)))
      return engineCalled ? sip->GetRemoteSDP()->AsString() : sip->GetLocalSDPText();
  return std::string();
}

struct PeerCase {
  std::vector<std::string> order;  // the engine's codecs
  std::string encoding;            // the one the call must use, as SDP names it
  bool engineCalls;                // else baresip calls the engine
};

void PrintTo(const PeerCase &c, std::ostream *out) {
  *out << c.encoding << (c.engineCalls ? ", the engine calls" : ", baresip calls");
}

std::string CaseName(const ::testing::TestParamInfo<PeerCase> &info) {
  return info.param.encoding + (info.param.engineCalls ? "_EngineCalls" : "_BaresipCalls");
}

class EngineWithBaresip : public ::testing::TestWithParam<PeerCase> {};

TEST_P(EngineWithBaresip, CallCarriesTonesBothWaysInTheChosenCodec) {
  if (!Baresip::IsInstalled()) GTEST_SKIP() << "baresip is not installed (scripts/deps.sh test)";
  const PeerCase &c = GetParam();
  const std::string mic = mediatest::TempPath("mic.wav");
  const std::string speaker = mediatest::TempPath("speaker.wav");
  const std::string source = mediatest::TempPath("baresip-source.wav");
  mediatest::WriteWav(mic, mediatest::Tone(PhoneHz, ToneSeconds, Rate, PhoneAmplitude), Rate);
  peertones::WriteSource(source, PeerHz, ToneSeconds, PeerAmplitude);

  Baresip baresip;
  Baresip::Options options;
  options.audioSource = "aufile," + source;
  ASSERT_TRUE(baresip.Start(options)) << baresip.Log();
  {
    Softphone engine(mic, speaker);
    ASSERT_TRUE(engine.Start());
    UseCodecs(engine, c.order);
    if (c.engineCalls) {
      engine.manager->MakeCall(baresip.URI());
      ASSERT_FALSE(baresip.WaitEvent("CALL_INCOMING").empty()) << baresip.Log();
      ASSERT_FALSE(baresip.Command("accept").empty());
    } else {
      ASSERT_FALSE(baresip.Command("dial", engine.URI("alice")).empty());
      ASSERT_TRUE(WaitFor([&] { return engine.State() == Tlx::SoftPhoneManager::Offered; })) << baresip.Log();
      engine.manager->AnswerCall();
    }
    ASSERT_TRUE(WaitFor([&] { return engine.State() == Tlx::SoftPhoneManager::Established; })) << baresip.Log();
    ASSERT_FALSE(baresip.WaitEvent("CALL_ESTABLISHED").empty()) << baresip.Log();

    EXPECT_EQ(c.encoding, FirstAudioEncoding(AnswerSDP(engine, c.engineCalls)));
    EXPECT_EQ((std::vector<std::string>{c.order.front(), c.order.front()}), SIPStreamFormats(*engine.manager));
    std::this_thread::sleep_for(TalkTime);
    EXPECT_TRUE(bindingtest::WaitForHeardSound(speaker, PeerAmplitude)) << baresip.Log();
    engine.manager->HangUp();
    EXPECT_FALSE(baresip.WaitEvent("CALL_CLOSED").empty());
    // The phone hears its own clearing once the release has run, which may
    // be after baresip has heard the BYE.
    EXPECT_TRUE(WaitFor([&] { return engine.phone.Has("cleared Nomal Disconnect"); }));
  }
  std::remove(mic.c_str());
  std::remove(source.c_str());
  peertones::ExpectTonesBothWays(baresip, PhoneHz, PhoneAmplitude, speaker, PeerHz, PeerAmplitude, Rate);
}

// The engine's order decides its offer; as the answerer it takes the first
// codec of baresip's offer (PCMU, PCMA, GSM) that it has not masked.
INSTANTIATE_TEST_SUITE_P(Codecs, EngineWithBaresip,
                         ::testing::Values(PeerCase{{OPAL_G711_ULAW_64K, OPAL_GSM0610}, "PCMU", true},
                                           PeerCase{{OPAL_G711_ULAW_64K, OPAL_GSM0610}, "PCMU", false},
                                           PeerCase{{OPAL_GSM0610, OPAL_G711_ULAW_64K}, "GSM", true},
                                           PeerCase{{OPAL_GSM0610}, "GSM", false}),
                         CaseName);

// Two engines with scrambling on: the INVITE and its answers travel
// scrambled, and the call carries a tone each way.
TEST(EnginePeers, ScrambledEnginesCarryTonesBothWays) {
  const std::string micA = mediatest::TempPath("mic-a.wav"), micB = mediatest::TempPath("mic-b.wav");
  const std::string speakerA = mediatest::TempPath("speaker-a.wav"), speakerB = mediatest::TempPath("speaker-b.wav");
  mediatest::WriteWav(micA, mediatest::Tone(PhoneHz, ToneSeconds, Rate, PhoneAmplitude), Rate);
  mediatest::WriteWav(micB, mediatest::Tone(PeerHz, ToneSeconds, Rate, PeerAmplitude), Rate);
  {
    Softphone a(micA, speakerA), b(micB, speakerB);
    a.manager->SetXORHash(true);
    b.manager->SetXORHash(true);
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    Connect(a, b);
    for (Softphone *phone : {&a, &b}) {
      std::shared_ptr<OpalCall> call = phone->manager->GetActiveCall();
      ASSERT_TRUE(call);
      bool scrambled = false, plainMedia = false;
      for (std::size_t i = 0; i < call->GetConnectionCount(); ++i)
        if (auto sip = std::dynamic_pointer_cast<OPAL::OpalKVXConnection>(call->GetConnection(i))) {
          scrambled = sip->GetCallSession() != nullptr && sip->GetCallSession()->IsScrambled();
          auto *rtp = dynamic_cast<RTP_UDP *>(sip->GetSession(OpalMediaFormat::DefaultAudioSessionID));
          plainMedia = rtp != nullptr && !rtp->IsScrambled();
        }
      EXPECT_TRUE(scrambled);
      // Media scrambles only in answer to a far end that scrambles first,
      // which neither engine does.
      EXPECT_TRUE(plainMedia);
    }
    std::this_thread::sleep_for(TalkTime);
    EXPECT_TRUE(bindingtest::WaitForHeardSound(speakerA, PeerAmplitude));
    EXPECT_TRUE(bindingtest::WaitForHeardSound(speakerB, PhoneAmplitude));
    a.manager->HangUp();
    ASSERT_TRUE(WaitFor([&] { return b.phone.Count("cleared ") == 1 && b.State() == 0; }));
  }
  std::remove(micA.c_str());
  std::remove(micB.c_str());
  {
    SCOPED_TRACE("a heard b");
    bindingtest::ExpectHeardTone(speakerA, PeerHz, PeerAmplitude, Rate);
  }
  {
    SCOPED_TRACE("b heard a");
    bindingtest::ExpectHeardTone(speakerB, PhoneHz, PhoneAmplitude, Rate);
  }
}

}  // namespace
