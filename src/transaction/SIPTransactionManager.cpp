/*
 * Routes SIP messages to the transactions that own them and creates new ones. ProcessMessage
 * copies the message, builds a "kind|id" key and either queues the message on the filed
 * transaction, creates a transaction for a new request through AddTransaction, or reports it as
 * unknown. Received ACKs are first matched against a separate table that RegisterAckKey fills.
 * tableMutex_ guards the transaction table and ackMutex_ the ACK table. A transaction unfiles
 * itself with RemoveTransaction, and StopTransactionLayer stops the timer thread and stage before
 * destroying whatever is still filed.
 */
#include "transaction/SIPTransactionManager.h"

#include "parser/Methods.h"
#include "parser/ProtocolDefaults.h"
#include "tools/HandOffQueue.h"
#include "platform/Trace.h"
#include "transaction/SIPTransaction.h"
#include "transaction/SIPTransactionStage.h"
#include "TransactionKey.h"

namespace SIPTransactions {

SIPTransactionManager::SIPTransactionManager(std::int32_t workerCount)
    : stage_(std::make_unique<SIPTransactionStage>(workerCount, 1)) {}

SIPTransactionManager::~SIPTransactionManager() { StopTransactionLayer(); }

// The default ignores the message and logger and creates a plain SIPTransaction; the caller files
// it.
SIPTransaction *SIPTransactionManager::CreateTransaction(const SIPParser::SIPMessage &, const SIPParser::TransactionId &id,
                                                         std::int32_t type, Tools::Logger *) {
  return new SIPTransaction(id, type, this);
}

void SIPTransactionManager::OnUnknownTransaction(const SIPParser::SIPMessage &, std::int32_t) {}

std::string SIPTransactionManager::MakeKey(const std::string &kind, const SIPParser::SIPMessage &message) {
  return kind + "|" + TransactionIdOf(message).AsString();
}

namespace {

// The kind of transaction a message belongs to; empty for a received ACK and
// for a response without CSeq.
std::string KindOf(SIPParser::SIPMessage &message, bool received) {
  using T = SIPTransaction;
  if (message.IsRequest()) {
    if (message.IsInvite()) return T::KindText(received ? T::IST : T::ICT);
    // A sent ACK is handled as a client non-INVITE transaction. A received ACK gets no kind and is
    // matched through the ACK table instead.
    if (message.IsAck()) return received ? std::string() : T::KindText(T::NICT);
    return T::KindText(received ? T::NIST : T::NICT);
  }
  if (!message.HasCSeq()) return std::string();
  const bool invite = plat::EqualNoCase(message.GetCSeqMethod(), SIPParser::Method::Invite);
  // For responses the roles swap: a received response to an INVITE belongs to an ICT, and a sent
  // one belongs to an IST.
  if (received) return T::KindText(invite ? T::ICT : T::NICT);
  return T::KindText(invite ? T::IST : T::NIST);
}

}  // namespace

// Returns 1 when the message was taken (queued, created or swallowed) and 0 when nothing took it.
int SIPTransactionManager::ProcessMessage(const SIPParser::SIPMessage &original, SIPParser::TransactionId &id,
                                          bool received, Tools::Logger *logger) {
  // Everything the routing needs from the message is read first, under one
  // hold of the message lock instead of one per question, and outside the
  // table lock, which is then held only for the table itself. A taker woken
  // for the message wakes once the table lock is free.
  const Tools::DeferredWakes wakes;
  // The copy is what gets queued or handed on, so the caller keeps its original untouched.
  std::unique_ptr<SIPParser::SIPMessage> message;
  std::string kind;
  std::string key;
  SIPParser::TransactionId messageId;
  bool request = false;
  bool ack = false;
  bool written = false;
  std::string mark;
  {
    std::lock_guard messageLock(SIPParser::SIPMessage::GetMessageLock());
    // The copy comes parsed in full: a message is parsed whole before its
    // content is shared.
    message = std::make_unique<SIPParser::SIPMessage>(original);
    request = message->IsRequest();
    ack = request && message->IsAck();
    // A response without CSeq cannot be matched to any transaction and is refused with 0.
    if (!request && !message->HasCSeq()) return 0;
    kind = KindOf(*message, received);
    messageId = TransactionIdOf(*message);
    mark = message->GetInternalHeader("RETRANSMISSION");
  }
  // The key is put together from copies, without the message lock.
  written = !mark.empty() && !plat::EqualNoCase(mark, "FALSE");
  {
    const std::string idText = messageId.AsString();
    // An empty id ends routing, except for a received ACK, which may still match through the ACK
    // table.
    if (idText.empty() && !(received && ack)) return 0;
    key = kind;
    key += '|';
    key += idText;
  }

  bool unknown = false;
  {
    std::lock_guard lock(tableMutex_);
    if (received && ack) {
      // A received ACK matched in the ACK table is queued there and consumed. Otherwise, an ACK
      // with a usable id goes on to the ordinary table lookup.
      if (ProcessAck(*message, id) != 0) return 1;
      if (messageId.AsString().empty()) return 0;
    }
    // The id handed back to the caller carries the same kind prefix as the lookup key.
    messageId.SetPrefix(kind);
    id = messageId;

    auto it = table_.find(key);
    if (it != table_.end()) {
      // A written copy is swallowed, still reported as taken, unless its transaction asks for
      // written copies.
      if (written && !it->second->WantsWrittenCopy()) return 1;
      auto event = std::make_unique<SIPEvent>(std::move(message));
      event->SetWrittenMark(std::move(mark));
      it->second->EnqueueEvent(std::move(event));
      return 1;
    }

    if (request && !ack) {
      // Only an unwritten request creates a transaction; a written copy with no transaction is
      // swallowed.
      if (!written) return AddTransaction(*message, received, logger);
      return 1;  // the written copy of a request whose transaction has ended
    }
    // Responses and ACKs with no filed transaction are reported as unknown.
    unknown = true;
  }
  // Reported outside the table lock: the stack takes its own lock to post,
  // and the receive path takes that one first.
  if (unknown) OnUnknownTransaction(*message, received ? 1 : 0);
  return 0;
}

int SIPTransactionManager::AddTransaction(const SIPParser::SIPMessage &message, bool received, Tools::Logger *logger) {
  // tableMutex_ is locked here and in FileTransaction while ProcessMessage may already hold it, so
  // nested locking on one thread must be allowed.
  std::lock_guard lock(tableMutex_);
  // Without a logger, the manager logs for the transaction and names its own output after this
  // message's Call-ID.
  if (logger == nullptr) {
    logger = this;
    SetName(message.GetCallIdText());
  }

  std::int32_t type;
  if (message.IsInvite())
    type = received ? SIPTransaction::IST : SIPTransaction::ICT;
  else
    type = received ? SIPTransaction::NIST : SIPTransaction::NICT;
  const std::string kind = SIPTransaction::KindText(type);

  SIPParser::TransactionId id = TransactionIdOf(message);
  // No transaction is created when the message yields no id, and 0 is returned.
  if (id.AsString().empty()) return 0;
  id.SetPrefix(kind);

  SIPTransaction *transaction = CreateTransaction(message, id, type, logger);
  if (transaction != nullptr) {
    // The transaction and its timer part write where the given logger
    // writes. The name is not taken over: a transaction names its lines
    // with the Call-ID itself, and a copy of the name in each of its
    // logging contexts would be kept for nothing for as long as it lives.
    transaction->SetDestination(logger->GetDestination());
    // Filed before its first event is queued, so a message arriving meanwhile finds it.
    FileTransaction(id.AsString(), *transaction);
    // The opening message itself is the first event the transaction processes.
    transaction->EnqueueEvent(std::make_unique<SIPEvent>(message));
  }
  return 1;
}

void SIPTransactionManager::FileTransaction(const std::string &key, SIPTransaction &transaction) {
  std::lock_guard lock(tableMutex_);
  transaction.SetTableKey(key);
  table_[key] = &transaction;
  NoteTableSize();
}

void SIPTransactionManager::NoteTableSize() {
  // heapReturn_ decides which size changes are worth acting on. The stage is then told whether the
  // table has settled to HeapReturn::Settled entries or fewer.
  if (heapReturn_.Note(table_.size())) stage_->ReturnFreePagesSoon(table_.size() <= HeapReturn::Settled);
}

bool SIPTransactionManager::RemoveTransaction(const SIPParser::TransactionId &id) {
  std::lock_guard lock(tableMutex_);
  // Erases whatever is filed under the key, without checking which transaction it is.
  const bool removed = table_.erase(id.AsString()) != 0;
  NoteTableSize();
  return removed;
}

bool SIPTransactionManager::RemoveTransaction(SIPTransaction &transaction) {
  std::lock_guard lock(tableMutex_);
  auto it = table_.find(transaction.GetTableKey());
  // The fast path removes the entry only when the one under its own key is this very transaction,
  // so a newer transaction that took the key over stays filed.
  if (it != table_.end() && it->second == &transaction) {
    table_.erase(it);
    NoteTableSize();
    return true;
  }
  // Not under its key (a later transaction took the key over, or it was
  // never filed): no entry may point at it once it is gone.
  bool removed = false;
  // The fallback scans the whole table, so its cost grows with the number of filed transactions.
  for (auto entry = table_.begin(); entry != table_.end();) {
    if (entry->second == &transaction) {
      entry = table_.erase(entry);
      removed = true;
    } else {
      ++entry;
    }
  }
  NoteTableSize();
  return removed;
}

bool SIPTransactionManager::HasTransaction(const std::string &key) {
  std::lock_guard lock(tableMutex_);
  return table_.count(key) != 0;
}

GC::GCReference<SIPTransaction> SIPTransactionManager::FindTransaction(const std::string &key) {
  std::lock_guard lock(tableMutex_);
  auto it = table_.find(key);
  // Not found gives an empty reference. Found gives a collected reference created while the table
  // lock is held.
  if (it == table_.end()) return GC::GCReference<SIPTransaction>("SIPTransactionManager::FindTransaction");
  return GC::Collector<SIPTransaction>::GetInstance().CreateReference(it->second, "SIPTransactionManager::FindTransaction",
                                                                      "SIPTransaction");
}

std::size_t SIPTransactionManager::GetTransactionCount() {
  std::lock_guard lock(tableMutex_);
  return table_.size();
}

std::size_t SIPTransactionManager::GetAckEntryCount() {
  std::lock_guard lock(ackMutex_);
  return ackTable_.size();
}

std::string SIPTransactionManager::MakeAckKey(const SIPParser::SIPMessage &callIdAndViaMessage,
                                              const SIPParser::SIPMessage &toMessage) {
  SIPParser::SIPMessage callIdAndVia(callIdAndViaMessage);
  SIPParser::SIPMessage to(toMessage);
  // An empty key means no ACK can match: the Call-ID, To header or top Via is missing, or the
  // Call-ID is empty.
  if (!callIdAndVia.HasCallId() || !to.HasTo()) return std::string();
  SIPParser::Via via;
  if (!callIdAndVia.GetViaAt(0, via)) return std::string();
  const std::string callId = callIdAndVia.GetCallIdText();
  if (callId.empty()) return std::string();
  // The key is the Call-ID joined directly to the To tag, then "|", the top Via branch and "|ACK".
  return callId + to.GetToTag() + "|" + via.GetBranch() + "|ACK";
}

bool SIPTransactionManager::RegisterAckKey(const SIPParser::SIPMessage &response, SIPTransaction &ist,
                                           std::string &key) {
  // Call-ID and Via come from the opening request and the To tag from the response. ProcessAck
  // rebuilds the same parts from the ACK alone.
  key = MakeAckKey(ist.GetOpeningMessage(), response);
  if (key.empty()) return false;
  std::lock_guard lock(ackMutex_);
  // A later registration with the same key replaces the earlier one.
  ackTable_[key] = &ist;
  return true;
}

void SIPTransactionManager::RemoveAckEntry(const std::string &key, SIPTransaction &ist) {
  if (key.empty()) return;
  std::lock_guard lock(ackMutex_);
  auto it = ackTable_.find(key);
  // Removed only if this transaction still owns the key, so a newer owner keeps its entry.
  if (it != ackTable_.end() && it->second == &ist) ackTable_.erase(it);
}

int SIPTransactionManager::ProcessAck(const SIPParser::SIPMessage &message, SIPParser::TransactionId &id) {
  if (!message.IsAck()) return 0;
  const std::string key = MakeAckKey(message, message);
  if (key.empty()) return 0;
  // id is set to the ACK key even when no entry matches.
  id = SIPParser::TransactionId(key);
  std::lock_guard lock(ackMutex_);
  auto it = ackTable_.find(key);
  if (it == ackTable_.end()) return 0;
  SIPTransaction *ist = it->second;
  // Each entry matches once: it is erased before the ACK is queued, so a repeated ACK finds
  // nothing here.
  ackTable_.erase(it);
  SIPParser::SIPMessage copy(message);
  ist->EnqueueEvent(std::make_unique<SIPEvent>(copy));
  return 1;
}

bool SIPTransactionManager::SendCancel(const SIPParser::SIPMessage &inviteMessage) {
  SIPParser::SIPMessage invite(inviteMessage);
  PLAT_ASSERT(invite.IsInvite(), "SendCancel needs an INVITE");
  // If PLAT_ASSERT lets execution continue, a non-INVITE still returns false here.
  if (!invite.IsInvite()) return false;

  std::lock_guard lock(tableMutex_);
  const std::string inviteId = TransactionIdOf(invite).AsString();
  if (inviteId.empty()) return false;
  // A CANCEL is sent only while the INVITE's client transaction is still filed.
  if (table_.find("ICT|" + inviteId) == table_.end()) return false;

  SIPParser::From from;
  SIPParser::To to;
  SIPParser::Via via;
  SIPParser::CSeq cseq;
  SIPParser::CallId callId;
  SIPParser::RequestLine requestLine;
  // Any header that cannot be read aborts before anything is created.
  if (!invite.GetRequestLine(requestLine) || !invite.GetFrom(from) || !invite.GetTo(to) ||
      !invite.GetViaAt(0, via) || !invite.GetCSeq(cseq) || !invite.GetCallId(callId))
    return false;

  SIPParser::SIPMessage cancel;
  requestLine.SetMethod(SIPParser::Method::Cancel);
  cancel.SetRequestLine(requestLine);
  cancel.SetFrom(from);
  cancel.SetTo(to);
  cancel.PushVia(via);
  cseq.SetMethod(SIPParser::Method::Cancel);
  cancel.SetCSeq(cseq);
  cancel.SetCallId(callId);
  // The CANCEL takes the INVITE's route and goes where the INVITE went.
  SIPParser::RouteList routes;
  if (invite.GetRouteSize() > 0 && invite.GetRouteList(routes)) cancel.SetRouteList(routes);
  // Only non-empty sending headers are copied across.
  for (const char *name : {"SENDADDR", "SENDPORT", "SENDPROTO"}) {
    const std::string value = invite.GetInternalHeader(name);
    if (!value.empty()) cancel.SetInternalHeader(name, value);
  }
  cancel.SetMaxForwards(SIPParser::DefaultMaxForwards);
  // The CANCEL carries no body.
  cancel.SetBody(std::string());

  const std::string cancelId = TransactionIdOf(cancel).AsString();
  if (cancelId.empty()) return false;
  const SIPParser::TransactionId id("NICT|" + cancelId);
  // A null logger is passed; the default CreateTransaction ignores it.
  SIPTransaction *transaction = CreateTransaction(cancel, id, SIPTransaction::NICT, nullptr);
  if (transaction == nullptr) return false;
  FileTransaction(id.AsString(), *transaction);
  cancel.SetXORHash(invite.HasXORHash());
  transaction->EnqueueEvent(std::make_unique<SIPEvent>(cancel));
  return true;
}

bool SIPTransactionManager::ProcessWriteError(const SIPParser::SIPMessage &message, const SIPParser::TransactionId &id) {
  std::lock_guard lock(tableMutex_);
  auto it = table_.find(id.AsString());
  if (it == table_.end()) return false;
  // Queued as a write-error event, which ProcessEvents hands to OnTransportError.
  it->second->EnqueueEvent(std::make_unique<SIPWriteErrorEvent>(message));
  return true;
}

void SIPTransactionManager::StopTransactionLayer() {
  // stopMutex_ and layerStopped_ make every call after the first, including the destructor's, do
  // nothing.
  plat::Lock stop(stopMutex_);
  if (layerStopped_) return;
  layerStopped_ = true;

  // The timer thread and stage stop first, so no tick or worker touches a transaction while the
  // remaining ones are destroyed below.
  StopTimerThread();
  stage_->Stop();

  std::vector<SIPTransaction *> remaining;
  {
    std::lock_guard lock(tableMutex_);
    // The transactions are collected and both tables cleared under their locks; teardown then runs
    // without holding either lock.
    for (auto &[key, transaction] : table_) remaining.push_back(transaction);
    table_.clear();
  }
  {
    std::lock_guard lock(ackMutex_);
    ackTable_.clear();
  }
  for (SIPTransaction *transaction : remaining) {
    transaction->StopAllTimers();
    // Queued events are flushed before destruction, so each one releases its collected reference
    // first.
    transaction->FlushEvents();
    transaction->OnCleanup();
    GC::Collector<SIPTransaction>::GetInstance().DestroyObject(transaction);
  }
}

}  // namespace SIPTransactions
