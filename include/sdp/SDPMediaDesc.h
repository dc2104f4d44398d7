// One media section of an SDP body: its "m" line and its attribute lines.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "sdp/SDPHeader.h"
#include "sdp/SDPMediaFmt.h"

namespace SDP {

class SDPMediaDesc {
 public:
  SDPMediaDesc();
  SDPMediaDesc(const std::string &media, std::uint16_t port, const std::string &transport);
  SDPMediaDesc(const SDPMediaDesc &other);
  SDPMediaDesc &operator=(const SDPMediaDesc &) = delete;
  virtual ~SDPMediaDesc() = default;

  // Replaces the "m" line with a copy.
  void SetAnnouncement(const SDPMediaAnnouncement &announcement);
  SDPMediaAnnouncement &GetAnnouncement() { return *announcement_; }
  const SDPMediaAnnouncement &GetAnnouncement() const { return *announcement_; }

  // Appends a copy of the line; safe from several threads.
  void AddAttribute(const SDPAttribute &attribute);
  // Appends the format's attribute lines: its rtpmap (any G729 variant
  // named "G729"), the G.729 annex B fmtp line of "G729a", "G729b" and
  // "G729ab", then its extra attributes. The "m" line is left alone.
  void AddFormat(const SDPMediaFmt &format);

  // The "m" line, then each attribute line, each ending in CRLF.
  virtual void PrintOn(std::ostream &out) const;

 private:
  std::unique_ptr<SDPMediaAnnouncement> announcement_;
  mutable std::recursive_mutex mutex_;
  std::vector<std::unique_ptr<SDPHeader>> attributes_;
};

std::ostream &operator<<(std::ostream &out, const SDPMediaDesc &media);

}  // namespace SDP
