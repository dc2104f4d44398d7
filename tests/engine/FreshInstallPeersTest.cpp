// A phone of a fresh install (no settings file at all) calls and is called
// by Debian's baresip offering one codec only, PCMU or GSM, directly and
// through Kamailio; a tone is heard each way, and the call runs in the one
// codec the peer has.
#include "PeerTones.h"
#include "SoftPhoneInterfaceSupport.h"
#include "support/Baresip.h"
#include "support/Kamailio.h"
#include "support/TempDir.h"
#include "media/OpalTranscoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bindingtest::WaitFor;
using ifacetest::TestPhone;
using testsupport::Baresip;
using testsupport::Kamailio;

using namespace peertones;
constexpr unsigned Rate = PhoneRate;
constexpr auto TalkTime = 2s;

struct FreshCase {
  std::string codec;       // the only one baresip has, as SDP names it
  std::string format;      // the phone's name of it
  bool throughKamailio;    // else directly
  bool phoneCalls;         // else baresip calls the phone
};

void PrintTo(const FreshCase &c, std::ostream *out) {
  *out << c.codec << (c.throughKamailio ? " through Kamailio" : " directly")
       << (c.phoneCalls ? ", the phone calls" : ", baresip calls");
}

std::string CaseName(const ::testing::TestParamInfo<FreshCase> &info) {
  const FreshCase &c = info.param;
  return c.codec + (c.throughKamailio ? "_Kamailio" : "_Direct") + (c.phoneCalls ? "_PhoneCalls" : "_BaresipCalls");
}

class FreshInstallWithBaresip : public ::testing::TestWithParam<FreshCase> {};

TEST_P(FreshInstallWithBaresip, CallCarriesTonesBothWays) {
  if (!Baresip::IsInstalled()) GTEST_SKIP() << "baresip is not installed (scripts/deps.sh test)";
  const FreshCase &c = GetParam();
  Kamailio kamailio;
  if (c.throughKamailio) {
    if (!Kamailio::IsInstalled()) GTEST_SKIP() << "kamailio and kamcmd are not installed (scripts/deps.sh test)";
    ASSERT_TRUE(kamailio.Start()) << kamailio.Log();
  }
  TestSupport::TempDir dir("tallix-fresh");
  const std::string mic = dir.File("mic.wav"), speaker = dir.File("speaker.wav"), source = dir.File("peer.wav");
  mediatest::WriteWav(mic, mediatest::Tone(PhoneHz, ToneSeconds, Rate, PhoneAmplitude), Rate);
  peertones::WriteSource(source, PeerHz, ToneSeconds, PeerAmplitude);

  Baresip baresip;
  Baresip::Options options;
  options.audioSource = "aufile," + source;
  options.audioCodecs = c.codec;
  if (c.throughKamailio) options.registrar = "127.0.0.1:" + std::to_string(kamailio.Port());
  ASSERT_TRUE(baresip.Start(options)) << baresip.Log();
  // Its registration may be answered before the test listens to its events:
  // Kamailio's location table tells.
  if (c.throughKamailio)
    ASSERT_TRUE(WaitFor([&] { return kamailio.Control("ul.dump").find("AoR: bob") != std::string::npos; }))
        << baresip.Log();

  // The settings folder is empty: everything the phone uses is its default.
  auto phone = std::make_unique<TestPhone>(dir.File("settings"));
  phone->UseLoopback(mic, speaker);
  if (c.throughKamailio) {
    phone->SetAccountAddress("sip:alice@127.0.0.1");
    phone->SetServerAddress(kamailio.URI());
    phone->SetOutboundProxy(kamailio.URI());
    phone->SetAuthenticationUser("alice");
    phone->SetAuthenticationPassword("secret");
  }
  ASSERT_TRUE(phone->Initialise());
  ASSERT_TRUE(phone->events.Has("sip started"));
  if (c.throughKamailio) {
    ASSERT_TRUE(phone->Register());
    ASSERT_TRUE(WaitFor([&] { return phone->events.Has("registered"); })) << phone->events.Lines().back();
  }

  if (c.phoneCalls) {
    phone->MakeCall(c.throughKamailio ? "bob" : baresip.URI());
    ASSERT_FALSE(baresip.WaitEvent("CALL_INCOMING").empty()) << baresip.Log();
    ASSERT_FALSE(baresip.Command("accept").empty());
  } else {
    const std::string alice =
        c.throughKamailio ? "sip:alice@127.0.0.1:" + std::to_string(kamailio.Port()) : phone->URI("alice");
    ASSERT_FALSE(baresip.Command("dial", alice).empty());
    // The call is offered before the front end hears of it.
    ASSERT_TRUE(WaitFor([&] {
      return phone->GetCallState() == TestPhone::Offered && phone->events.Count("incoming ") > 0;
    })) << baresip.Log();
    EXPECT_EQ(1u, phone->events.Count("incoming "));
    phone->AnswerCall();
  }
  ASSERT_TRUE(WaitFor([&] { return phone->GetCallState() == TestPhone::Established; }))
      << baresip.Log() << phone->events.Lines().back();
  ASSERT_FALSE(baresip.WaitEvent("CALL_ESTABLISHED").empty()) << baresip.Log();
  EXPECT_EQ((std::vector<std::string>{c.format, c.format}), phonetest::SIPStreamFormats(*phone->GetManager()));
  std::this_thread::sleep_for(TalkTime);
  EXPECT_TRUE(bindingtest::WaitForHeardSound(speaker, PeerAmplitude)) << baresip.Log();
  phone->HangUp();
  EXPECT_FALSE(baresip.WaitEvent("CALL_CLOSED").empty());
  ASSERT_TRUE(WaitFor([&] { return phone->events.Has("cleared Nomal Disconnect"); }));
  phone.reset();
  peertones::ExpectTonesBothWays(baresip, PhoneHz, PhoneAmplitude, speaker, PeerHz, PeerAmplitude, Rate);
}

INSTANTIATE_TEST_SUITE_P(Codecs, FreshInstallWithBaresip,
                         ::testing::Values(FreshCase{"PCMU", OPAL_G711_ULAW_64K, false, true},
                                           FreshCase{"PCMU", OPAL_G711_ULAW_64K, false, false},
                                           FreshCase{"GSM", OPAL_GSM0610, false, true},
                                           FreshCase{"GSM", OPAL_GSM0610, false, false},
                                           FreshCase{"PCMU", OPAL_G711_ULAW_64K, true, true},
                                           FreshCase{"PCMU", OPAL_G711_ULAW_64K, true, false}),
                         CaseName);

// The phone's tone as a far end's GSM decoder hears it when it joins the
// call late, as one on a loaded machine does when the first packets were
// lost or dropped: at the tone's level once its start-up is over, however
// many packets it missed.
TEST(PeerTones, ToneIsHeardAtItsLevelByAGsmDecoderThatJoinsLate) {
  const OpalMediaFormat pcm(OPAL_PCM16), gsm(OPAL_GSM0610);
  const std::vector<std::int16_t> tone = mediatest::Tone(PhoneHz, 3, Rate, PhoneAmplitude);
  constexpr std::size_t FrameSamples = Rate / 50;
  auto encoder = OpalTranscoder::Create(pcm, gsm);
  ASSERT_TRUE(encoder);
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::size_t at = 0; at + FrameSamples <= tone.size(); at += FrameSamples) {
    packets.emplace_back();
    ASSERT_TRUE(encoder->Convert({reinterpret_cast<const std::uint8_t *>(tone.data() + at), FrameSamples * 2},
                                 packets.back()));
  }
  for (std::size_t missed = 0; missed <= 40; ++missed) {
    SCOPED_TRACE("missed " + std::to_string(missed) + " packets");
    auto decoder = OpalTranscoder::Create(gsm, pcm);
    ASSERT_TRUE(decoder);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = missed; i < packets.size(); ++i) ASSERT_TRUE(decoder->Convert(packets[i], bytes));
    std::vector<std::int16_t> heard(bytes.size() / 2);
    std::memcpy(heard.data(), bytes.data(), heard.size() * 2);
    // The last second and a quarter, as the calls' checks measure it.
    ASSERT_GT(heard.size(), Rate * 2u);
    const std::vector<std::int16_t> last(heard.end() - (Rate + Rate / 4), heard.end());
    bindingtest::ExpectTone(last, Rate, PhoneHz, PhoneAmplitude);
  }
}

}  // namespace
