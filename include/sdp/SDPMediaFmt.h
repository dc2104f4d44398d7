// One RTP payload format as the stack's SDP offers announce it, and the
// fixed table of the formats the stack knows.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace SDP {

class SDPMediaFmt {
 public:
  enum MediaKind { Audio = 0, Video = 1 };
  // The payload type of "no format".
  static constexpr int NoPayloadType = 128;

  SDPMediaFmt() = default;
  SDPMediaFmt(int mediaKind, int payloadType, std::string encodingName, int clockRate, int frameTime);
  virtual ~SDPMediaFmt() = default;
  SDPMediaFmt(const SDPMediaFmt &) = default;
  SDPMediaFmt &operator=(const SDPMediaFmt &) = default;

  // Same media kind, payload type and encoding name (letter case counts).
  bool IsEqual(const SDPMediaFmt &other) const;
  // "audio 0 PCMU/8000".
  virtual void PrintOn(std::ostream &out) const;
  virtual std::unique_ptr<SDPMediaFmt> Clone() const;

  // The table entry for a media-format name of the media library ("G.711-
  // uLaw-64k"), compared without letter case; the empty entry for any name
  // not known.
  static SDPMediaFmt FromFormatName(const std::string &formatName);
  // The format a static payload type stands for (RFC 3551): its encoding
  // name, clock rate and media kind; the empty entry for any other type.
  static SDPMediaFmt FromStaticPayloadType(int payloadType);

  int GetMediaKind() const { return mediaKind_; }
  int GetPayloadType() const { return payloadType_; }
  const std::string &GetEncodingName() const { return encodingName_; }
  int GetClockRate() const { return clockRate_; }
  int GetFrameTime() const { return frameTime_; }
  // Attribute lines announced after the format's own ("fmtp:97 mode=1").
  const std::vector<std::string> &GetExtraAttributes() const { return extraAttributes_; }
  void AddExtraAttribute(const std::string &attribute) { extraAttributes_.push_back(attribute); }

 private:
  int mediaKind_ = Audio;
  int payloadType_ = NoPayloadType;
  std::string encodingName_;
  int clockRate_ = 0;
  int frameTime_ = 0;
  std::vector<std::string> extraAttributes_;
};

std::ostream &operator<<(std::ostream &out, const SDPMediaFmt &format);

// The formats the stack knows, in a fixed order; the last is the empty entry.
const std::vector<SDPMediaFmt> &KnownMediaFormats();

}  // namespace SDP
