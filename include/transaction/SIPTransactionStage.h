// The threads all transactions run on: a work pipe served by "Transaction"
// workers (one entry per queued event) and a finished pipe served by the
// "Transaction Cleaner", which hands ended transactions to the collector.
// A worker takes entries until its pipe is empty; a sleeping one is woken
// only when more entries wait than workers are awake.
#pragma once

#include "platform/Sync.h"
#include "platform/Thread.h"
#include "tools/GCObject.h"
#include "tools/HandOffQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace SIPTransactions {

class SIPTransaction;

class SIPTransactionStage {
 public:
  static constexpr std::size_t ThreadStackSize = 100000;

  // One work entry: the transaction and a collected reference that keeps it
  // alive until the entry has been processed.
  struct Work {
    SIPTransaction *transaction = nullptr;
    std::unique_ptr<GC::GCReference<SIPTransaction>> reference;
    // Which of the two pending counts the entry is in.
    unsigned half = 0;
  };

  // Starts max(workers, 1) workers and max(cleaners, 1) cleaners.
  SIPTransactionStage(std::int32_t workerCount, std::int32_t cleanerCount);
  ~SIPTransactionStage();

  SIPTransactionStage(const SIPTransactionStage &) = delete;
  SIPTransactionStage &operator=(const SIPTransactionStage &) = delete;

  // With the collected wrapper of the transaction, where the caller holds a
  // reference to it, the entry's reference is counted on it directly,
  // without a look-up in the collector.
  void EnqueueWork(SIPTransaction *transaction, GC::GCObject<SIPTransaction> *wrapper = nullptr);
  // Waits for an entry; an empty entry when woken with nothing queued.
  Work DequeueWork();
  void EnqueueFinished(SIPTransaction *transaction);
  SIPTransaction *DequeueFinished();

  // Ends every thread after the queued work is done, and hands transactions
  // still waiting for the cleaner to the collector. Repeatable.
  void Stop();

  // Waits until every entry queued before the call has been processed, so
  // what it sent is with the transports. Entries queued meanwhile are not
  // waited for: a stage that never falls idle (a flood of requests) still
  // lets the call return. False when the limit passed first.
  bool WaitForQueuedWork(std::chrono::milliseconds limit);

  // The cleaner gives the heap's free pages back after the transaction it
  // cleans next (see HeapReturn); once a burst has settled, once more after
  // SettleDelay, when the collectors' sweeps have let go of what the last
  // transactions and their sessions held.
  void ReturnFreePagesSoon(bool settled) {
    if (settled) returnAgainLater_.store(true);
    returnFreePages_.store(true);
  }
  static constexpr std::chrono::milliseconds SettleDelay{8000};
  // How often it has done so.
  std::uint64_t GetFreePageReturns() const { return freePageReturns_.load(); }

  std::size_t GetWorkerCount() const { return workers_.size(); }
  std::size_t GetCleanerCount() const { return cleaners_.size(); }
  const std::vector<std::unique_ptr<plat::Thread>> &GetWorkers() const { return workers_; }
  const std::vector<std::unique_ptr<plat::Thread>> &GetCleaners() const { return cleaners_; }

 private:
  void WorkerMain();
  void CleanerMain();
  static void Clean(SIPTransaction *transaction);

  // A worker is through with one entry.
  void Processed(unsigned half);
  // Waits until no entry is pending in the half; false at the deadline.
  bool WaitDrained(unsigned half, std::chrono::steady_clock::time_point deadline);
  // On the cleaner (see ReturnFreePagesSoon).
  void ReturnFreePages();

  Tools::HandOffQueue<Work> workQueue_;
  std::vector<std::unique_ptr<plat::Thread>> workers_;
  // Entries queued and not yet processed, counted in two halves: new entries
  // go to the half of the current turn, and WaitForQueuedWork starts the
  // next turn, so the half it waits for only drains.
  std::atomic<std::uint64_t> turn_{0};
  std::atomic<std::size_t> pending_[2] = {0, 0};
  // Callers of WaitForQueuedWork, one at a time; workers tell of a drained
  // half only while one waits.
  std::mutex waitMutex_;
  std::atomic<int> drainWaiters_{0};
  std::mutex drainMutex_;
  std::condition_variable drained_;

  Tools::HandOffQueue<SIPTransaction *> finishedQueue_;
  std::vector<std::unique_ptr<plat::Thread>> cleaners_;
  std::atomic<bool> returnFreePages_{false};
  std::atomic<bool> returnAgainLater_{false};
  std::atomic<std::uint64_t> freePageReturns_{0};

  plat::Mutex stopLock_;
  bool stopped_ = false;
};

}  // namespace SIPTransactions
