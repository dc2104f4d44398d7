// LPC-10: 2400 bit/s, 180-sample frames of 7 bytes.
#include "CodecBase.h"
#include "SpanDSP.h"

namespace OpalCodecs {
namespace {

// Encodes PCM to LPC-10 with a state kept across calls; each 180-sample frame becomes 7 bytes.
class LPC10Encoder : public FramedEncoder {
 public:
  LPC10Encoder(const OpalMediaFormat &pcm, const OpalMediaFormat &coded)
      : FramedEncoder(pcm, coded), state_(lpc10_encode_init(nullptr, 0)) {}
  ~LPC10Encoder() override { lpc10_encode_free(state_); }

 protected:
  std::size_t EncodeFrames(const std::int16_t *pcm, std::size_t count, std::uint8_t *out) override {
    // The whole batch goes in as one sample count; for example, 2 frames of 180 samples give 360
    // samples in and 14 bytes back.
    return static_cast<std::size_t>(lpc10_encode(state_, out, pcm, static_cast<int>(count * samplesPerFrame_)));
  }

 private:
  lpc10_encode_state_t *state_;
};

class LPC10Decoder : public FramedDecoder {
 public:
  LPC10Decoder(const OpalMediaFormat &coded, const OpalMediaFormat &pcm)
      : FramedDecoder(coded, pcm), state_(lpc10_decode_init(nullptr, 0)) {}
  ~LPC10Decoder() override { lpc10_decode_free(state_); }

 protected:
  void DecodeFrames(const std::uint8_t *in, std::size_t count, std::int16_t *pcm) override {
    // The decoder is given coded bytes (count*codedFrameSize_), not samples.
    lpc10_decode(state_, pcm, in, static_cast<int>(count * codedFrameSize_));
  }

 private:
  lpc10_decode_state_t *state_;
};

}  // namespace

void RegisterLPC10(std::vector<Registration> &list) {
  RegisterPair<LPC10Encoder, LPC10Decoder>(list, OPAL_PCM16, OPAL_LPC10);
}

}  // namespace OpalCodecs
