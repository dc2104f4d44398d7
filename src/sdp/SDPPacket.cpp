#include "sdp/SDPPacket.h"

#include <sstream>

namespace SDP {

SDPPacket::SDPPacket(const SDPPacket &other) : session_(other.session_) {
  for (const auto &m : other.media_) media_.push_back(std::make_unique<SDPMediaDesc>(*m));
}

std::unique_ptr<SDPPacket> SDPPacket::Duplicate() const { return std::make_unique<SDPPacket>(*this); }

void SDPPacket::PrintOn(std::ostream &out) const {
  session_.PrintOn(out);
  for (const auto &m : media_) m->PrintOn(out);
}

std::string SDPPacket::AsString() const {
  std::ostringstream out;
  PrintOn(out);
  return out.str();
}

std::ostream &operator<<(std::ostream &out, const SDPPacket &packet) {
  packet.PrintOn(out);
  return out;
}

}  // namespace SDP
