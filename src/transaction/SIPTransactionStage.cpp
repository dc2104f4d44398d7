#include "transaction/SIPTransactionStage.h"

#include "tools/HandOffQueue.h"
#include "platform/Trace.h"
#include "transaction/HeapReturn.h"
#include "transaction/SIPTransaction.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>

namespace SIPTransactions {

namespace {

constexpr auto JoinLimit = std::chrono::milliseconds(5000);

std::string ThreadLine(const char *what, const char *state) {
  std::ostringstream os;
  os << what << " [" << plat::Thread::CurrentId() << "] " << state;
  return os.str();
}

}  // namespace

SIPTransactionStage::SIPTransactionStage(std::int32_t workerCount, std::int32_t cleanerCount) {
  const int workers = std::max(workerCount, 1);
  const int cleaners = std::max(cleanerCount, 1);
  for (int i = 0; i < workers; ++i)
    workers_.push_back(plat::Thread::Create([this] { WorkerMain(); }, "Transaction", ThreadStackSize,
                                            plat::Thread::NormalPriority));
  for (int i = 0; i < cleaners; ++i)
    cleaners_.push_back(plat::Thread::Create([this] { CleanerMain(); }, "Transaction Cleaner", ThreadStackSize,
                                             plat::Thread::HighestPriority));
}

SIPTransactionStage::~SIPTransactionStage() { Stop(); }

void SIPTransactionStage::EnqueueWork(SIPTransaction *transaction, GC::GCObject<SIPTransaction> *wrapper) {
  static const std::string referenceName = "SIPTransactionStage::EnqueueWork";
  Work work;
  work.transaction = transaction;
  if (wrapper != nullptr)
    work.reference = std::make_unique<GC::GCReference<SIPTransaction>>(wrapper, referenceName);
  else
    work.reference = std::make_unique<GC::GCReference<SIPTransaction>>(
        GC::Collector<SIPTransaction>::GetInstance().CreateReference(transaction, referenceName, "SIPTransaction"));
  work.half = static_cast<unsigned>(turn_.load() & 1);
  pending_[work.half].fetch_add(1);
  workQueue_.Push(std::move(work));
}

SIPTransactionStage::Work SIPTransactionStage::DequeueWork() {
  std::optional<Work> work = workQueue_.Take();
  return work ? std::move(*work) : Work();
}

void SIPTransactionStage::EnqueueFinished(SIPTransaction *transaction) { finishedQueue_.Push(transaction); }

SIPTransaction *SIPTransactionStage::DequeueFinished() {
  std::optional<SIPTransaction *> transaction = finishedQueue_.Take();
  return transaction ? *transaction : nullptr;
}

void SIPTransactionStage::WorkerMain() {
  PLAT_TRACE(5, ThreadLine("Transaction Thread", "Started"));
  const Tools::HandOffQueue<Work>::Taker taker(workQueue_);
  for (;;) {
    Work work = DequeueWork();
    if (work.transaction == nullptr) break;
    {
      // Whom the transaction hands work to wakes once it is through, not
      // to wait for the message lock it still takes.
      const Tools::DeferredWakes wakes;
      work.transaction->ProcessEvents(std::move(work.reference));
    }
    Processed(work.half);
  }
  PLAT_TRACE(5, ThreadLine("Transaction Thread", "Terminated"));
}

void SIPTransactionStage::Processed(unsigned half) {
  // Told under the lock, so a waiter between its look at the count and its
  // wait cannot miss it.
  if (pending_[half].fetch_sub(1) != 1 || drainWaiters_.load() == 0) return;
  std::lock_guard lock(drainMutex_);
  drained_.notify_all();
}

bool SIPTransactionStage::WaitDrained(unsigned half, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(drainMutex_);
  return drained_.wait_until(lock, deadline, [&] { return pending_[half].load() == 0; });
}

bool SIPTransactionStage::WaitForQueuedWork(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::lock_guard one(waitMutex_);
  ++drainWaiters_;
  const std::uint64_t turn = turn_.load();
  // The other half holds only entries from before (a waiter that ran out of
  // time may have left some); no new entry goes there during this turn.
  bool drained = WaitDrained(static_cast<unsigned>((turn + 1) & 1), deadline);
  // New entries go to the other half from now on; this one only drains.
  turn_.store(turn + 1);
  drained = WaitDrained(static_cast<unsigned>(turn & 1), deadline) && drained;
  --drainWaiters_;
  return drained;
}

void SIPTransactionStage::Clean(SIPTransaction *transaction) {
  transaction->ProcessEvents();
  transaction->OnCleanup();
  GC::Collector<SIPTransaction>::GetInstance().DestroyObject(transaction);
}

void SIPTransactionStage::CleanerMain() {
  PLAT_TRACE(5, ThreadLine("Transaction Cleaner Thread", "Started"));
  const Tools::HandOffQueue<SIPTransaction *>::Taker taker(finishedQueue_);
  std::optional<std::chrono::steady_clock::time_point> later;
  for (;;) {
    std::optional<SIPTransaction *> transaction = finishedQueue_.Take(later);
    if (!transaction) {
      if (!later || std::chrono::steady_clock::now() < *later) break;  // stopped
      later.reset();
      ReturnFreePages();
      continue;
    }
    if (*transaction == nullptr) continue;
    Clean(*transaction);
    if (returnFreePages_.exchange(false)) ReturnFreePages();
    if (returnAgainLater_.exchange(false)) later = std::chrono::steady_clock::now() + SettleDelay;
  }
  PLAT_TRACE(5, ThreadLine("Transaction Cleaner Thread", "Terminated"));
}

void SIPTransactionStage::ReturnFreePages() {
  const auto start = std::chrono::steady_clock::now();
  HeapReturn::ReturnFreePages();
  ++freePageReturns_;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  PLAT_TRACE(3, "SIPTransactionStage\tFree heap pages given back after a burst of transactions (" +
                    std::to_string(ms.count()) + " ms)");
}

void SIPTransactionStage::Stop() {
  plat::Lock stopLock(stopLock_);
  if (stopped_) return;
  stopped_ = true;

  // A take from the empty pipe ends a thread; work queued before is done first.
  workQueue_.Stop();
  for (auto &worker : workers_) {
    if (!worker->WaitForTermination(JoinLimit)) {
      plat::AssertionFailed(__FILE__, __LINE__, "Transaction Thread failed to terminate");
      worker->WaitForTermination();  // never leave a thread running on a stage that goes away
    }
  }
  finishedQueue_.Stop();
  for (auto &cleaner : cleaners_) {
    if (!cleaner->WaitForTermination(JoinLimit)) {
      plat::AssertionFailed(__FILE__, __LINE__, "Transaction Cleaner Thread failed to terminate");
      cleaner->WaitForTermination();
    }
  }

  // Work entries left over release their references; finished transactions
  // still waiting go to the collector.
  std::deque<Work> work = workQueue_.TakeAll();
  {
    // Nothing is processed any more: nobody waits for it.
    std::lock_guard lock(drainMutex_);
    pending_[0].store(0);
    pending_[1].store(0);
    drained_.notify_all();
  }
  std::deque<SIPTransaction *> finished = finishedQueue_.TakeAll();
  work.clear();
  for (SIPTransaction *transaction : finished) Clean(transaction);
}

}  // namespace SIPTransactions
