// Routes every message that passes the stack, in either direction, to its
// transaction; creates transactions for new requests; keeps the ACK table
// through which the ACK of a failure response reaches its INVITE server
// transaction; sends CANCEL; owns the stage the transactions run on.
#pragma once

#include "parser/SIPMessage.h"
#include "parser/TransactionId.h"
#include "platform/Strings.h"
#include "platform/Sync.h"
#include "tools/GCObject.h"
#include "tools/Logger.h"
#include "transaction/HeapReturn.h"
#include "transaction/SIPTimerEvent.h"
#include "transaction/SIPTimerManager.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SIPTransactions {

class SIPTransaction;
class SIPTransactionStage;

class SIPTransactionManager : public SIPTimers::SIPTimerManager, public Tools::Logger {
 public:
  // Starts the timer thread, then the stage with workerCount workers and one cleaner.
  explicit SIPTransactionManager(std::int32_t workerCount);
  ~SIPTransactionManager() override;

  // Builds the transaction for a new message; the base builds a plain one.
  virtual SIPTransaction *CreateTransaction(const SIPParser::SIPMessage &message, const SIPParser::TransactionId &id,
                                            std::int32_t type, Tools::Logger *logger);
  // A response or ACK that matched no transaction (direction 1 received, 0 sent).
  virtual void OnUnknownTransaction(const SIPParser::SIPMessage &message, std::int32_t direction);
  // A transaction passes a message up.
  virtual void OnMessageArrival(const SIPParser::SIPMessage &message, SIPTransaction &transaction) = 0;
  // A transaction sends a message.
  virtual void SendToTransport(const SIPParser::SIPMessage &message, SIPTransaction &transaction) = 0;
  // A transaction gave up on a timer.
  virtual void OnTimerExpire(const SIPTimerEvent &timer, SIPTransaction &transaction) = 0;

  // The single entry of the transaction layer: 1 when the message went to a
  // transaction or was absorbed, 0 otherwise. id receives the transaction key.
  int ProcessMessage(const SIPParser::SIPMessage &message, SIPParser::TransactionId &id, bool received,
                     Tools::Logger *logger);
  int AddTransaction(const SIPParser::SIPMessage &message, bool received, Tools::Logger *logger);
  bool RemoveTransaction(const SIPParser::TransactionId &id);
  // Removes the transaction's own entry: the one under the key it was filed
  // under, and only when that entry is this transaction; any other entry
  // that still points at it goes too. True when an entry was removed.
  bool RemoveTransaction(SIPTransaction &transaction);

  // Files the transaction under the ACK key of the response it sent; key
  // receives that key, which takes the entry out again.
  bool RegisterAckKey(const SIPParser::SIPMessage &response, SIPTransaction &ist, std::string &key);
  // Removes the entry under the key when it is the transaction's (used when
  // timer H ends it, and however else it ends). A look-up, not a walk of the table: while a
  // flood of INVITEs goes unacknowledged tens of thousands of entries wait
  // for their ACK, and every transaction that ends takes this lock.
  void RemoveAckEntry(const std::string &key, SIPTransaction &ist);
  int ProcessAck(const SIPParser::SIPMessage &message, SIPParser::TransactionId &id);

  // Builds and sends CANCEL for an INVITE with a pending client transaction.
  bool SendCancel(const SIPParser::SIPMessage &invite);

  // A message written for the transaction with this key failed: the
  // transaction learns it on its own queue. False when no transaction has
  // the key.
  bool ProcessWriteError(const SIPParser::SIPMessage &message, const SIPParser::TransactionId &id);

  SIPTransactionStage &GetStage() { return *stage_; }
  std::size_t GetTransactionCount();
  std::size_t GetAckEntryCount();
  bool HasTransaction(const std::string &key);
  // A counted reference to the transaction under the key; empty when none.
  GC::GCReference<SIPTransaction> FindTransaction(const std::string &key);

  // Stops the timer thread and the stage, then ends every transaction still
  // listed. After this no transaction work runs. Repeatable.
  void StopTransactionLayer();

  // The transaction key of a message: kind, "|", and its transaction id text.
  static std::string MakeKey(const std::string &kind, const SIPParser::SIPMessage &message);
  // The ACK key: Call-ID text, To tag, "|", branch, "|ACK"; empty when it cannot be built.
  static std::string MakeAckKey(const SIPParser::SIPMessage &callIdAndVia, const SIPParser::SIPMessage &to);

 private:
  // Enters the transaction under the key and lets it know that key.
  void FileTransaction(const std::string &key, SIPTransaction &transaction);
  // After the table changed (under its lock): once a burst is over, the
  // cleaner gives the heap's free pages back.
  void NoteTableSize();

  std::unique_ptr<SIPTransactionStage> stage_;
  plat::AdaptiveMutex tableMutex_;
  plat::NoCaseHashMap<SIPTransaction *> table_;
  HeapReturn heapReturn_;  // under tableMutex_
  plat::AdaptiveMutex ackMutex_;
  plat::NoCaseHashMap<SIPTransaction *> ackTable_;
  plat::Mutex stopMutex_;
  bool layerStopped_ = false;
};

}  // namespace SIPTransactions
