/*
 * Holds a transport event: a type code, an extra integer and the SIP message it owns, taken over
 * by move; printing shows "SIPTransportEvent(type, extra)" and leaves the message out.
 */
#include "transport/SIPTransportEvent.h"

#include "parser/SIPMessage.h"

namespace SIPTransports {

SIPTransportEvent::SIPTransportEvent(std::int32_t type, std::unique_ptr<SIPParser::SIPMessage> message,
                                     std::int32_t extra)
    : type_(type), extra_(extra), message_(std::move(message)) {}

SIPTransportEvent::~SIPTransportEvent() = default;

void SIPTransportEvent::PrintOn(std::ostream &os) const {
  os << "SIPTransportEvent(" << type_ << ", " << extra_ << ")";
}

std::ostream &operator<<(std::ostream &os, const SIPTransportEvent &e) {
  e.PrintOn(os);
  return os;
}

}  // namespace SIPTransports
