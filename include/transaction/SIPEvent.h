// One queued unit of transaction work: a copy of a message, a timer expiry,
// the final event, or a write failure. A queued event holds a collected
// reference that keeps its transaction alive.
#pragma once

#include "parser/SIPMessage.h"
#include "transaction/SIPTimerEvent.h"
#include "tools/GCObject.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace SIPTransactions {

class SIPTransaction;

class SIPEvent {
 public:
  using Reference = GC::GCReference<SIPTransaction>;

  SIPEvent();
  explicit SIPEvent(const SIPParser::SIPMessage &message);
  // Takes the message over without copying it again.
  explicit SIPEvent(std::unique_ptr<SIPParser::SIPMessage> message);
  explicit SIPEvent(const SIPTimerEvent &timer);
  virtual ~SIPEvent();

  SIPEvent(const SIPEvent &) = delete;
  SIPEvent &operator=(const SIPEvent &) = delete;

  // The payload; at most one of the two is set.
  SIPParser::SIPMessage *GetMessage() const { return message_.get(); }
  const SIPTimerEvent *GetTimerEvent() const { return timer_.get(); }
  const std::string &GetText() const { return text_; }

  // The message's RETRANSMISSION mark as read where the event was made, so
  // that the transaction need not read it again; none when it was not read.
  void SetWrittenMark(std::string mark) { mark_ = std::move(mark); }
  const std::optional<std::string> &GetWrittenMark() const { return mark_; }

  void SetReference(std::unique_ptr<Reference> reference);
  Reference *GetReference() const { return reference_.get(); }

  virtual void PrintOn(std::ostream &os) const;

 protected:
  std::unique_ptr<SIPParser::SIPMessage> message_;
  std::unique_ptr<SIPTimerEvent> timer_;
  std::string text_;
  std::unique_ptr<Reference> reference_;
  std::optional<std::string> mark_;
};

// The last event of a transaction.
class SIPFinalEvent : public SIPEvent {
 public:
  SIPFinalEvent();
};

// A message of the transaction that the transport could not write.
class SIPWriteErrorEvent : public SIPEvent {
 public:
  explicit SIPWriteErrorEvent(const SIPParser::SIPMessage &message) : SIPEvent(message) {}
};

std::ostream &operator<<(std::ostream &os, const SIPEvent &event);

}  // namespace SIPTransactions
