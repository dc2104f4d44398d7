// The events the stack hands to the user agent: a message passed up by a
// transaction, a message that matched no transaction, a transaction that gave
// up on a timer, the result of a write, and the exit of a worker.
#pragma once

#include "parser/SIPMessage.h"
#include "parser/TransactionId.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace SIP {

class SIPStackEvent {
 public:
  enum Kind : std::int32_t {
    MessageArrival = 0,
    UnknownTransaction = 1,
    TimerExpire = 2,
    TransportWrite = 3,
    TransportWriteError = 5,
    StackExit = 6,
  };

  SIPStackEvent(std::int32_t kind, const SIPParser::TransactionId &id, std::string uaCoreName);
  virtual ~SIPStackEvent() = default;

  SIPStackEvent(const SIPStackEvent &) = delete;
  SIPStackEvent &operator=(const SIPStackEvent &) = delete;

  std::int32_t GetKind() const { return kind_; }
  const SIPParser::TransactionId &GetTransactionId() const { return id_; }
  const std::string &GetUACoreName() const { return uaCoreName_; }

  virtual void PrintOn(std::ostream &os) const;
  std::string AsString() const;

 protected:
  std::int32_t kind_;
  SIPParser::TransactionId id_;
  std::string uaCoreName_;
};

std::ostream &operator<<(std::ostream &os, const SIPStackEvent &event);

// A transaction passes a message up.
class SIPMessageArrival : public SIPStackEvent {
 public:
  SIPMessageArrival(const SIPParser::SIPMessage &message, const SIPParser::TransactionId &id);
  const SIPParser::SIPMessage &GetMessage() const { return message_; }
  SIPParser::SIPMessage &GetMessage() { return message_; }
  void PrintOn(std::ostream &os) const override;

 private:
  SIPParser::SIPMessage message_;
};

// A response or ACK that matched no transaction.
class SIPUnknownTransaction : public SIPStackEvent {
 public:
  enum Direction : std::int32_t { Sent = 0, Received = 1 };
  SIPUnknownTransaction(const SIPParser::SIPMessage &message, std::int32_t direction);
  const SIPParser::SIPMessage &GetMessage() const { return message_; }
  SIPParser::SIPMessage &GetMessage() { return message_; }
  std::int32_t GetDirection() const { return direction_; }
  void PrintOn(std::ostream &os) const override;

 private:
  SIPParser::SIPMessage message_;
  std::int32_t direction_;
};

// A transaction gave up on a timer: 2 (B), 6 (F), 8 (H) or 15 (lifespan).
class SIPTimerExpire : public SIPStackEvent {
 public:
  SIPTimerExpire(const SIPParser::TransactionId &id, const std::string &uaCoreName, std::int32_t timerKind);
  std::int32_t GetTimerKind() const { return timerKind_; }
  void PrintOn(std::ostream &os) const override;

 private:
  std::int32_t timerKind_;
};

// A message was written.
class SIPTransportWrite : public SIPStackEvent {
 public:
  SIPTransportWrite(const SIPParser::SIPMessage &message, const SIPParser::TransactionId &id);
  const SIPParser::SIPMessage &GetMessage() const { return message_; }
  SIPParser::SIPMessage &GetMessage() { return message_; }
  void PrintOn(std::ostream &os) const override;

 private:
  SIPParser::SIPMessage message_;
};

// Writing a message failed.
class SIPTransportWriteError : public SIPStackEvent {
 public:
  SIPTransportWriteError(const SIPParser::SIPMessage &message, const SIPParser::TransactionId &id, std::int32_t code);
  const SIPParser::SIPMessage &GetMessage() const { return message_; }
  SIPParser::SIPMessage &GetMessage() { return message_; }
  std::int32_t GetCode() const { return code_; }
  void PrintOn(std::ostream &os) const override;

 private:
  SIPParser::SIPMessage message_;
  std::int32_t code_;
};

// Ends one user-agent worker.
class SIPStackExit : public SIPStackEvent {
 public:
  SIPStackExit();
  void PrintOn(std::ostream &os) const override;
};

}  // namespace SIP
