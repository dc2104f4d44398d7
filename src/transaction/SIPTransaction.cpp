/*
 * A SIP transaction serializes everything that happens to it through a private event queue.
 * EnqueueEvent turns timer expiries, messages, write errors and the final event into queued
 * SIPEvents, pins the transaction with a collected reference and hands work to the manager's
 * stage. ProcessEvents takes one event under the processing lock and dispatches it to the virtual
 * On* hooks; the message, timer and error hooks are empty here. Terminate marks the transaction
 * closing and queues a final event. Handling that event unfiles the transaction, stops its timers,
 * flushes the queue and reports it finished to the stage.
 */
#include "transaction/SIPTransaction.h"

#include "tools/HandOffQueue.h"
#include "platform/Strings.h"
#include "platform/Time.h"
#include "transaction/SIPTransactionManager.h"
#include "transaction/SIPTransactionStage.h"
#include "DebugLog.h"

#include <optional>
#include <sstream>

namespace SIPTransactions {

namespace {

// Shared by every transaction. It stays 0 until the first name seeds it from the tick count.
std::atomic<std::int64_t> nameCounter{0};

std::int64_t NextNameNumber() {
  // Only a caller that finds 0 seeds the counter. A tick count of 5000 makes the first number 5001
  // and the next 5002.
  std::int64_t expected = 0;
  nameCounter.compare_exchange_strong(expected, plat::TickCount());
  return ++nameCounter;
}

// Builds names such as "ICT(5001)". An unknown type gets no kind text before the parenthesis.
std::string MakeName(std::int32_t type) {
  std::ostringstream os;
  os << SIPTransaction::KindText(type) << "(" << NextNameNumber() << ")";
  return os.str();
}

}  // namespace

const char *SIPTransaction::KindText(std::int32_t type) {
  switch (type) {
    case ICT: return "ICT";
    case IST: return "IST";
    case NICT: return "NICT";
    case NIST: return "NIST";
  }
  return "";
}

// The inverse of KindText, compared case-sensitively. It returns -1 for any other text.
std::int32_t SIPTransaction::TypeOfKindText(const std::string &text) {
  for (const std::int32_t type : {ICT, IST, NICT, NIST})
    if (text == KindText(type)) return type;
  return -1;
}

SIPTransaction::SIPTransaction(const SIPParser::TransactionId &id, std::int32_t type,
                               SIPTransactionManager *manager)
    : SIPTimers::SIPTimerInterface(manager, std::string()),
      type_(type),
      id_(id),
      name_(MakeName(type)),
      manager_(manager) {
  // The timer base is built before name_, so it starts unnamed and is named here once name_
  // exists.
  SetTimerName(name_);
  // Every transaction arms its lifespan timer at construction, so a LifeSpan timer event reaches
  // it unless its timers are stopped first.
  StartLifeSpanTimer(LifeSpan);
}

SIPTransaction::~SIPTransaction() {
  // Timers are stopped here, not only in the base destructor, so no notifier reaches this object's
  // overrides while its members are going away.
  StopAllTimers();
  LogTransaction(std::string("(") + KindText(type_) + ") DESTROYED");
}

std::string SIPTransaction::GetKey() const { return id_.AsString(); }

std::string SIPTransaction::GetTableKey() const {
  // tableKey_ and uaCoreName_ share nameLock_ and are returned by copy, so each reader gets a
  // whole string.
  plat::Lock lock(nameLock_);
  return tableKey_;
}

void SIPTransaction::SetTableKey(const std::string &key) {
  plat::Lock lock(nameLock_);
  tableKey_ = key;
}

std::string SIPTransaction::GetUACoreName() const {
  plat::Lock lock(nameLock_);
  return uaCoreName_;
}

void SIPTransaction::SetUACoreName(const std::string &name) {
  plat::Lock lock(nameLock_);
  uaCoreName_ = name;
}

std::size_t SIPTransaction::GetQueuedEventCount() {
  std::lock_guard lock(queueLock_);
  return events_.size();
}

void SIPTransaction::OnTimerExpire(const SIPTimerEvent &) {}
void SIPTransaction::OnMessage(const SIPParser::SIPMessage &, bool) {}
void SIPTransaction::OnCancel() {}
void SIPTransaction::OnUnhandledEvent(std::unique_ptr<SIPEvent>) {}
void SIPTransaction::OnCleanup() {}
void SIPTransaction::OnTransportError(const SIPParser::SIPMessage &) {}

// closing_ is set first so events arriving during teardown are dropped. The table entry goes next
// so no new message is routed here. Then timers stop and queued events are released.
void SIPTransaction::OnFinal() {
  closing_.store(true);
  if (manager_ != nullptr) manager_->RemoveTransaction(*this);
  StopAllTimers();
  FlushEvents();
}

// The event carries the timer's initial interval, not the time left.
void SIPTransaction::EnqueueTimer(std::int32_t kind, const SIPTimers::SIPTimer &timer) {
  EnqueueEvent(std::make_unique<SIPEvent>(SIPTimerEvent(kind, timer.GetInitialInterval())));
}

void SIPTransaction::OnTransactionLifeSpanExpire(SIPTimers::SIPTimer &t) { EnqueueTimer(SIPTimerEvent::LifeSpan, t); }
void SIPTransaction::OnTimerExpire_A(SIPTimers::SIPTimer &t) { EnqueueTimer(SIPTimerEvent::TimerA, t); }
void SIPTransaction::OnTimerExpire_B(SIPTimers::SIPTimer &t) { EnqueueTimer(SIPTimerEvent::TimerB, t); }
void SIPTransaction::OnTimerExpire_C(SIPTimers::SIPTimer &t) { EnqueueTimer(SIPTimerEvent::TimerC, t); }
void SIPTransaction::OnTimerExpire_D(SIPTimers::SIPTimer &t) { EnqueueTimer(SIPTimerEvent::TimerD, t); }
void SIPTransaction::OnTimerExpire_E(SIPTimers::SIPTimer &t) { EnqueueTimer(SIPTimerEvent::TimerE, t); }
void SIPTransaction::OnTimerExpire_F(SIPTimers::SIPTimer &t) { EnqueueTimer(SIPTimerEvent::TimerF, t); }
void SIPTransaction::OnTimerExpire_G(SIPTimers::SIPTimer &t) { EnqueueTimer(SIPTimerEvent::TimerG, t); }
void SIPTransaction::OnTimerExpire_H(SIPTimers::SIPTimer &t) { EnqueueTimer(SIPTimerEvent::TimerH, t); }
void SIPTransaction::OnTimerExpire_I(SIPTimers::SIPTimer &t) { EnqueueTimer(SIPTimerEvent::TimerI, t); }
void SIPTransaction::OnTimerExpire_J(SIPTimers::SIPTimer &t) { EnqueueTimer(SIPTimerEvent::TimerJ, t); }
void SIPTransaction::OnTimerExpire_K(SIPTimers::SIPTimer &t) { EnqueueTimer(SIPTimerEvent::TimerK, t); }

void SIPTransaction::EnqueueEvent(std::unique_ptr<SIPEvent> event) {
  if (!event) return;
  // Declared before the lock guard so it is destroyed after it, since locals are destroyed in
  // reverse order.
  const Tools::DeferredWakes wakes;  // the worker wakes once the queue lock is free
  std::lock_guard lock(queueLock_);
  // Only a final event gets past closing_, which lets Terminate set closing_ and still queue its
  // own final event.
  const bool final = dynamic_cast<SIPFinalEvent *>(event.get()) != nullptr;
  if (closing_.load() && !final) return;  // dropped on arrival once the transaction closes
  // Each queued event pins the transaction with its own collected reference. The object stays
  // alive while any event for it is queued, and deleting the event releases the reference.
  event->SetReference(std::make_unique<SIPEvent::Reference>(GC::Collector<SIPTransaction>::GetInstance().CreateReference(
      this, "SIPTransaction::EnqueueEvent", "SIPTransaction")));
  // The event's reference stands while the queue lock is held: the work
  // entry counts itself on the same wrapper.
  GC::GCObject<SIPTransaction> *const wrapper = event->GetReference()->GetGCObject();
  events_.push_back(std::move(event));
  // Each enqueue hands the stage one work entry, carrying the same wrapper the event pins.
  if (manager_ != nullptr) manager_->GetStage().EnqueueWork(this, wrapper);
}

// Returns null on an empty queue. Events come out in arrival order.
std::unique_ptr<SIPEvent> SIPTransaction::DequeueEvent() {
  std::lock_guard lock(queueLock_);
  if (events_.empty()) return nullptr;
  auto event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void SIPTransaction::FlushEvents() {
  // Taking the processing lock waits for any ProcessEvents in progress, so no event is flushed
  // from under a running handler.
  plat::Lock processing(processingLock_);
  std::list<std::unique_ptr<SIPEvent>> flushed;
  {
    std::lock_guard lock(queueLock_);
    flushed.swap(events_);
  }
  // Deleted outside the queue lock: each releases its collected reference.
}

void SIPTransaction::ProcessEvents(std::unique_ptr<GC::GCReference<SIPTransaction>> keepAlive) {
  plat::Lock processing(processingLock_);
  // The caller's reference moves into a local, so it is released only when this call returns,
  // after the handler has run.
  const std::unique_ptr<GC::GCReference<SIPTransaction>> held = std::move(keepAlive);
  // The caller's reference, where one was handed in, keeps the transaction
  // for the call; otherwise one of its own does.
  std::optional<GC::GCReference<SIPTransaction>> self;
  if (!held)
    self.emplace(GC::Collector<SIPTransaction>::GetInstance().CreateReference(this, "SIPTransaction::ProcessEvents",
                                                                              "SIPTransaction"));
  std::unique_ptr<SIPEvent> event = DequeueEvent();
  // Each call handles at most one event. An empty queue, for example after a flush, just returns.
  if (!event) return;
  // Once the final event has been handled, later events are dequeued and discarded without
  // dispatch.
  if (finished_.load()) return;

  if (const SIPTimerEvent *timer = event->GetTimerEvent()) {
    OnTimerExpire(*timer);
  } else if (dynamic_cast<SIPWriteErrorEvent *>(event.get()) != nullptr) {
    OnTransportError(*event->GetMessage());
  } else if (SIPParser::SIPMessage *message = event->GetMessage()) {
    // A mark set on the event wins over the message's RETRANSMISSION header. Empty or "FALSE" (any
    // case) means an original, "TRUE" means a retransmission, and any other text dispatches
    // nothing.
    const std::optional<std::string> &read = event->GetWrittenMark();
    const std::string mark = read ? *read : message->GetInternalHeader("RETRANSMISSION");
    if (mark.empty() || plat::EqualNoCase(mark, "FALSE"))
      OnMessage(*message, false);
    else if (plat::EqualNoCase(mark, "TRUE"))
      OnMessage(*message, true);
  } else if (dynamic_cast<SIPFinalEvent *>(event.get()) != nullptr) {
    // OnFinal runs before finished_ is set, and the stage is told between the two. From then on,
    // every later call discards its event.
    OnFinal();
    if (manager_ != nullptr) manager_->GetStage().EnqueueFinished(this);
    finished_.store(true);
  } else {
    OnUnhandledEvent(std::move(event));
  }
}

void SIPTransaction::Terminate() {
  closing_.store(true);
  EnqueueEvent(std::make_unique<SIPFinalEvent>());
}

void SIPTransaction::SetOpeningMessage(const SIPParser::SIPMessage &message) {
  // Interface address and port are cached from the stored copy, so they remain after
  // ReleaseOpeningMessage.
  openingMessage_.emplace(message);
  interfaceAddress_ = openingMessage_->GetInterfaceAddress();
  interfacePort_ = openingMessage_->GetInterfacePort();
}

void SIPTransaction::Compact(SIPParser::SIPMessage &message) {
  // Reading a text keeps the internal headers; a content shared with other
  // copies is left to them. Only this transaction changes the message, so
  // the printing and the reading each hold the message lock on their own
  // (the text is read without it).
  std::string text = message.AsString();
  text.shrink_to_fit();  // printed into room to spare
  message.SetText(std::move(text));
}

void SIPTransaction::CompactOpeningMessage() {
  if (openingMessage_) Compact(*openingMessage_);
}

void SIPTransaction::ReleaseOpeningMessage() { openingMessage_.reset(); }

const SIPParser::SIPMessage &SIPTransaction::GetOpeningMessage() const {
  // Without an opening message, a shared empty message is returned, so callers always get a valid
  // reference.
  return openingMessage_ ? *openingMessage_ : NoMessage();
}

const SIPParser::SIPMessage &SIPTransaction::NoMessage() {
  static const SIPParser::SIPMessage *const none = new SIPParser::SIPMessage;  // outlives every transaction
  return *none;
}

SIPParser::SIPMessage SIPTransaction::PrepareMessage(const SIPParser::SIPMessage &message, bool server) {
  // The line is put together only when somebody reads it, and the message
  // is read under one hold of the message lock, released before logging.
  const bool log = WritesDebug3(*this);
  std::string startLine;
  std::unique_lock messageLock(SIPParser::SIPMessage::GetMessageLock());
  SIPParser::SIPMessage msg(message);
  // The first message prepared names this transaction's log lines after its Call-ID. Later
  // messages keep that name.
  if (logName_.empty()) logName_ = msg.GetCallIdText();
  if (log) startLine = msg.GetStartLineText();
  // A response sent by a server transaction takes the XOR hash flag when its opening request had
  // it.
  if (server && !msg.IsRequest() && GetOpeningMessage().HasXORHash()) msg.SetXORHash(true);
  messageLock.unlock();
  if (log) {
    std::ostringstream os;
    os << "TRANSACTION: (" << KindText(type_) << ") " << startLine << " State: " << state_.load();
    LogTransaction(os.str());
  }
  return msg;
}

void SIPTransaction::LogTransaction(const std::string &text) {
  // Nothing is written when there is no Debug3 log.
  if (Debug3 != nullptr) Debug3->LogAs(__FILE__, __LINE__, logName_, text);
}

void SIPTransaction::Send(const SIPParser::SIPMessage &message) {
  if (manager_ != nullptr) manager_->SendToTransport(message, *this);
}

void SIPTransaction::Resend(const SIPParser::SIPMessage &message) {
  SIPParser::SIPMessage copy(message);
  // The resent copy carries ResentHeader set to "TRUE"; the caller's message is left unchanged.
  copy.SetInternalHeader(ResentHeader, "TRUE");
  Send(copy);
}

void SIPTransaction::PassUp(const SIPParser::SIPMessage &message) {
  if (manager_ != nullptr) manager_->OnMessageArrival(message, *this);
}

// The state is set before the report, so the report sees the terminated state. A reportKind of 0
// skips the report, and termination always follows.
void SIPTransaction::End(std::int32_t terminatedState, std::int32_t reportKind, std::int64_t interval) {
  SetState(terminatedState);
  if (reportKind != 0) Report(reportKind, interval);
  Terminate();
}

void SIPTransaction::Report(std::int32_t timerKind, std::int64_t interval) {
  if (manager_ != nullptr) manager_->OnTimerExpire(SIPTimerEvent(timerKind, interval), *this);
}

}  // namespace SIPTransactions
