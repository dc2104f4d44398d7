#include "tools/EventQueue.h"

#include "platform/Sync.h"

#include <deque>

namespace EQ {

// Shared by the queue and its processors, so a processor that outlives the
// queue (the queue was destroyed from its own thread) still finds it.
struct EventQueue::Core {
  Core(Notifier n, std::int32_t max) : notifier(std::move(n)), maximum(max) {}

  Notifier notifier;
  std::deque<void *> cells;
  plat::Semaphore semaphore{0, 0x7fffffff};
  mutable plat::Mutex lock;
  std::int32_t maximum;
  EventQueue *owner = nullptr;  // cleared when the queue is destroyed
  bool closing = false;

  std::optional<QueueObject> Take() {
    semaphore.Wait();
    plat::Lock guard(lock);
    if (cells.empty()) return std::nullopt;
    QueueObject cell{cells.front()};
    cells.pop_front();
    return cell;
  }

  void Deliver(void *event) {
    EventQueue *queue;
    {
      plat::Lock guard(lock);
      queue = owner;
    }
    if (queue && notifier) notifier(*queue, event);
  }
};

class EventQueue::QueueProcessor : public plat::Thread {
 public:
  QueueProcessor(std::shared_ptr<Core> core, std::size_t stackSize, const std::string &name)
      : Thread(name, stackSize), core_(std::move(core)) {
    Start();
  }
  ~QueueProcessor() override { WaitForTermination(); }

 protected:
  void Main() override {
    // The object may be handed to this thread and deleted once Main returns;
    // keep the queue state alive independently of it.
    std::shared_ptr<Core> core = core_;
    while (auto cell = core->Take()) core->Deliver(cell->event);
  }

 private:
  std::shared_ptr<Core> core_;
};

EventQueue::EventQueue(Notifier notifier, unsigned processorCount, std::size_t stackSize, std::int32_t maximum,
                       const std::string &threadName)
    : core_(std::make_shared<Core>(std::move(notifier), maximum)) {
  core_->owner = this;
  processors_.reserve(processorCount);
  for (unsigned i = 0; i < processorCount; ++i)
    processors_.push_back(std::make_unique<QueueProcessor>(core_, stackSize, threadName));
}

EventQueue::~EventQueue() {
  {
    plat::Lock guard(core_->lock);
    core_->closing = true;
  }
  for (std::size_t i = 0; i < processors_.size(); ++i) core_->semaphore.Signal();

  // Every other processor drains the queue and ends; the one running this
  // destructor (if any) cannot wait for itself.
  QueueProcessor *self = nullptr;
  for (auto &p : processors_) {
    if (p.get() == plat::Thread::Current())
      self = p.get();
    else
      p->WaitForTermination();
  }
  // Whatever is still queued now has nobody left to deliver it (no
  // processors, or only the one running this): deliver it here.
  for (;;) {
    void *event;
    {
      plat::Lock guard(core_->lock);
      if (core_->cells.empty()) break;
      event = core_->cells.front();
      core_->cells.pop_front();
    }
    core_->Deliver(event);
  }
  if (self) {
    for (auto &p : processors_)
      if (p.get() == self && p->SetAutoDelete()) (void)p.release();
  }
  plat::Lock guard(core_->lock);
  core_->owner = nullptr;
}

bool EventQueue::PostEvent(void *event) {
  {
    plat::Lock guard(core_->lock);
    if (core_->closing) return false;
    if (static_cast<std::int64_t>(core_->cells.size()) >= core_->maximum) return false;
    core_->cells.push_back(event);
  }
  core_->semaphore.Signal();
  return true;
}

std::optional<EventQueue::QueueObject> EventQueue::WaitForEvent() { return core_->Take(); }

std::size_t EventQueue::GetSize() const {
  plat::Lock guard(core_->lock);
  return core_->cells.size();
}

}  // namespace EQ
