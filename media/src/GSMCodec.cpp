// GSM 06.10 (160 samples in 33 bytes) and its Microsoft WAV49 packing
// (two frames, 320 samples, in 65 bytes).
#include <gsm.h>

#include <algorithm>

#include "CodecBase.h"

namespace OpalCodecs {
namespace {

// Returns a new GSM state, switched to WAV49 packing when asked; a null from gsm_create is
// returned without setting the option.
gsm CreateState(bool wav49) {
  gsm state = gsm_create();
  if (state != nullptr && wav49) {
    int one = 1;
    gsm_option(state, GSM_OPT_WAV49, &one);
  }
  return state;
}

class GSMEncoder : public FramedEncoder {
 public:
  GSMEncoder(const OpalMediaFormat &pcm, const OpalMediaFormat &coded, bool wav49)
      : FramedEncoder(pcm, coded), wav49_(wav49), state_(CreateState(wav49)) {}
  ~GSMEncoder() override { gsm_destroy(state_); }

 protected:
  std::size_t EncodeFrames(const std::int16_t *pcm, std::size_t count, std::uint8_t *out) override {
    std::size_t written = 0;
    // Each frame is coded on its own. In WAV49 one frame is two 160-sample GSM blocks, with the
    // second block starting at in+160.
    for (std::size_t i = 0; i < count; ++i) {
      // gsm_encode does not change its input, but is declared without const.
      auto *in = const_cast<gsm_signal *>(pcm + i * samplesPerFrame_);
      gsm_encode(state_, in, out + written);
      if (wav49_) {
        // The first half of a pair fills 32 bytes, the second 33.
        gsm_encode(state_, in + 160, out + written + 32);
      }
      // Advances by one coded frame, e.g. 33 bytes for plain GSM or 65 for a WAV49 pair.
      written += codedFrameSize_;
    }
    return written;
  }

 private:
  bool wav49_;
  gsm state_;
};

class GSMDecoder : public FramedDecoder {
 public:
  GSMDecoder(const OpalMediaFormat &coded, const OpalMediaFormat &pcm, bool wav49)
      : FramedDecoder(coded, pcm), wav49_(wav49), state_(CreateState(wav49)) {}
  ~GSMDecoder() override { gsm_destroy(state_); }

 protected:
  void DecodeFrames(const std::uint8_t *in, std::size_t count, std::int16_t *pcm) override {
    for (std::size_t i = 0; i < count; ++i) {
      auto *frame = const_cast<gsm_byte *>(in + i * codedFrameSize_);
      std::int16_t *out = pcm + i * samplesPerFrame_;
      // A decode error fills those 160 samples with silence, so the output keeps its full length.
      if (gsm_decode(state_, frame, out) != 0) std::fill(out, out + 160, std::int16_t{0});
      if (wav49_ && gsm_decode(state_, frame + 33, out + 160) != 0) std::fill(out + 160, out + 320, std::int16_t{0});
    }
  }

 private:
  bool wav49_;
  gsm state_;
};

}  // namespace

void RegisterGSM(std::vector<Registration> &list) {
  // false selects plain GSM 06.10 and true the WAV49 two-frame packing.
  RegisterPair<GSMEncoder, GSMDecoder>(list, OPAL_PCM16, OPAL_GSM0610, false);
  RegisterPair<GSMEncoder, GSMDecoder>(list, OPAL_PCM16, OPAL_MSGSM, true);
}

}  // namespace OpalCodecs
