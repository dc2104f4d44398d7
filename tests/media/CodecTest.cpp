/*
 * Checks the OPAL audio codecs by their effect on a sine tone, and checks the transcoder registry
 * that builds them. RoundTrip drives a PCM encoder and a matching decoder packet by packet, and
 * the tone test measures pitch, purity, gain and bit rate on the decoded result. The registry test
 * pins down which format pairs exist and which do not. The framing tests walk every codec
 * reachable from raw PCM: split input, junk payloads and lost packets. Each test creates its own
 * transcoders, so no state is shared between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ToneAnalysis.h"
#include "media/OpalTranscoder.h"

using namespace ToneAnalysis;

namespace {

struct CodecCase {
  const char *format;
  // Purity 1.0 means that all of the output's energy sits at the test frequency.
  double minPurity;  // share of the output's RMS that is the tone
  double minGainDb;  // output level relative to input
  double maxGainDb;
  double hz = 1000;  // the lowest Speex rate cannot follow a pure 1 kHz sine
};

void PrintTo(const CodecCase &c, std::ostream *os) { *os << c.format; }

OpalMediaFormat PcmFor(const OpalMediaFormat &coded) {
  // Formats clocked at 16 kHz pair with 16 kHz PCM and all others with 8 kHz PCM, so the encoder
  // input and the decoder output always run at the codec's own rate.
  return coded.GetClockRate() == 16000 ? OpalMediaFormat(OPAL_PCM16_16KHZ) : OpalMediaFormat(OPAL_PCM16);
}

// Codes a second of 1 kHz tone packet by packet and decodes it again.
std::vector<std::int16_t> RoundTrip(const OpalMediaFormat &coded, const std::vector<std::int16_t> &tone,
                                    std::size_t *codedBytes = nullptr) {
  OpalMediaFormat pcm = PcmFor(coded);
  auto enc = OpalTranscoder::Create(pcm, coded);
  auto dec = OpalTranscoder::Create(coded, pcm);
  EXPECT_TRUE(enc && dec);
  if (!enc || !dec) return {};
  // Samples per packet are the frame time in samples times the frames per packet. For example, 160
  // samples and one frame give 320 PCM bytes per Convert.
  std::size_t packetSamples = static_cast<std::size_t>(coded.GetFrameTime()) * coded.GetTxFramesPerPacket();
  std::vector<std::uint8_t> out;
  std::size_t total = 0;
  // Only whole packets are coded. A tail shorter than a packet is dropped, so the decoded output
  // can be shorter than the tone.
  for (std::size_t pos = 0; pos + packetSamples <= tone.size(); pos += packetSamples) {
    std::vector<std::uint8_t> payload;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(tone.data() + pos);
    EXPECT_TRUE(enc->Convert({bytes, packetSamples * 2}, payload));
    // Each packet must code to a fixed number of bytes: frame size times frames per packet.
    EXPECT_EQ(payload.size(), static_cast<std::size_t>(coded.GetFrameSize()) * coded.GetTxFramesPerPacket())
        << "packet at " << pos;
    total += payload.size();
    EXPECT_TRUE(dec->Convert(payload, out));
  }
  // The coded byte count lets the caller check the stream's bit rate.
  if (codedBytes) *codedBytes = total;
  return ToSamples(out);
}

class CodecToneTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecToneTest, ToneKeepsFrequencyAndLevel) {
  const CodecCase &c = GetParam();
  OpalMediaFormat coded(c.format);
  ASSERT_TRUE(coded.IsValid());
  unsigned rate = coded.GetClockRate();
  const double amplitude = 8000;
  auto tone = MakeTone(c.hz, amplitude, rate, rate * 2);  // two seconds
  std::size_t codedBytes = 0;
  auto decoded = RoundTrip(coded, tone, &codedBytes);
  // The tone test reads 1.25 s (a quarter second skipped, then one second), so at least 1.5 s must
  // come back. At 8000 Hz that is 12000 samples.
  ASSERT_GE(decoded.size(), rate * 3 / 2u);

  // Skip the codecs' start-up (a quarter second) and look at one second.
  const std::int16_t *s = decoded.data() + rate / 4;
  std::size_t n = rate;
  double rms = Rms(s, n);
  double toneAmp = Goertzel(s, n, c.hz, rate);
  // The Goertzel result is used as the tone's peak amplitude, and dividing by √2 gives its RMS. An
  // 8000-amplitude tone that comes back unchanged has an RMS of about 5657, which gives a purity
  // of 1.0.
  double purity = (toneAmp / std::sqrt(2.0)) / rms;
  // Gain is measured against the input's RMS, amplitude/√2. Output at half the input RMS gives
  // about −6.02 dB.
  double gainDb = 20 * std::log10(rms / (amplitude / std::sqrt(2.0)));
  EXPECT_NEAR(DominantFrequency(s, n, rate), c.hz, 50);
  EXPECT_GE(purity, c.minPurity) << "rms " << rms << " tone " << toneAmp;
  EXPECT_GE(gainDb, c.minGainDb);
  EXPECT_LE(gainDb, c.maxGainDb);

  // The coded stream runs at the format's bit rate (within 2 %).
  double bitRate = static_cast<double>(codedBytes) * 8 * rate / static_cast<double>(decoded.size());
  EXPECT_NEAR(bitRate, coded.GetBandwidth(), coded.GetBandwidth() * 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    AllCodecs, CodecToneTest,
    ::testing::Values(CodecCase{OPAL_G711_ULAW_64K, 0.99, -0.5, 0.5}, CodecCase{OPAL_G711_ALAW_64K, 0.99, -0.5, 0.5},
                      CodecCase{OPAL_G726_16K, 0.80, -3, 2}, CodecCase{OPAL_G726_24K, 0.95, -2, 1},
                      CodecCase{OPAL_G726_32K, 0.98, -1, 1}, CodecCase{OPAL_G726_40K, 0.99, -1, 1},
                      CodecCase{OPAL_GSM0610, 0.90, -3, 2}, CodecCase{OPAL_MSGSM, 0.90, -3, 2},
                      CodecCase{OPAL_LPC10, 0.30, -20, 6}, CodecCase{OPAL_MSIMA_ADPCM, 0.98, -1, 1},
                      CodecCase{OPAL_SPEEX_NB_5K95, 0.80, -8, 3, 500}, CodecCase{OPAL_SPEEX_NB_8K, 0.80, -6, 3},
                      CodecCase{OPAL_SPEEX_NB_11K, 0.85, -6, 3}, CodecCase{OPAL_SPEEX_NB_15K, 0.90, -6, 3},
                      CodecCase{OPAL_SPEEX_NB_18K2, 0.90, -6, 3}, CodecCase{OPAL_SPEEX_WB_20K6, 0.85, -6, 3}),
    [](const ::testing::TestParamInfo<CodecCase> &info) {
      std::string name = info.param.format;
      // The format name becomes the test's name, and gtest names may only hold letters, digits and
      // underscores.
      std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return name;
    });

// ---------------------------------------------------------------------------

std::vector<OpalMediaFormat> CodedFormats() {
  std::vector<OpalMediaFormat> out;
  for (const auto &[src, dst] : OpalTranscoder::GetRegisteredPairs())
    if (src.IsRawPCM()) out.push_back(dst);
  return out;
}

TEST(TranscoderRegistry, EveryCodecBothWaysAndNoneForILBC) {
  std::vector<std::string> expected = {OPAL_G711_ULAW_64K, OPAL_G711_ALAW_64K, OPAL_G726_16K,      OPAL_G726_24K,
                                       OPAL_G726_32K,      OPAL_G726_40K,      OPAL_GSM0610,       OPAL_MSGSM,
                                       OPAL_LPC10,         OPAL_MSIMA_ADPCM,   OPAL_SPEEX_NB_5K95, OPAL_SPEEX_NB_8K,
                                       OPAL_SPEEX_NB_11K,  OPAL_SPEEX_NB_15K,  OPAL_SPEEX_NB_18K2, OPAL_SPEEX_WB_20K6};
  for (const auto &name : expected) {
    OpalMediaFormat f(name);
    EXPECT_TRUE(OpalTranscoder::HasTranscoder(PcmFor(f), f)) << name;
    EXPECT_TRUE(OpalTranscoder::HasTranscoder(f, PcmFor(f))) << name;
  }
  // Equal counts together with the per-name checks mean the registry has no encoder beyond the
  // expected list.
  EXPECT_EQ(CodedFormats().size(), expected.size());

  // iLBC is a known format with no codec: nothing reaches it.
  EXPECT_TRUE(OpalMediaFormat(OPAL_ILBC_13K3).IsValid());
  EXPECT_FALSE(OpalTranscoder::Create(OPAL_PCM16, OPAL_ILBC_13K3));
  EXPECT_FALSE(OpalTranscoder::Create(OPAL_ILBC_15K2, OPAL_PCM16));
  // Wide band pairs with 16 kHz PCM only.
  EXPECT_FALSE(OpalTranscoder::HasTranscoder(OPAL_PCM16, OPAL_SPEEX_WB_20K6));

  OpalMediaFormatList possible = OpalTranscoder::GetPossibleFormats({OPAL_PCM16, OPAL_PCM16_16KHZ});
  // The two extra formats are the two PCM inputs themselves, and the narrow-band PCM comes first.
  EXPECT_EQ(possible.size(), expected.size() + 2);
  EXPECT_EQ(possible[0].GetName(), OPAL_PCM16);
  EXPECT_FALSE(possible.HasFormat("iLBC*"));
  EXPECT_FALSE(possible.HasFormat(OPAL_RFC2833));
  for (const auto &name : expected) EXPECT_TRUE(possible.HasFormat(name)) << name;

  OpalMediaFormat between;
  // GSM to A-law has no direct transcoder, so the route goes through 8 kHz PCM.
  EXPECT_TRUE(OpalTranscoder::FindIntermediateFormat(OPAL_GSM0610, OPAL_G711_ALAW_64K, between));
  EXPECT_EQ(between, OPAL_PCM16);
  EXPECT_FALSE(OpalTranscoder::FindIntermediateFormat(OPAL_GSM0610, OPAL_ILBC_13K3, between));
}

// PCM handed over in pieces that do not match the frames codes the same as
// PCM handed over in whole packets.
TEST(TranscoderFraming, EncoderKeepsPartFrames) {
  for (const auto &coded : CodedFormats()) {
    SCOPED_TRACE(coded.GetName());
    OpalMediaFormat pcm = PcmFor(coded);
    // The tone lasts exactly twelve frames, so the whole-buffer encoder codes twelve complete
    // frames with nothing left over.
    auto tone = ToBytes(MakeTone(1000, 6000, coded.GetClockRate(), coded.GetFrameTime() * 12));
    auto whole = OpalTranscoder::Create(pcm, coded);
    auto pieces = OpalTranscoder::Create(pcm, coded);
    std::vector<std::uint8_t> a, b;
    ASSERT_TRUE(whole->Convert(tone, a));
    // Pieces of 74 bytes (37 samples) never line up with frame edges, and the last piece is
    // shorter. Identical output shows the encoder carries part frames over between calls.
    for (std::size_t pos = 0; pos < tone.size(); pos += 74) {
      std::size_t len = std::min<std::size_t>(74, tone.size() - pos);
      ASSERT_TRUE(pieces->Convert({tone.data() + pos, len}, b));
    }
    EXPECT_EQ(a.size(), static_cast<std::size_t>(coded.GetFrameSize()) * 12);
    EXPECT_EQ(a, b);
  }
}

// Short, odd-sized and random payloads from the network never crash a
// decoder, and a payload that is not whole frames is reported.
TEST(TranscoderFraming, DecodersSurviveBadPayloads) {
  std::mt19937 rng(7);
  for (const auto &coded : CodedFormats()) {
    SCOPED_TRACE(coded.GetName());
    auto dec = OpalTranscoder::Create(coded, PcmFor(coded));
    std::vector<std::uint8_t> out;
    // An empty payload must either fail or yield no audio.
    EXPECT_FALSE(dec->Convert({}, out) && !out.empty());
    for (std::size_t len : {1u, 3u, 17u, 64u, 255u, 257u, 1400u}) {
      std::vector<std::uint8_t> junk(len);
      for (auto &b : junk) b = static_cast<std::uint8_t>(rng());
      out.clear();
      bool ok = dec->Convert(junk, out);
      // The failure is only expected for formats whose frames are longer than one byte and that
      // are not SPEEX, when the length is not a whole number of frames.
      if (coded.GetFrameSize() > 1 && len % coded.GetFrameSize() != 0 && coded.GetEncodingName() != "SPEEX") {
        EXPECT_FALSE(ok) << len;
      }
      EXPECT_EQ(out.size() % 2, 0u);
      // The bound lets each input byte decode to at most 256 output bytes (8 × 2 × 16).
      EXPECT_LE(out.size(), len * 8 * 2 * 16);  // bounded by the input
    }
  }
}

TEST(TranscoderFraming, LostPacketGivesOnePacketOfAudio) {
  for (const auto &coded : CodedFormats()) {
    SCOPED_TRACE(coded.GetName());
    OpalMediaFormat pcm = PcmFor(coded);
    auto dec = OpalTranscoder::Create(coded, pcm);
    auto enc = OpalTranscoder::Create(pcm, coded);
    std::vector<std::uint8_t> out;
    // The encoder has nothing to conceal and must refuse. The decoder must produce one packet of
    // PCM: frame time × frames per packet × 2 bytes.
    EXPECT_FALSE(enc->ConvertLost(out));
    ASSERT_TRUE(dec->ConvertLost(out));
    EXPECT_EQ(out.size(), static_cast<std::size_t>(coded.GetFrameTime()) * coded.GetTxFramesPerPacket() * 2);
    // The false argument asks for the PCM side of the decoder and the true argument for the coded
    // side.
    EXPECT_EQ(dec->GetOptimalDataFrameSize(false), out.size());
    EXPECT_EQ(dec->GetOptimalDataFrameSize(true),
              static_cast<std::size_t>(coded.GetFrameSize()) * coded.GetTxFramesPerPacket());
  }
}

// A lost packet in the middle of a tone is filled with the tone, not with
// silence (Speex conceals by itself, the others through spandsp). The loss
// comes after a varying number of packets, so that it finds the concealer's
// history at every position.
TEST(TranscoderFraming, LostPacketContinuesTheSound) {
  for (const char *name : {OPAL_SPEEX_NB_15K, OPAL_G711_ULAW_64K, OPAL_G726_32K, OPAL_GSM0610}) {
    for (std::size_t before = 3; before <= 7; ++before) {
      SCOPED_TRACE(std::string(name) + " after " + std::to_string(before) + " packets");
      OpalMediaFormat coded(name);
      auto enc = OpalTranscoder::Create(OPAL_PCM16, coded);
      auto dec = OpalTranscoder::Create(coded, OPAL_PCM16);
      // The encoder's preferred input size in bytes. Half of it is samples, so the tone holds
      // before + 1 packets.
      const std::size_t packet = enc->GetOptimalDataFrameSize(true);
      auto tone = ToBytes(MakeTone(1000, 8000, 8000, packet / 2 * (before + 1)));
      std::vector<std::uint8_t> pcm, payload;
      for (std::size_t i = 0; i < before; ++i) {
        payload.clear();
        enc->Convert({tone.data() + i * packet, packet}, payload);
        dec->Convert(payload, pcm);
      }
      std::vector<std::uint8_t> lost;
      ASSERT_TRUE(dec->ConvertLost(lost));
      auto s = ToSamples(lost);
      // The concealed packet must still carry a 1 kHz component above 2000, against the tone's
      // 8000 amplitude.
      EXPECT_GT(Goertzel(s.data(), s.size(), 1000, 8000), 2000);
      // Two losses in a row and then sound again.
      ASSERT_TRUE(dec->ConvertLost(lost));
      std::vector<std::uint8_t> after;
      payload.clear();
      enc->Convert({tone.data() + before * packet, packet}, payload);
      EXPECT_TRUE(dec->Convert(payload, after));
      // After two losses in a row, the next real packet decodes to exactly one packet of PCM.
      EXPECT_EQ(after.size(), packet);
    }
  }
}

}  // namespace
