// G.726 at 16, 24, 32 and 40 kbit/s, code words packed as RTP carries them.
#include "CodecBase.h"
#include "SpanDSP.h"

namespace OpalCodecs {
namespace {

class G726Encoder : public FramedEncoder {
 public:
  G726Encoder(const OpalMediaFormat &pcm, const OpalMediaFormat &coded, int bitRate)
      : FramedEncoder(pcm, coded), state_(g726_init(nullptr, bitRate, G726_ENCODING_LINEAR, G726_PACKING_RIGHT)) {}
  ~G726Encoder() override { g726_free(state_); }

 protected:
  std::size_t EncodeFrames(const std::int16_t *pcm, std::size_t count, std::uint8_t *out) override {
    // g726_encode takes a sample count and returns the bytes it wrote, which become the encoded
    // size.
    return static_cast<std::size_t>(g726_encode(state_, out, pcm, static_cast<int>(count * samplesPerFrame_)));
  }

 private:
  g726_state_t *state_;
};

class G726Decoder : public FramedDecoder {
 public:
  G726Decoder(const OpalMediaFormat &coded, const OpalMediaFormat &pcm, int bitRate)
      : FramedDecoder(coded, pcm), state_(g726_init(nullptr, bitRate, G726_ENCODING_LINEAR, G726_PACKING_RIGHT)) {}
  ~G726Decoder() override { g726_free(state_); }

 protected:
  void DecodeFrames(const std::uint8_t *in, std::size_t count, std::int16_t *pcm) override {
    // The decoder is given coded bytes (count*codedFrameSize_) instead of samples. Its adaptive
    // state carries over between calls, so frames must be fed in order.
    g726_decode(state_, pcm, in, static_cast<int>(count * codedFrameSize_));
  }

 private:
  g726_state_t *state_;
};

}  // namespace

void RegisterG726(std::vector<Registration> &list) {
  // Each rate is a separate format, and the number is passed on as that codec's bit rate.
  RegisterPair<G726Encoder, G726Decoder>(list, OPAL_PCM16, OPAL_G726_16K, 16000);
  RegisterPair<G726Encoder, G726Decoder>(list, OPAL_PCM16, OPAL_G726_24K, 24000);
  RegisterPair<G726Encoder, G726Decoder>(list, OPAL_PCM16, OPAL_G726_32K, 32000);
  RegisterPair<G726Encoder, G726Decoder>(list, OPAL_PCM16, OPAL_G726_40K, 40000);
}

}  // namespace OpalCodecs
