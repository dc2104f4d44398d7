// A whole SDP body: the session description and the media sections, built
// to be printed or read from a far end's text.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sdp/SDPMediaDesc.h"
#include "sdp/SDPSessionDesc.h"

namespace SDP {

class SDPPacket {
 public:
  SDPPacket() = default;
  SDPPacket(const SDPPacket &other);
  SDPPacket &operator=(const SDPPacket &) = delete;
  virtual ~SDPPacket() = default;

  virtual std::unique_ptr<SDPPacket> Duplicate() const;

  // The session lines, then each media section in order.
  virtual void PrintOn(std::ostream &out) const;
  std::string AsString() const;

  // Reads a far end's body, replacing what the packet held: false, with
  // the fault in a few words, for text without a "v" line, of more than
  // MaxLines lines or MaxMedia media sections, or with an "m" line that
  // cannot be read. Lines that are no "x=" line are passed over.
  bool Read(const std::string &text, std::string &fault);
  static constexpr std::size_t MaxLines = 1000;
  static constexpr std::size_t MaxMedia = 16;

  // Whether a body is laid out as a session description: "v" first, every
  // line a lower-case letter, "=" and a value, with "o", "c" and "m" lines
  // among them (empty lines aside).
  static bool IsWellFormed(const std::string &text);

  SDPSessionDesc &GetSession() { return session_; }
  const SDPSessionDesc &GetSession() const { return session_; }
  const std::vector<std::unique_ptr<SDPMediaDesc>> &GetMedia() const { return media_; }
  // Appends a media section; it is returned.
  SDPMediaDesc &AddMedia(std::unique_ptr<SDPMediaDesc> media);

 protected:
  SDPSessionDesc session_;
  std::vector<std::unique_ptr<SDPMediaDesc>> media_;
};

std::ostream &operator<<(std::ostream &out, const SDPPacket &packet);

}  // namespace SDP
