// G.711 A-law and mu-law.
#include "CodecBase.h"
#include "SpanDSP.h"

namespace OpalCodecs {
namespace {

// Each 16-bit sample becomes one 8-bit code, A-law or mu-law as aLaw_ chooses.
class G711Encoder : public FramedEncoder {
 public:
  G711Encoder(const OpalMediaFormat &pcm, const OpalMediaFormat &coded, bool aLaw)
      : FramedEncoder(pcm, coded), aLaw_(aLaw) {}

 protected:
  std::size_t EncodeFrames(const std::int16_t *pcm, std::size_t count, std::uint8_t *out) override {
    // The output is exactly one byte per sample; for example, if samplesPerFrame_ is 160, 2 frames
    // write and return 320 bytes.
    std::size_t n = count * samplesPerFrame_;
    for (std::size_t i = 0; i < n; ++i) out[i] = aLaw_ ? linear_to_alaw(pcm[i]) : linear_to_ulaw(pcm[i]);
    return n;
  }

 private:
  bool aLaw_;
};

class G711Decoder : public FramedDecoder {
 public:
  G711Decoder(const OpalMediaFormat &coded, const OpalMediaFormat &pcm, bool aLaw)
      : FramedDecoder(coded, pcm), aLaw_(aLaw) {}

 protected:
  void DecodeFrames(const std::uint8_t *in, std::size_t count, std::int16_t *pcm) override {
    std::size_t n = count * samplesPerFrame_;
    // Decoding is one byte to one sample, so in must hold count*samplesPerFrame_ bytes.
    for (std::size_t i = 0; i < n; ++i) pcm[i] = aLaw_ ? alaw_to_linear(in[i]) : ulaw_to_linear(in[i]);
  }

 private:
  bool aLaw_;
};

}  // namespace

void RegisterG711(std::vector<Registration> &list) {
  // false goes with the mu-law format here and true with A-law below, matching the constructors'
  // aLaw flag.
  RegisterPair<G711Encoder, G711Decoder>(list, OPAL_PCM16, OPAL_G711_ULAW_64K, false);
  RegisterPair<G711Encoder, G711Decoder>(list, OPAL_PCM16, OPAL_G711_ALAW_64K, true);
}

}  // namespace OpalCodecs
