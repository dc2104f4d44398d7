// IMA ADPCM in the block layout of WAV files: each 256-byte block starts
// with a 4-byte header and codes 505 samples.
#include <algorithm>

#include "CodecBase.h"
#include "SpanDSP.h"

namespace OpalCodecs {
namespace {

constexpr std::uint8_t kMaxStepIndex = 88;

class IMAADPCMEncoder : public FramedEncoder {
 public:
  IMAADPCMEncoder(const OpalMediaFormat &pcm, const OpalMediaFormat &coded)
      : FramedEncoder(pcm, coded), state_(ima_adpcm_init(nullptr, IMA_ADPCM_IMA4, 0)) {}
  ~IMAADPCMEncoder() override { ima_adpcm_free(state_); }

 protected:
  std::size_t EncodeFrames(const std::int16_t *pcm, std::size_t count, std::uint8_t *out) override {
    // With a chunk size of 0 every call is one block with its own header.
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; ++i)
      written += static_cast<std::size_t>(
          ima_adpcm_encode(state_, out + written, pcm + i * samplesPerFrame_, static_cast<int>(samplesPerFrame_)));
    return written;
  }

 private:
  ima_adpcm_state_t *state_;
};

class IMAADPCMDecoder : public FramedDecoder {
 public:
  IMAADPCMDecoder(const OpalMediaFormat &coded, const OpalMediaFormat &pcm)
      : FramedDecoder(coded, pcm), state_(ima_adpcm_init(nullptr, IMA_ADPCM_IMA4, 0)) {}
  ~IMAADPCMDecoder() override { ima_adpcm_free(state_); }

 protected:
  void DecodeFrames(const std::uint8_t *in, std::size_t count, std::int16_t *pcm) override {
    block_.resize(codedFrameSize_);
    for (std::size_t i = 0; i < count; ++i) {
      std::copy_n(in + i * codedFrameSize_, codedFrameSize_, block_.begin());
      // The header's step index picks an entry of an 89-entry table: a
      // larger value from the network is clipped, never looked up.
      block_[2] = std::min<std::uint8_t>(block_[2], kMaxStepIndex);
      ima_adpcm_decode(state_, pcm + i * samplesPerFrame_, block_.data(), static_cast<int>(codedFrameSize_));
    }
  }

 private:
  ima_adpcm_state_t *state_;
  std::vector<std::uint8_t> block_;  // the block being decoded, reused
};

}  // namespace

void RegisterIMAADPCM(std::vector<Registration> &list) {
  RegisterPair<IMAADPCMEncoder, IMAADPCMDecoder>(list, OPAL_PCM16, OPAL_MSIMA_ADPCM);
}

}  // namespace OpalCodecs
