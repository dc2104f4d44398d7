// Two phones without signalling: the RTP sessions of their net connections
// point at each other on loopback. A 1 kHz tone plays as A's microphone and
// B's speaker is recorded to a WAV file, which must carry the tone at about
// the level it was sent, for every codec, plain, scrambled, and through a
// relay that drops and reorders packets.
#include "MediaTestSupport.h"

#include "media/OpalTranscoder.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <regex>

using namespace mediatest;

namespace {

constexpr double ToneAmplitude = 8000;

// What each codec can be held to: the tone it carries (the lowest Speex rate
// cannot follow a pure 1 kHz sine) and the level range in dB against the
// level sent. A vocoder (LPC-10) keeps the pitch but not the level.
struct Expectation {
  double frequency = 1000;
  double minGainDb = -6;
  double maxGainDb = 3;
};

Expectation ExpectationFor(const std::string &codec) {
  if (codec == OPAL_LPC10) return {1000, -20, 6};
  if (codec == OPAL_SPEEX_NB_5K95) return {500, -8, 3};
  return {};
}
constexpr double ToneSeconds = 1.2;

struct CallResult {
  std::vector<std::int16_t> samples;
  unsigned rate = 0;
  bool aScrambled = false, bScrambled = false;
  std::uint32_t bReceived = 0;
  std::uint64_t bIgnored = 0;
  unsigned dropped = 0, swapped = 0;
};

std::vector<std::string> TransportableCodecs() {
  std::vector<std::string> names;
  for (auto &[src, dst] : OpalTranscoder::GetRegisteredPairs()) {
    if (!src.IsRawPCM() || !dst.IsTransportable()) continue;
    if (!OpalTranscoder::HasTranscoder(dst, src)) continue;
    if (std::find(names.begin(), names.end(), dst.GetName()) == names.end()) names.push_back(dst.GetName());
  }
  return names;
}

// Digits with durations that A's PC side sends while the tone plays.
using Digits = std::vector<std::pair<char, unsigned>>;
// Runs while the tone plays, on the test's thread, with A's and B's net connections.
using DuringTone = std::function<void(NetConnection &a, NetConnection &b)>;

CallResult RunCall(const OpalMediaFormat &format, bool useRelay, Relay::Options relayOptions,
                   const Digits &digits = {}, Digits *received = nullptr, const DuringTone &duringTone = {}) {
  CallResult result;
  const unsigned rate = format.GetClockRate() == 16000 ? 16000 : 8000;
  const std::string mic = TempPath("mic.wav");
  const std::string speaker = TempPath("speaker.wav");
  WriteWav(mic, Tone(ExpectationFor(format.GetName()).frequency, ToneSeconds, rate, ToneAmplitude), rate);
  {
    Phone a(format, mic, plat::PSoundChannel::NullAudioDevice);
    Phone b(format, plat::PSoundChannel::NullAudioDevice, speaker);

    auto connB = b.net->Incoming();
    EXPECT_TRUE(connB);
    if (!connB) return result;
    EXPECT_EQ(1, b.pcss->incomingCount.load());

    std::string tokenA;
    EXPECT_TRUE(a.SetUpCall("pc:*", "net:B", tokenA));
    auto connA = a.net->Last();
    EXPECT_TRUE(connA);
    if (!connA) return result;

    std::unique_ptr<Relay> relay;
    std::uint16_t target = connB->Rtp().GetLocalDataPort();
    if (useRelay) {
      relay = std::make_unique<Relay>(connA->Rtp().GetLocalDataPort(), target, relayOptions);
      target = relay->GetPort();
    }
    EXPECT_TRUE(connA->Rtp().SetRemoteSocketInfo(plat::Address::Loopback(), target, true));

    // B answers; A hears that the far end answered.
    std::string incoming;
    {
      std::lock_guard<std::mutex> lock(b.pcss->mutex);
      incoming = b.pcss->incomingToken;
    }
    EXPECT_TRUE(b.pcss->AcceptIncomingConnection(incoming));
    connA->SetConnected();
    EXPECT_TRUE(WaitUntil([&] { return a.established == 1 && b.established == 1; }, std::chrono::seconds(2)));

    const auto started = std::chrono::steady_clock::now();
    if (duringTone) duringTone(*connA, *connB);
    if (!digits.empty()) {
      // As the softphone does: the tone is user input of the PC-sound
      // connection, which the call hands to the net connection as RFC 2833.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      auto call = a.FindCallWithLock(tokenA);
      EXPECT_TRUE(call);
      auto pc = call ? call->GetConnection(0) : nullptr;
      for (auto &[tone, duration] : digits) {
        if (pc) pc->OnUserInputTone(tone, duration);
        std::this_thread::sleep_for(std::chrono::milliseconds(duration + 100));
      }
      EXPECT_TRUE(b.WaitForTones(digits.size(), std::chrono::seconds(2)));
      if (received) {
        std::lock_guard<std::mutex> lock(b.mutex);
        *received = b.tones;
      }
    }
    std::this_thread::sleep_until(started + std::chrono::milliseconds(int(ToneSeconds * 1000) + 300));

    result.aScrambled = connA->Rtp().IsScrambled();
    result.bScrambled = connB->Rtp().IsScrambled();
    result.bReceived = connB->Rtp().GetPacketsReceived();
    result.bIgnored = connB->Rtp().GetDatagramsIgnored();
    if (relay) {
      result.dropped = relay->Dropped();
      result.swapped = relay->Swapped();
    }
    const std::string tokenB = connB->GetCall().GetToken();
    connA.reset();
    connB.reset();
    EXPECT_TRUE(a.ClearCallSynchronous(tokenA));
    EXPECT_TRUE(b.ClearCallSynchronous(tokenB));
  }
  result.samples = ReadWav(speaker, &result.rate);
  std::remove(mic.c_str());
  if (!std::getenv("TALLIX_KEEP_WAV")) std::remove(speaker.c_str());
  else std::printf("kept %s\n", speaker.c_str());
  return result;
}

// lossDb: how much lower the level may be where packets were lost and concealed.
void ExpectTone(const CallResult &r, const std::string &codec, double lossDb = 0) {
  ASSERT_GT(r.rate, 0u) << codec;
  const Expectation expected = ExpectationFor(codec);
  const std::size_t window = r.rate / 5;  // 200 ms
  ASSERT_GT(r.samples.size(), window * 3) << codec << ": recording too short";
  // The middle of the tone, past the codecs' start-up: from 300 ms after it
  // starts in the recording.
  std::size_t start = 0;
  while (start < r.samples.size() && std::abs(r.samples[start]) < 500) ++start;
  const std::size_t from = start + r.rate * 3 / 10;
  ASSERT_LT(from + window, r.samples.size()) << codec << ": no tone in the recording";
  const double frequency = DominantFrequency(r.samples, from, window, r.rate);
  const double gainDb = 20 * std::log10(Rms(r.samples, from, window) / (ToneAmplitude / std::sqrt(2.0)));
  SCOPED_TRACE(codec + ": " + std::to_string(frequency) + " Hz, gain " + std::to_string(gainDb) + " dB, " +
               std::to_string(r.samples.size()) + " samples at " + std::to_string(r.rate) + " Hz, " +
               std::to_string(r.bReceived) + " packets received");
  EXPECT_NEAR(expected.frequency, frequency, 50);
  EXPECT_GE(gainDb, expected.minGainDb - lossDb);
  EXPECT_LE(gainDb, expected.maxGainDb);
}

class EndToEnd : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { InstallScrambler(); }
};

TEST_P(EndToEnd, ToneArrivesPlain) {
  const CallResult r = RunCall(OpalMediaFormat(GetParam()), false, {});
  ExpectTone(r, GetParam());
  EXPECT_FALSE(r.aScrambled);
  EXPECT_FALSE(r.bScrambled);
}

TEST_P(EndToEnd, ToneArrivesScrambled) {
  // The relay scrambles A's first packets; B switches and answers
  // scrambled, which switches A in turn.
  Relay::Options options;
  options.scrambleToB = true;
  const CallResult r = RunCall(OpalMediaFormat(GetParam()), true, options);
  ExpectTone(r, GetParam());
  EXPECT_TRUE(r.bScrambled);
  EXPECT_TRUE(r.aScrambled);
}

TEST_P(EndToEnd, JitterBufferHidesReorderingAndLoss) {
  Relay::Options options;
  options.dropEvery = 17;
  options.swapEvery = 5;
  const CallResult r = RunCall(OpalMediaFormat(GetParam()), true, options);
  EXPECT_GT(r.swapped, 3u);
  EXPECT_GE(r.dropped, 1u);
  ExpectTone(r, GetParam(), 4);
}

TEST(EndToEndEvents, TelephoneEventsArriveWithDurations) {
  InstallScrambler();
  const Digits sent{{'1', 100}, {'#', 180}, {'7', 250}};
  Digits received;
  RunCall(OpalMediaFormat(OPAL_GSM0610), false, {}, sent, &received);
  ASSERT_EQ(sent.size(), received.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].first, received[i].first);
    // Events go in whole packets of 20 ms.
    EXPECT_NEAR(double(sent[i].second), double(received[i].second), 20) << sent[i].first;
  }
}

// A flood of junk at B's open RTP ports while the tone plays: datagrams that
// are not RTP or RTCP, RTP headers of strangers' sync sources, and the same
// from another host. B drops them all, the tone still arrives and B stays
// plain (junk that happens to de-scramble into some header does not switch
// it), and the trace ("opal.log") gets a line or two with their count
// instead of a line each.
TEST(EndToEndJunk, AFloodOfJunkAtTheRtpPortsIsCountedAndTheToneStillArrives) {
  InstallScrambler();
  constexpr int Datagrams = 20000;
  const std::string trace = TempPath("opal.log");
  const unsigned level = plat::Trace::GetLevel();
  plat::Trace::SetLevel(3);  // as the softphone runs it
  ASSERT_TRUE(plat::Trace::Open(trace));
  int sent = 0;
  const auto flood = [&](NetConnection &, NetConnection &b) {
    // Once B takes A's packets, so that it follows A's source.
    ASSERT_TRUE(WaitUntil([&] { return b.Rtp().GetPacketsReceived() >= 5; }, std::chrono::seconds(10)));
    plat::UdpSocket near, other;
    ASSERT_TRUE(near.Listen(plat::Address::Loopback(), 0));
    const bool haveOther = other.Listen(plat::Address(127, 0, 0, 2), 0);
    std::mt19937 random(11);
    std::vector<std::uint8_t> junk;
    for (int i = 0; i < Datagrams; ++i) {
      junk.resize(1 + random() % 200);
      for (auto &byte : junk) byte = std::uint8_t(random());
      if (i % 3 == 0 && junk.size() >= 12) junk[0] = std::uint8_t(0x80 | (junk[0] & 0x0f));  // an RTP header
      plat::UdpSocket &from = haveOther && i % 4 == 0 ? other : near;
      const std::uint16_t port = std::uint16_t(b.Rtp().GetLocalDataPort() + (i % 5 == 0 ? 1 : 0));
      if (from.WriteTo(junk.data(), junk.size(), plat::Address::Loopback(), port)) ++sent;
      // Now and then a pause, so that B's socket buffers keep most of it.
      if (i % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // B has taken some of it before the tone ends.
    EXPECT_TRUE(WaitUntil([&] { return b.Rtp().GetDatagramsIgnored() > 0; }, std::chrono::seconds(10)));
  };
  const CallResult r = RunCall(OpalMediaFormat(OPAL_G711_ULAW_64K), false, {}, {}, nullptr, flood);
  plat::Trace::Close();
  plat::Trace::SetLevel(level);

  ExpectTone(r, OPAL_G711_ULAW_64K);
  EXPECT_FALSE(r.bScrambled);
  EXPECT_FALSE(r.aScrambled);
  ASSERT_GT(r.bIgnored, 0u);
  EXPECT_LE(r.bIgnored, std::uint64_t(sent));

  // Every drop is in the trace: described in full, or in a count.
  std::ifstream in(trace);
  const std::regex counted(R"(, (\d+) more datagrams ignored \(not RTP, or not from the far end\) in \d+\.\d s$)");
  const std::regex dropped(R"(RTP(_UDP)?\tSession \d+, .*(ignored|incorrect host|control packet))");
  std::uint64_t told = 0;
  unsigned countLines = 0, described = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, counted)) {
      ++countLines;
      told += std::stoull(m[1]);
    } else if (std::regex_search(line, dropped)) {
      ++described;
    }
  }
  std::remove(trace.c_str());
  EXPECT_GE(countLines, 1u);
  EXPECT_EQ(r.bIgnored, told + described);
  // One described and a count, and a count for each ten seconds the flood took beyond.
  EXPECT_LE(countLines + described, 6u) << told << " told in " << countLines << " lines, " << described
                                        << " described";
}

INSTANTIATE_TEST_SUITE_P(Codecs, EndToEnd, ::testing::ValuesIn(TransportableCodecs()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
