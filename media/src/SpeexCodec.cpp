// Speex: narrow band at 5.95, 8, 11, 15 and 18.2 kbit/s (8000 Hz) and wide
// band at 20.6 kbit/s (16000 Hz). Decoding reads every frame a payload holds
// whatever its bit rate, and conceals lost packets.
#include <speex/speex.h>

#include <algorithm>

#include "CodecBase.h"
#include "platform/Trace.h"

namespace OpalCodecs {
namespace {

struct SpeexSetting {
  bool wide;
  int mode;     // narrow-band sub-mode, or wide-band quality
};

class SpeexEncoder : public FramedEncoder {
 public:
  SpeexEncoder(const OpalMediaFormat &pcm, const OpalMediaFormat &coded, SpeexSetting setting)
      : FramedEncoder(pcm, coded) {
    state_ = speex_encoder_init(setting.wide ? &speex_wb_mode : &speex_nb_mode);
    int value = setting.mode;
    speex_encoder_ctl(state_, setting.wide ? SPEEX_SET_QUALITY : SPEEX_SET_MODE, &value);
    int complexity = 3;
    speex_encoder_ctl(state_, SPEEX_SET_COMPLEXITY, &complexity);
    speex_bits_init(&bits_);
  }
  ~SpeexEncoder() override {
    speex_bits_destroy(&bits_);
    speex_encoder_destroy(state_);
  }

 protected:
  std::size_t EncodeFrames(const std::int16_t *pcm, std::size_t count, std::uint8_t *out) override {
    std::size_t written = 0;
    frame_.resize(samplesPerFrame_);
    for (std::size_t i = 0; i < count; ++i) {
      // speex_encode_int may change its input (it works in place).
      std::copy_n(pcm + i * samplesPerFrame_, samplesPerFrame_, frame_.begin());
      speex_bits_reset(&bits_);
      speex_encode_int(state_, frame_.data(), &bits_);
      int n = speex_bits_write(&bits_, reinterpret_cast<char *>(out + written), static_cast<int>(codedFrameSize_));
      written += static_cast<std::size_t>(std::max(n, 0));
    }
    return written;
  }

 private:
  void *state_;
  SpeexBits bits_;
  std::vector<spx_int16_t> frame_;  // the frame being coded, reused
};

class SpeexDecoder : public FramedDecoder {
 public:
  SpeexDecoder(const OpalMediaFormat &coded, const OpalMediaFormat &pcm, SpeexSetting setting)
      : FramedDecoder(coded, pcm) {
    state_ = speex_decoder_init(setting.wide ? &speex_wb_mode : &speex_nb_mode);
    int on = 1;
    speex_decoder_ctl(state_, SPEEX_SET_ENH, &on);
    speex_bits_init(&bits_);
  }
  ~SpeexDecoder() override {
    speex_bits_destroy(&bits_);
    speex_decoder_destroy(state_);
  }

  // A payload of whole frames of this format's size holds frames each
  // closed on a byte; any other payload is read as one bit stream of frames
  // of any bit rate of this band, until the bits run out.
  bool Convert(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &output) override {
    if (input.empty()) return false;
    if (input.size() % codedFrameSize_ == 0) {
      for (std::size_t pos = 0; pos < input.size(); pos += codedFrameSize_)
        if (!DecodeStream(input.subspan(pos, codedFrameSize_), output)) return false;
      return true;
    }
    return DecodeStream(input, output);
  }

 private:
  bool DecodeStream(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &output) {
    speex_bits_read_from(&bits_, reinterpret_cast<const char *>(input.data()), static_cast<int>(input.size()));
    frame_.resize(samplesPerFrame_);
    int frames = 0;
    // The lowest-rate frame has 43 bits; fewer left over are padding.
    while (speex_bits_remaining(&bits_) >= 43 && frames < 64) {
      int rc = speex_decode_int(state_, &bits_, frame_.data());
      if (rc == -1) break;  // terminator
      if (rc != 0) {
        PLAT_TRACE(4, "Opal\tCorrupt " + GetInputFormat().GetName() + " payload of " + std::to_string(input.size()) +
                          " bytes");
        return false;
      }
      const auto *bytes = reinterpret_cast<const std::uint8_t *>(frame_.data());
      output.insert(output.end(), bytes, bytes + frame_.size() * sizeof(spx_int16_t));
      ++frames;
    }
    return frames > 0;
  }

 protected:
  void DecodeFrames(const std::uint8_t *, std::size_t, std::int16_t *) override {}
  void ConcealFrame(std::int16_t *pcm) override { speex_decode_int(state_, nullptr, pcm); }

 private:
  void *state_;
  SpeexBits bits_;
  std::vector<spx_int16_t> frame_;  // the frame being decoded, reused
};

}  // namespace

void RegisterSpeex(std::vector<Registration> &list) {
  RegisterPair<SpeexEncoder, SpeexDecoder>(list, OPAL_PCM16, OPAL_SPEEX_NB_5K95, SpeexSetting{false, 2});
  RegisterPair<SpeexEncoder, SpeexDecoder>(list, OPAL_PCM16, OPAL_SPEEX_NB_8K, SpeexSetting{false, 3});
  RegisterPair<SpeexEncoder, SpeexDecoder>(list, OPAL_PCM16, OPAL_SPEEX_NB_11K, SpeexSetting{false, 4});
  RegisterPair<SpeexEncoder, SpeexDecoder>(list, OPAL_PCM16, OPAL_SPEEX_NB_15K, SpeexSetting{false, 5});
  RegisterPair<SpeexEncoder, SpeexDecoder>(list, OPAL_PCM16, OPAL_SPEEX_NB_18K2, SpeexSetting{false, 6});
  RegisterPair<SpeexEncoder, SpeexDecoder>(list, OPAL_PCM16_16KHZ, OPAL_SPEEX_WB_20K6, SpeexSetting{true, 6});
}

}  // namespace OpalCodecs
