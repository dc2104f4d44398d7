// A whole SDP body: the session description and the media sections.
#pragma once

#include <memory>
#include <ostream>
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

  SDPSessionDesc &GetSession() { return session_; }
  const std::vector<std::unique_ptr<SDPMediaDesc>> &GetMedia() const { return media_; }

 protected:
  SDPSessionDesc session_;
  std::vector<std::unique_ptr<SDPMediaDesc>> media_;
};

std::ostream &operator<<(std::ostream &out, const SDPPacket &packet);

}  // namespace SDP
