// An SDP offer: the session lines for one address, an audio section and,
// with a video port, a video section, filled from media formats.
#pragma once

#include <cstdint>
#include <string>

#include "sdp/SDPMediaFmt.h"
#include "sdp/SDPPacket.h"

namespace SDP {

class SDPOffer : public SDPPacket {
 public:
  // No video section when videoPort is 0.
  SDPOffer(std::uint32_t sessionId, std::uint32_t version, const std::string &address, std::uint16_t audioPort,
           std::uint16_t videoPort = 0, bool ipv6 = false);
  SDPOffer(const SDPOffer &) = delete;

  // Adds the format to the section of its media kind: its payload type on
  // the "m" line and its attribute lines. False, changing nothing, for a
  // payload type outside 0-127, a media kind without a section, or a
  // payload type the section already lists (the first entry of a payload
  // type wins, so the offer never gives one payload type two meanings).
  bool AddFormat(const SDPMediaFmt &format);

 private:
  void BuildSession();

  std::uint32_t sessionId_;
  std::uint32_t version_;
  std::string address_;
  std::uint16_t audioPort_;
  std::uint16_t videoPort_;
  bool ipv6_;
  SDPMediaDesc *audio_ = nullptr;
  SDPMediaDesc *video_ = nullptr;
};

}  // namespace SDP
