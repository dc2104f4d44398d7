// Shared pieces of the codec transcoders: frame-by-frame encoders and
// decoders over 16-bit PCM, and the registration of each codec family.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "media/OpalTranscoder.h"

namespace OpalCodecs {

// Encoder from raw PCM: collects PCM and codes each whole frame.
class FramedEncoder : public OpalTranscoder {
 public:
  FramedEncoder(const OpalMediaFormat &pcm, const OpalMediaFormat &coded);
  bool Convert(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &output) override;

 protected:
  // Codes frames (GetFrameTime() samples each, count >= 1) into out, which
  // has room for count * GetFrameSize() bytes; returns the bytes written.
  virtual std::size_t EncodeFrames(const std::int16_t *pcm, std::size_t count, std::uint8_t *out) = 0;

  unsigned samplesPerFrame_;
  std::size_t codedFrameSize_;

 private:
  std::vector<std::int16_t> pending_;
};

// Decoder to raw PCM: decodes whole coded frames. At 8000 Hz a lost packet
// is concealed by repeating the last pitch period, fading (spandsp's packet
// loss concealment), unless the codec conceals by itself.
class FramedDecoder : public OpalTranscoder {
 public:
  FramedDecoder(const OpalMediaFormat &coded, const OpalMediaFormat &pcm);
  ~FramedDecoder() override;
  bool Convert(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &output) override;
  bool ConvertLost(std::vector<std::uint8_t> &output) override;

 protected:
  // Decodes count frames from in into pcm (count * GetFrameTime() samples).
  virtual void DecodeFrames(const std::uint8_t *in, std::size_t count, std::int16_t *pcm) = 0;
  // Fills one frame of PCM for a lost frame.
  virtual void ConcealFrame(std::int16_t *pcm);

  unsigned samplesPerFrame_;
  std::size_t codedFrameSize_;

 private:
  // Appends the samples to output as bytes.
  static void AppendPCM(const std::vector<std::int16_t> &pcm, std::vector<std::uint8_t> &output);

  void *plc_ = nullptr;  // spandsp's plc_state_t, at 8000 Hz only
  std::vector<std::int16_t> pcm_;  // decoded samples, reused for every packet
};

using Factory = std::function<std::unique_ptr<OpalTranscoder>()>;
struct Registration {
  std::string source;
  std::string destination;
  Factory factory;
};

// Each codec family appends its encoder and decoder.
void RegisterG711(std::vector<Registration> &list);
void RegisterG726(std::vector<Registration> &list);
void RegisterLPC10(std::vector<Registration> &list);
void RegisterIMAADPCM(std::vector<Registration> &list);
void RegisterGSM(std::vector<Registration> &list);
void RegisterSpeex(std::vector<Registration> &list);

// Adds an encoder (pcm -> coded) and a decoder (coded -> pcm) built by the
// given functions from the format names.
template <class Enc, class Dec, class... Args>
void RegisterPair(std::vector<Registration> &list, const char *pcm, const char *coded, Args... args) {
  list.push_back({pcm, coded, [=] { return std::unique_ptr<OpalTranscoder>(new Enc(pcm, coded, args...)); }});
  list.push_back({coded, pcm, [=] { return std::unique_ptr<OpalTranscoder>(new Dec(coded, pcm, args...)); }});
}

}  // namespace OpalCodecs
