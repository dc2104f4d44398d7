/*
 * Looks up and builds codec converters between media formats from one fixed registration list,
 * which each codec's register function fills once on first use. Create, HasTranscoder and the
 * route helpers all search that list by exact source and destination pair. FramedEncoder and
 * FramedDecoder are shared bases for frame-based codecs. The encoder buffers PCM until whole
 * frames exist and hands them to EncodeFrames. The decoder splits payloads into whole coded frames
 * for DecodeFrames and uses spandsp packet loss concealment when the PCM side runs at 8 kHz.
 */
#include "media/OpalTranscoder.h"

#include <algorithm>
#include <cstring>

#include "CodecBase.h"
#include "SpanDSP.h"
#include "platform/Trace.h"

namespace {

using OpalCodecs::Registration;

const std::vector<Registration> &Registry() {
  // Built on the first call under the language's thread-safe static initialisation and never
  // changed afterwards, so pointers returned into it stay valid.
  static const std::vector<Registration> registry = [] {
    std::vector<Registration> list;
    OpalCodecs::RegisterG711(list);
    OpalCodecs::RegisterG726(list);
    OpalCodecs::RegisterGSM(list);
    OpalCodecs::RegisterLPC10(list);
    OpalCodecs::RegisterIMAADPCM(list);
    OpalCodecs::RegisterSpeex(list);
    return list;
  }();
  return registry;
}

// Linear search in registration order; the first entry matching both formats wins.
const Registration *Find(const OpalMediaFormat &src, const OpalMediaFormat &dst) {
  for (const auto &r : Registry())
    if (src == r.source && dst == r.destination) return &r;
  return nullptr;
}

}  // namespace

OpalTranscoder::OpalTranscoder(const OpalMediaFormat &inputFormat, const OpalMediaFormat &outputFormat)
    : inputFormat_(inputFormat), outputFormat_(outputFormat) {}

bool OpalTranscoder::ConvertLost(std::vector<std::uint8_t> &) { return false; }

std::size_t OpalTranscoder::GetOptimalDataFrameSize(bool input) const {
  // The coded side sets the packet: its frames per packet, in frames of
  // either side (both sides count the same samples per frame).
  const OpalMediaFormat &coded = inputFormat_.IsRawPCM() ? outputFormat_ : inputFormat_;
  // With 2 frames per packet and 320-byte PCM frames on the input side, this gives 640.
  std::size_t frames = coded.GetTxFramesPerPacket();
  return frames * (input ? inputFrameSize_ : outputFrameSize_);
}

std::unique_ptr<OpalTranscoder> OpalTranscoder::Create(const OpalMediaFormat &srcFormat,
                                                       const OpalMediaFormat &dstFormat) {
  const Registration *r = Find(srcFormat, dstFormat);
  if (r == nullptr) {
    PLAT_TRACE(2, "Opal\tNo transcoder from " + srcFormat.GetName() + " to " + dstFormat.GetName());
    return nullptr;
  }
  // Each call builds a fresh transcoder that the caller owns.
  return r->factory();
}

bool OpalTranscoder::HasTranscoder(const OpalMediaFormat &srcFormat, const OpalMediaFormat &dstFormat) {
  return Find(srcFormat, dstFormat) != nullptr;
}

// Finds a two-step route src -> X -> dst, taking X from the first registration out of srcFormat
// that has an onward step. intermediateFormat is left unchanged when no route exists.
bool OpalTranscoder::FindIntermediateFormat(const OpalMediaFormat &srcFormat, const OpalMediaFormat &dstFormat,
                                            OpalMediaFormat &intermediateFormat) {
  for (const auto &first : Registry()) {
    if (!(srcFormat == first.source)) continue;
    if (Find(first.destination, dstFormat) != nullptr) {
      intermediateFormat = OpalMediaFormat(first.destination);
      return true;
    }
  }
  return false;
}

// Adds every format reachable by one registered conversion in either direction from any listed
// format; the input formats remain in the result.
OpalMediaFormatList OpalTranscoder::GetPossibleFormats(const OpalMediaFormatList &formats) {
  OpalMediaFormatList result = formats;
  for (const auto &r : Registry()) {
    for (const auto &f : formats) {
      if (f == r.source) result += OpalMediaFormat(r.destination);
      if (f == r.destination) result += OpalMediaFormat(r.source);
    }
  }
  return result;
}

std::vector<std::pair<OpalMediaFormat, OpalMediaFormat>> OpalTranscoder::GetRegisteredPairs() {
  std::vector<std::pair<OpalMediaFormat, OpalMediaFormat>> pairs;
  for (const auto &r : Registry()) pairs.emplace_back(OpalMediaFormat(r.source), OpalMediaFormat(r.destination));
  return pairs;
}

// ---------------------------------------------------------------------------

namespace OpalCodecs {

FramedEncoder::FramedEncoder(const OpalMediaFormat &pcm, const OpalMediaFormat &coded)
    : OpalTranscoder(pcm, coded), samplesPerFrame_(coded.GetFrameTime()), codedFrameSize_(coded.GetFrameSize()) {
  // Input frames are samplesPerFrame_ 16-bit samples; output frames are the coded frame size.
  SetFrameSizes(samplesPerFrame_ * sizeof(std::int16_t), codedFrameSize_);
}

// Samples carry over between calls in pending_ until a whole frame is there. With 160 samples per
// frame, 400 bytes in are 200 samples, so one frame is encoded and 40 samples wait for the next
// call. Returns false when the frame time is zero.
bool FramedEncoder::Convert(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &output) {
  if (samplesPerFrame_ == 0) return false;
  std::size_t samples = input.size() / sizeof(std::int16_t);
  std::size_t old = pending_.size();
  pending_.resize(old + samples);
  std::memcpy(pending_.data() + old, input.data(), samples * sizeof(std::int16_t));
  std::size_t frames = pending_.size() / samplesPerFrame_;
  if (frames > 0) {
    std::size_t start = output.size();
    output.resize(start + frames * codedFrameSize_);
    std::size_t written = EncodeFrames(pending_.data(), frames, output.data() + start);
    // EncodeFrames reports how many bytes it wrote, which may be fewer than the space reserved, so
    // the output is trimmed to that count.
    output.resize(start + written);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frames * samplesPerFrame_));
  }
  // An odd byte is not a sample: report it, the samples were coded.
  return input.size() % sizeof(std::int16_t) == 0;
}

FramedDecoder::FramedDecoder(const OpalMediaFormat &coded, const OpalMediaFormat &pcm)
    : OpalTranscoder(coded, pcm), samplesPerFrame_(coded.GetFrameTime()), codedFrameSize_(coded.GetFrameSize()) {
  SetFrameSizes(codedFrameSize_, samplesPerFrame_ * sizeof(std::int16_t));
  // Concealment is set up only for 8000 Hz PCM; otherwise ConcealFrame fills lost frames with
  // silence.
  if (pcm.GetClockRate() == 8000) plc_ = plc_init(nullptr);
}

FramedDecoder::~FramedDecoder() {
  if (plc_ != nullptr) plc_free(static_cast<plc_state_t *>(plc_));
}

// With 33-byte frames, a 70-byte payload decodes two frames, drops the last 4 bytes and returns
// false. Decoded audio is also fed to the concealer so that it holds recent history.
bool FramedDecoder::Convert(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &output) {
  if (codedFrameSize_ == 0) return false;
  std::size_t frames = input.size() / codedFrameSize_;
  if (frames > 0) {
    pcm_.resize(frames * samplesPerFrame_);
    DecodeFrames(input.data(), frames, pcm_.data());
    if (plc_ != nullptr) plc_rx(static_cast<plc_state_t *>(plc_), pcm_.data(), static_cast<int>(pcm_.size()));
    AppendPCM(pcm_, output);
  }
  if (input.size() % codedFrameSize_ != 0) {
    PLAT_TRACE(4, "Opal\t" + GetInputFormat().GetName() + " payload of " + std::to_string(input.size()) +
                      " bytes is not whole frames; tail dropped");
    return false;
  }
  return true;
}

bool FramedDecoder::ConvertLost(std::vector<std::uint8_t> &output) {
  // Conceals one packet's worth of frames, and at least one frame even when the format reports
  // zero frames per packet.
  unsigned frames = std::max(1u, GetInputFormat().GetTxFramesPerPacket());
  pcm_.resize(static_cast<std::size_t>(frames) * samplesPerFrame_);
  for (unsigned i = 0; i < frames; ++i) ConcealFrame(pcm_.data() + static_cast<std::size_t>(i) * samplesPerFrame_);
  AppendPCM(pcm_, output);
  return true;
}

// Appends the samples' bytes in host byte order.
void FramedDecoder::AppendPCM(const std::vector<std::int16_t> &pcm, std::vector<std::uint8_t> &output) {
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(pcm.data());
  output.insert(output.end(), bytes, bytes + pcm.size() * sizeof(std::int16_t));
}

void FramedDecoder::ConcealFrame(std::int16_t *pcm) {
  if (plc_ == nullptr) {
    std::fill(pcm, pcm + samplesPerFrame_, std::int16_t{0});
    return;
  }
  auto *plc = static_cast<plc_state_t *>(plc_);
  if (plc->missing_samples == 0 && plc->buf_ptr != 0) {
    // At the start of a loss spandsp rotates its history ring with a memcpy
    // whose ranges overlap unless the ring starts at 0. Handing it its own
    // history again, oldest first, leaves the same history starting at 0.
    std::int16_t history[PLC_HISTORY_LEN];
    const int tail = PLC_HISTORY_LEN - plc->buf_ptr;
    std::copy_n(plc->history + plc->buf_ptr, tail, history);
    std::copy_n(plc->history, plc->buf_ptr, history + tail);
    plc_rx(plc, history, PLC_HISTORY_LEN);
  }
  plc_fillin(plc, pcm, static_cast<int>(samplesPerFrame_));
}

}  // namespace OpalCodecs
