// One media section of an SDP body: its "m" line, an optional "c" line and
// its attribute lines, with what a far end's section says read from them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "sdp/SDPDirection.h"
#include "sdp/SDPHeader.h"
#include "sdp/SDPMediaFmt.h"

namespace SDP {

class SDPMediaDesc {
 public:
  // The transport of the sections this side writes.
  static constexpr const char *RtpTransport = "RTP/AVP";

  SDPMediaDesc();
  SDPMediaDesc(const std::string &media, std::uint16_t port, const std::string &transport);
  SDPMediaDesc(const SDPMediaDesc &other);
  SDPMediaDesc &operator=(const SDPMediaDesc &) = delete;
  virtual ~SDPMediaDesc() = default;

  // Replaces the "m" line with a copy.
  void SetAnnouncement(const SDPMediaAnnouncement &announcement);
  SDPMediaAnnouncement &GetAnnouncement() { return *announcement_; }
  const SDPMediaAnnouncement &GetAnnouncement() const { return *announcement_; }
  // The section's own "c" line, or null when it has none (the session's
  // applies).
  void SetConnectionData(const SDPConnectionData &connection);
  const SDPConnectionData *GetConnectionData() const { return connection_.get(); }

  // Appends a copy of the line; safe from several threads.
  void AddAttribute(const SDPAttribute &attribute);
  // Appends the format's attribute lines: its rtpmap (any G729 variant
  // named "G729"), the G.729 annex B fmtp line of "G729a", "G729b" and
  // "G729ab", then its extra attributes. The "m" line is left alone.
  void AddFormat(const SDPMediaFmt &format);
  // Appends the direction's attribute line (none for Undefined).
  void SetDirection(SDPDirection direction);
  // Appends a payload type to the "m" line with its rtpmap line (map is
  // "PCMU/8000") and, when parameters are given, its fmtp line; false,
  // changing nothing, when the line lists the type already.
  bool AddRtpFormat(std::uint8_t payloadType, const std::string &map, const std::string &parameters);
  // The answer's section for a stream of the offer this side takes no part
  // in (RFC 3264 6): its media, transport and formats on port 0, with the
  // rtpmap line of each format that has a name and its fmtp line.
  static std::unique_ptr<SDPMediaDesc> Refused(const SDPMediaDesc &offered);

  // --- what the section says
  // The formats of the "m" line in its order, each with its payload type
  // and the encoding name and clock rate of its rtpmap line, else of the
  // static payload type (RFC 3551); a type neither names has no name and
  // 8000 Hz. The media kind is the section's.
  std::vector<SDPMediaFmt> GetMediaFormats() const;
  // The value of the rtpmap line of the payload type ("speex/8000"), or empty.
  std::string GetFormatMap(int payloadType) const;
  // The value of the fmtp line of the payload type ("0-15"), or empty.
  std::string GetFormatParameters(int payloadType) const;
  // The direction its attributes give (the last one), or Undefined.
  SDPDirection GetDirection() const;
  // Whether the media is audio ("audio" in any letter case).
  bool IsAudio() const;

  // The "m" line, the "c" line, then each attribute line, each ending in CRLF.
  virtual void PrintOn(std::ostream &out) const;

 private:
  // The value of the first attribute line with the name ("rtpmap") whose
  // value begins with the payload type, after it.
  std::string FormatAttribute(const char *name, int payloadType) const;

  std::unique_ptr<SDPMediaAnnouncement> announcement_;
  std::unique_ptr<SDPConnectionData> connection_;
  mutable std::recursive_mutex mutex_;
  std::vector<std::unique_ptr<SDPHeader>> attributes_;
};

std::ostream &operator<<(std::ostream &out, const SDPMediaDesc &media);

}  // namespace SDP
