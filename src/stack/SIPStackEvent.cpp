/*
 * Builds the events a SIP stack queues for its workers. Each event carries a kind, a transaction
 * id and the name of the UA core it belongs to, all set once in the base constructor. Each
 * subclass fixes its own kind constant, and the message events take the core name from the message
 * they keep. Text output goes through the virtual PrintOn, which both AsString and operator<<
 * call, so a subclass override changes all three.
 */
#include "stack/SIPStackEvent.h"

#include <sstream>

#include "../transaction/TransactionKey.h"

namespace SIP {

SIPStackEvent::SIPStackEvent(std::int32_t kind, const SIPParser::TransactionId &id, std::string uaCoreName)
    : kind_(kind), id_(id), uaCoreName_(std::move(uaCoreName)) {}

// The base form prints the numeric kind; the subclasses below print their own class name in its
// place.
void SIPStackEvent::PrintOn(std::ostream &os) const { os << "Event(" << kind_ << ") " << id_.AsString(); }

std::string SIPStackEvent::AsString() const {
  std::ostringstream os;
  PrintOn(os);
  return os.str();
}

std::ostream &operator<<(std::ostream &os, const SIPStackEvent &event) {
  event.PrintOn(os);
  return os;
}

SIPMessageArrival::SIPMessageArrival(const SIPParser::SIPMessage &message, const SIPParser::TransactionId &id)
    : SIPStackEvent(MessageArrival, id, message.GetUACoreName()), message_(message) {}

void SIPMessageArrival::PrintOn(std::ostream &os) const { os << "Event(SIPMessageArrival) " << id_.AsString(); }

// Unlike the other message events, the id is not passed in but derived from the message by
// TransactionIdOf.
SIPUnknownTransaction::SIPUnknownTransaction(const SIPParser::SIPMessage &message, std::int32_t direction)
    : SIPStackEvent(UnknownTransaction, SIPTransactions::TransactionIdOf(message), message.GetUACoreName()),
      message_(message),
      direction_(direction) {}

void SIPUnknownTransaction::PrintOn(std::ostream &os) const { os << "Event(SIPUnknownTransaction) "; }

// The core name comes in as a parameter, since a timer event has no message to take it from.
SIPTimerExpire::SIPTimerExpire(const SIPParser::TransactionId &id, const std::string &uaCoreName,
                               std::int32_t timerKind)
    : SIPStackEvent(TimerExpire, id, uaCoreName), timerKind_(timerKind) {}

void SIPTimerExpire::PrintOn(std::ostream &os) const { os << "Event(SIPTimerExpire) " << id_.AsString(); }

SIPTransportWrite::SIPTransportWrite(const SIPParser::SIPMessage &message, const SIPParser::TransactionId &id)
    : SIPStackEvent(TransportWrite, id, message.GetUACoreName()), message_(message) {}

void SIPTransportWrite::PrintOn(std::ostream &os) const { os << "Event(SIPTransportWrite) " << id_.AsString(); }

SIPTransportWriteError::SIPTransportWriteError(const SIPParser::SIPMessage &message,
                                               const SIPParser::TransactionId &id, std::int32_t code)
    : SIPStackEvent(TransportWriteError, id, message.GetUACoreName()), message_(message), code_(code) {}

void SIPTransportWriteError::PrintOn(std::ostream &os) const {
  os << "Event(SIPTransportWriteError) " << id_.AsString();
}

// The exit event has a default-constructed id and an empty core name; workers look only at its
// kind (see SIPUserAgent::WorkerMain).
SIPStackExit::SIPStackExit() : SIPStackEvent(StackExit, SIPParser::TransactionId(), std::string()) {}

void SIPStackExit::PrintOn(std::ostream &os) const { os << "Event(SIPStackExit)"; }

}  // namespace SIP
