#include "transaction/SIPTransactionStage.h"

#include "platform/Trace.h"
#include "transaction/SIPTransaction.h"

#include <algorithm>
#include <chrono>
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

void SIPTransactionStage::EnqueueWork(SIPTransaction *transaction) {
  Work work;
  work.transaction = transaction;
  work.reference = std::make_unique<GC::GCReference<SIPTransaction>>(
      GC::Collector<SIPTransaction>::GetInstance().CreateReference(transaction, "SIPTransactionStage::EnqueueWork",
                                                                   "SIPTransaction"));
  {
    plat::Lock lock(workLock_);
    workQueue_.push_back(std::move(work));
  }
  workSemaphore_.Signal();
}

SIPTransactionStage::Work SIPTransactionStage::DequeueWork() {
  workSemaphore_.Wait();
  plat::Lock lock(workLock_);
  if (workQueue_.empty()) return Work();
  Work work = std::move(workQueue_.front());
  workQueue_.pop_front();
  return work;
}

void SIPTransactionStage::EnqueueFinished(SIPTransaction *transaction) {
  {
    plat::Lock lock(finishedLock_);
    finishedQueue_.push_back(transaction);
  }
  finishedSemaphore_.Signal();
}

SIPTransaction *SIPTransactionStage::DequeueFinished() {
  finishedSemaphore_.Wait();
  plat::Lock lock(finishedLock_);
  if (finishedQueue_.empty()) return nullptr;
  SIPTransaction *transaction = finishedQueue_.front();
  finishedQueue_.pop_front();
  return transaction;
}

void SIPTransactionStage::WorkerMain() {
  PLAT_TRACE(5, ThreadLine("Transaction Thread", "Started"));
  for (;;) {
    Work work = DequeueWork();
    if (work.transaction == nullptr) break;
    work.transaction->ProcessEvents(std::move(work.reference));
  }
  PLAT_TRACE(5, ThreadLine("Transaction Thread", "Terminated"));
}

void SIPTransactionStage::Clean(SIPTransaction *transaction) {
  transaction->ProcessEvents();
  transaction->OnCleanup();
  GC::Collector<SIPTransaction>::GetInstance().DestroyObject(transaction);
}

void SIPTransactionStage::CleanerMain() {
  PLAT_TRACE(5, ThreadLine("Transaction Cleaner Thread", "Started"));
  for (;;) {
    SIPTransaction *transaction = DequeueFinished();
    if (transaction == nullptr) break;
    Clean(transaction);
  }
  PLAT_TRACE(5, ThreadLine("Transaction Cleaner Thread", "Terminated"));
}

void SIPTransactionStage::Stop() {
  plat::Lock stopLock(stopLock_);
  if (stopped_) return;
  stopped_ = true;

  // One empty take per thread ends it; work queued before is done first.
  for (std::size_t i = 0; i < workers_.size(); ++i) workSemaphore_.Signal();
  for (auto &worker : workers_) {
    if (!worker->WaitForTermination(JoinLimit)) {
      plat::AssertionFailed(__FILE__, __LINE__, "Transaction Thread failed to terminate");
      worker->WaitForTermination();  // never leave a thread running on a stage that goes away
    }
  }
  for (std::size_t i = 0; i < cleaners_.size(); ++i) finishedSemaphore_.Signal();
  for (auto &cleaner : cleaners_) {
    if (!cleaner->WaitForTermination(JoinLimit)) {
      plat::AssertionFailed(__FILE__, __LINE__, "Transaction Cleaner Thread failed to terminate");
      cleaner->WaitForTermination();
    }
  }

  // Work entries left over release their references; finished transactions
  // still waiting go to the collector.
  std::deque<Work> work;
  std::deque<SIPTransaction *> finished;
  {
    plat::Lock lock(workLock_);
    work.swap(workQueue_);
  }
  {
    plat::Lock lock(finishedLock_);
    finished.swap(finishedQueue_);
  }
  work.clear();
  for (SIPTransaction *transaction : finished) Clean(transaction);
}

}  // namespace SIPTransactions
