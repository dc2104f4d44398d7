/*
 * SIPEvent carries either a message or a timer event, each held in its own unique_ptr, plus an
 * optional Reference set by SetReference. Constructors either copy the argument onto the heap or
 * take ownership of an existing message. operator<< prints an event through its PrintOn.
 */
#include "transaction/SIPEvent.h"

#include "transaction/SIPTransaction.h"

namespace SIPTransactions {

SIPEvent::SIPEvent() = default;

// Copies the message into a new heap object owned by the event.
SIPEvent::SIPEvent(const SIPParser::SIPMessage &message)
    : message_(std::make_unique<SIPParser::SIPMessage>(message)) {}

// Takes ownership of the given message without copying it.
SIPEvent::SIPEvent(std::unique_ptr<SIPParser::SIPMessage> message) : message_(std::move(message)) {}

SIPEvent::SIPEvent(const SIPTimerEvent &timer) : timer_(std::make_unique<SIPTimerEvent>(timer)) {}

SIPEvent::~SIPEvent() = default;

void SIPEvent::SetReference(std::unique_ptr<Reference> reference) { reference_ = std::move(reference); }

void SIPEvent::PrintOn(std::ostream &os) const { os << "Event( Unknown )"; }

// Only text_ is set here; the base PrintOn still prints "Event( Unknown )".
SIPFinalEvent::SIPFinalEvent() { text_ = "Event(Final)"; }

std::ostream &operator<<(std::ostream &os, const SIPEvent &event) {
  event.PrintOn(os);
  return os;
}

}  // namespace SIPTransactions
