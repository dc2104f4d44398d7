// What a transport reports to the transport manager, and what the stack asks
// the manager to send: a type and an owned message.
#pragma once

#include "parser/SIPMessage.h"

#include <cstdint>
#include <memory>
#include <ostream>

namespace SIPTransports {

class SIPTransportEvent {
 public:
  enum Type : std::int32_t {
    Send = 0,              // the manager chooses the transport
    UDPWriteError = 2,
    UDPSend = 3,
    UDPWritten = 4,
    UDPReceived = 5,
    TCPWriteError = 7,
    TCPWritten = 8,
    TCPSend = 9,
    TCPReceived = 10,
    TLSWriteError = 12,
    TLSWritten = 13,
    TLSSend = 14,
    TLSReceived = 15,
  };

  SIPTransportEvent(std::int32_t type, std::unique_ptr<SIPParser::SIPMessage> message, std::int32_t extra = 0);
  ~SIPTransportEvent();
  SIPTransportEvent(const SIPTransportEvent &) = delete;
  SIPTransportEvent &operator=(const SIPTransportEvent &) = delete;

  std::int32_t GetType() const { return type_; }
  std::int32_t GetExtra() const { return extra_; }
  SIPParser::SIPMessage *GetMessage() const { return message_.get(); }
  std::unique_ptr<SIPParser::SIPMessage> ReleaseMessage() { return std::move(message_); }

  void PrintOn(std::ostream &os) const;

 private:
  std::int32_t type_;
  std::int32_t extra_;
  std::unique_ptr<SIPParser::SIPMessage> message_;
};

std::ostream &operator<<(std::ostream &os, const SIPTransportEvent &e);

}  // namespace SIPTransports
