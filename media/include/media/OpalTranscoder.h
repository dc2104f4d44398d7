// Transcoders between 16-bit linear PCM and the coded formats, and the
// process-wide registry that finds them.
//
// PCM is host-order int16 samples packed in bytes. PCM-16 pairs with the
// 8000 Hz codecs, PCM-16-16kHz with Speex wide band. An encoder takes any
// amount of PCM and keeps a part frame for the next call; a decoder takes
// whole coded frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "media/OpalMediaFormat.h"

class OpalTranscoder {
 public:
  OpalTranscoder(const OpalMediaFormat &inputFormat, const OpalMediaFormat &outputFormat);
  virtual ~OpalTranscoder() = default;
  OpalTranscoder(const OpalTranscoder &) = delete;
  OpalTranscoder &operator=(const OpalTranscoder &) = delete;

  const OpalMediaFormat &GetInputFormat() const { return inputFormat_; }
  const OpalMediaFormat &GetOutputFormat() const { return outputFormat_; }

  // Converts input, appending the result to output. An encoder codes every
  // whole frame it now has and keeps the rest; a decoder decodes every whole
  // frame and answers false when bytes are left over (those are dropped).
  virtual bool Convert(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &output) = 0;

  // Decoders only: appends PCM standing in for one lost packet of the
  // format's default packet time (concealed where the codec can, else
  // silence). Encoders answer false.
  virtual bool ConvertLost(std::vector<std::uint8_t> &output);

  // Bytes of one input and one output frame.
  std::size_t GetInputFrameSize() const { return inputFrameSize_; }
  std::size_t GetOutputFrameSize() const { return outputFrameSize_; }
  // Bytes of one default packet of the input or output side.
  std::size_t GetOptimalDataFrameSize(bool input) const;

  // A new transcoder for that pair, or null when none is registered.
  static std::unique_ptr<OpalTranscoder> Create(const OpalMediaFormat &srcFormat,
                                                const OpalMediaFormat &dstFormat);
  // Whether a transcoder for the pair is registered.
  static bool HasTranscoder(const OpalMediaFormat &srcFormat, const OpalMediaFormat &dstFormat);
  // A format both formats can be transcoded to or from in one step each
  // (src -> intermediate -> dst); false when there is none.
  static bool FindIntermediateFormat(const OpalMediaFormat &srcFormat,
                                     const OpalMediaFormat &dstFormat,
                                     OpalMediaFormat &intermediateFormat);
  // The given formats followed by every format that a registered transcoder
  // (in both directions) links to one of them, in registration order.
  static OpalMediaFormatList GetPossibleFormats(const OpalMediaFormatList &formats);
  // Every registered (source, destination) pair.
  static std::vector<std::pair<OpalMediaFormat, OpalMediaFormat>> GetRegisteredPairs();

 protected:
  void SetFrameSizes(std::size_t inputFrameSize, std::size_t outputFrameSize) {
    inputFrameSize_ = inputFrameSize;
    outputFrameSize_ = outputFrameSize;
  }

 private:
  OpalMediaFormat inputFormat_;
  OpalMediaFormat outputFormat_;
  std::size_t inputFrameSize_ = 0;
  std::size_t outputFrameSize_ = 0;
};
