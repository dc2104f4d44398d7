// The common base of the four transaction state machines: identity and name,
// an own event queue whose events are processed one at a time on the stage's
// worker threads, timer expiries turned into queued events, recognition of
// the written copy ("echo") of a message it sent, and an orderly end.
#pragma once

#include "parser/SIPMessage.h"
#include "parser/TransactionId.h"
#include "platform/Sync.h"
#include "tools/Logger.h"
#include "transaction/SIPEvent.h"
#include "transaction/SIPTimerEvent.h"
#include "transaction/SIPTimerInterface.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace SIPTransactions {

class SIPTransactionManager;

class SIPTransaction : public SIPTimers::SIPTimerInterface, public Tools::Logger {
 public:
  enum Type : std::int32_t { ICT = 0, IST = 1, NICT = 2, NIST = 3 };

  static constexpr std::int64_t LifeSpan = 300000;  // ms
  // The internal header that marks a timer's resend of what the transaction
  // sent before: its write is not reported up (nothing above needs to hear
  // of the same message again, and under a flood of unacknowledged INVITEs
  // those reports, each with a copy of the message, were most of the user
  // agent's work).
  static constexpr const char *ResentHeader = "RESENT";

  // Starts the lifespan timer.
  SIPTransaction(const SIPParser::TransactionId &id, std::int32_t type, SIPTransactionManager *manager);
  ~SIPTransaction() override;

  // "ICT", "IST", "NICT" or "NIST"; empty for another type.
  static const char *KindText(std::int32_t type);
  // The type a kind text names (the prefix of a transaction id); -1 for any
  // other text.
  static std::int32_t TypeOfKindText(const std::string &text);

  // State machine hooks.
  virtual void OnTimerExpire(const SIPTimerEvent &timer);
  virtual void OnMessage(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnFinal();
  virtual void OnCancel();
  virtual void OnUnhandledEvent(std::unique_ptr<SIPEvent> event);
  virtual void OnCleanup();
  // A message this transaction sent could not be written.
  virtual void OnTransportError(const SIPParser::SIPMessage &message);
  // Whether the written copy of a message this transaction sent has work to
  // do here; a copy that has none is not queued.
  virtual bool WantsWrittenCopy() const { return true; }

  // The transaction is a logger itself: its timer part logs through it.
  Tools::Logger &GetTimerLogger() override { return *this; }

  // Timer expiries become queued timer events (runs on the timer thread).
  void OnTransactionLifeSpanExpire(SIPTimers::SIPTimer &timer) override;
  void OnTimerExpire_A(SIPTimers::SIPTimer &timer) override;
  void OnTimerExpire_B(SIPTimers::SIPTimer &timer) override;
  void OnTimerExpire_C(SIPTimers::SIPTimer &timer) override;
  void OnTimerExpire_D(SIPTimers::SIPTimer &timer) override;
  void OnTimerExpire_E(SIPTimers::SIPTimer &timer) override;
  void OnTimerExpire_F(SIPTimers::SIPTimer &timer) override;
  void OnTimerExpire_G(SIPTimers::SIPTimer &timer) override;
  void OnTimerExpire_H(SIPTimers::SIPTimer &timer) override;
  void OnTimerExpire_I(SIPTimers::SIPTimer &timer) override;
  void OnTimerExpire_J(SIPTimers::SIPTimer &timer) override;
  void OnTimerExpire_K(SIPTimers::SIPTimer &timer) override;

  // Queues an event (from any thread). Once closing, only a final event is
  // taken; anything else is deleted.
  void EnqueueEvent(std::unique_ptr<SIPEvent> event);
  // Processes at most one queued event. A reference the caller holds for the
  // call may be handed in: it is released before the processing lock, so
  // that whoever takes the lock next sees it gone.
  void ProcessEvents(std::unique_ptr<GC::GCReference<SIPTransaction>> keepAlive = nullptr);
  // Starts the end: closing is set and the final event queued.
  void Terminate();
  void SetOpeningMessage(const SIPParser::SIPMessage &message);
  // A message kept while the transaction waits (for a retransmission, an
  // ACK or a timer) is kept as its text with its internal headers: a small
  // part of what its parsed headers take, read again only when it is used.
  // (Assigning a message parses its source, so the message is read again
  // from its text in place.)
  static void Compact(SIPParser::SIPMessage &message);
  std::unique_ptr<SIPEvent> DequeueEvent();
  void FlushEvents();

  std::int32_t GetType() const { return type_; }
  const SIPParser::TransactionId &GetIdentifier() const { return id_; }
  std::string GetKey() const;
  // The key the manager filed this transaction under (empty until filed);
  // the transaction leaves the table under this key.
  std::string GetTableKey() const;
  void SetTableKey(const std::string &key);
  std::int32_t GetState() const { return state_.load(); }
  // Empty once the transaction has let it go (ReleaseOpeningMessage).
  const SIPParser::SIPMessage &GetOpeningMessage() const;
  bool IsClosing() const { return closing_.load(); }
  bool IsFinished() const { return finished_.load(); }
  const std::string &GetName() const { return name_; }
  const std::string &GetLogName() const { return logName_; }
  const std::string &GetInterfaceAddress() const { return interfaceAddress_; }
  std::uint16_t GetInterfacePort() const { return interfacePort_; }
  std::string GetUACoreName() const;
  void SetUACoreName(const std::string &name);
  SIPTransactionManager *GetManager() const { return manager_; }
  std::size_t GetQueuedEventCount();

 protected:
  // An empty message, for what a transaction has not got yet.
  static const SIPParser::SIPMessage &NoMessage();
  void SetState(std::int32_t state) { state_.store(state); }
  // Keeps the opening message in its compact form (see Compact).
  void CompactOpeningMessage();
  // For a transaction that will not use its opening message again.
  void ReleaseOpeningMessage();
  // The shared prologue of the state machines' message handling: log name,
  // the "TRANSACTION: " line, and the scramble mark for answers to a
  // scrambled request (server transactions). Returns the message to handle.
  SIPParser::SIPMessage PrepareMessage(const SIPParser::SIPMessage &message, bool server);
  void LogTransaction(const std::string &text);

  // Hand-offs to the manager (the stack).
  void Send(const SIPParser::SIPMessage &message);
  // Sends again, marked with ResentHeader.
  void Resend(const SIPParser::SIPMessage &message);
  void PassUp(const SIPParser::SIPMessage &message);
  void Report(std::int32_t timerKind, std::int64_t interval = 0);
  // Enters the terminated state and ends the transaction; with a timer kind
  // other than 0 the timeout is reported first (after the state is set).
  void End(std::int32_t terminatedState, std::int32_t reportKind = 0, std::int64_t interval = 0);

 private:
  void EnqueueTimer(std::int32_t kind, const SIPTimers::SIPTimer &timer);

  std::int32_t type_;
  plat::AdaptiveMutex queueLock_;
  plat::Mutex processingLock_;
  // A list: a transaction mostly waits with no event queued, and an empty
  // list, unlike a deque, holds no memory.
  std::list<std::unique_ptr<SIPEvent>> events_;
  SIPParser::TransactionId id_;
  std::atomic<std::int32_t> state_{0};
  // Held apart: even an empty message takes a full message's room.
  std::optional<SIPParser::SIPMessage> openingMessage_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> finished_{false};
  std::string name_;
  SIPTransactionManager *manager_;
  std::string logName_;
  std::string interfaceAddress_;
  std::uint16_t interfacePort_ = 0;
  mutable plat::Mutex nameLock_;
  std::string uaCoreName_;
  std::string tableKey_;
};

}  // namespace SIPTransactions
