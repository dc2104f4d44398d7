/*
 * Runs a virtual Main on a POSIX thread and tracks its life under one mutex. The flags started_,
 * terminated_, joined_ and autoDelete_ decide whether the destructor, Join or the finishing thread
 * releases the pthread. Trampoline sets the thread-local current thread, applies name and
 * priority, runs Main, then marks termination and wakes waiters on ended_. An auto-delete thread
 * is created detached, or switched to detached, and deletes its own object after Main returns;
 * otherwise the owner waits for termination and joins.
 */
#include "platform/Thread.h"

#include "platform/Heap.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

namespace {

// Set only by Trampoline, so Current returns null on threads not started through this class.
thread_local Thread *currentThread = nullptr;

// Nice values for the priorities; raising priority usually needs privileges
// and is then silently left as it is.
int NiceFor(Thread::Priority p) {
  // Lower nice values mean higher priority: Highest maps to -10 and Lowest to 19.
  switch (p) {
    case Thread::LowestPriority: return 19;
    case Thread::LowPriority: return 10;
    case Thread::NormalPriority: return 0;
    case Thread::HighPriority: return -5;
    case Thread::HighestPriority: return -10;
  }
  return 0;
}

class FunctionThread : public Thread {
 public:
  FunctionThread(std::function<void()> fn, std::string name, std::size_t stack, Priority prio)
      : Thread(std::move(name), stack, prio), fn_(std::move(fn)) {}
  // Waiting here, before the base destructor runs, keeps Main and fn_ alive while the thread still
  // uses them; once this destructor body ends, the derived part is gone.
  ~FunctionThread() override { WaitForTermination(); }

 protected:
  void Main() override { fn_(); }

 private:
  std::function<void()> fn_;
};

}  // namespace

// A stack size of 0 keeps the platform default; any other value is raised to at least
// MinimumStackSize.
Thread::Thread(std::string name, std::size_t stackSize, Priority priority)
    : name_(std::move(name)),
      stackSize_(stackSize == 0 ? 0 : std::max(stackSize, MinimumStackSize)),
      priority_(priority) {}

Thread::~Thread() {
  std::unique_lock lock(mutex_);
  if (!started_ || joined_) return;
  // An object destroyed on its own thread cannot join itself, so the pthread is detached and its
  // resources are released when it exits.
  if (pthread_equal(handle_, pthread_self())) {
    joined_ = true;
    pthread_detach(handle_);
    return;
  }
  ended_.wait(lock, [this] { return terminated_; });
  lock.unlock();
  Join();
}

bool Thread::Start() {
  std::lock_guard lock(mutex_);
  if (started_) return true;
  // Before the thread's first allocation gives it a heap of its own.
  PrepareHeapForThreads();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The size is also raised to PTHREAD_STACK_MIN, below which pthread_attr_setstacksize fails.
  if (stackSize_ != 0) pthread_attr_setstacksize(&attr, std::max<std::size_t>(stackSize_, PTHREAD_STACK_MIN));
  if (autoDelete_) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&handle_, &attr, &Thread::Trampoline, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  started_ = true;
  // A detached thread can never be joined, so it is marked as joined to keep Join and the
  // destructor from calling pthread_join.
  if (autoDelete_) joined_ = true;
  return true;
}

void *Thread::Trampoline(void *arg) {
  auto *self = static_cast<Thread *>(arg);
  currentThread = self;
  std::string name = self->GetThreadName();
  // Linux limits thread names to 15 characters plus the terminator, so longer names are cut.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  if (self->priority_ != NormalPriority) {
    // Linux applies nice values per thread when given the thread's id.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), NiceFor(self->priority_));
  }
  // Exceptions are caught here, because one escaping a thread's start function would call
  // std::terminate.
  try {
    self->Main();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "Thread \"%s\" ended by exception: %s\n", name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "Thread \"%s\" ended by an unknown exception\n", name.c_str());
  }
  bool autoDelete;
  {
    std::lock_guard lock(self->mutex_);
    self->terminated_ = true;
    // autoDelete_ is copied under the lock, and the object is deleted only after the lock is
    // released, since the mutex belongs to the object.
    autoDelete = self->autoDelete_;
    self->ended_.notify_all();
  }
  currentThread = nullptr;
  if (autoDelete) delete self;
  return nullptr;
}

void Thread::Join() {
  std::lock_guard lock(mutex_);
  // Calling Join again, or on a detached thread, does nothing.
  if (joined_) return;
  joined_ = true;
  pthread_join(handle_, nullptr);
}

void Thread::WaitForTermination() {
  std::unique_lock lock(mutex_);
  // Returns at once if the thread never started, or if called from the thread itself, which would
  // otherwise wait on its own end.
  if (!started_ || pthread_equal(handle_, pthread_self())) return;
  ended_.wait(lock, [this] { return terminated_; });
  lock.unlock();
  Join();
}

bool Thread::WaitForTermination(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // A thread that never started counts as ended; the thread itself cannot wait for its own end and
  // gets false.
  if (!started_) return true;
  if (pthread_equal(handle_, pthread_self())) return false;
  if (!ended_.wait_for(lock, limit, [this] { return terminated_; })) return false;
  lock.unlock();
  Join();
  return true;
}

bool Thread::SetAutoDelete() {
  std::lock_guard lock(mutex_);
  // Once terminated_ is set, Trampoline has already read autoDelete_, so switching now would leave
  // the object undeleted. Such threads are refused, as are unstarted and already joined ones.
  if (!started_ || terminated_ || joined_) return false;
  autoDelete_ = true;
  joined_ = true;
  pthread_detach(handle_);
  return true;
}

bool Thread::IsStarted() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool Thread::IsTerminated() const {
  std::lock_guard lock(mutex_);
  return terminated_;
}

std::string Thread::GetThreadName() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void Thread::SetThreadName(const std::string &name) {
  std::lock_guard lock(mutex_);
  name_ = name;
  if (started_ && !terminated_) pthread_setname_np(handle_, name.substr(0, 15).c_str());
}

Thread *Thread::Current() { return currentThread; }

std::string Thread::CurrentName() {
  return currentThread ? currentThread->GetThreadName() : std::string();
}

// The kernel thread id, which Trace prints for threads without a name.
std::uint64_t Thread::CurrentId() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

void Thread::Sleep(std::chrono::milliseconds interval) {
  if (interval.count() <= 0) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(interval.count() / 1000);
  ts.tv_nsec = static_cast<long>((interval.count() % 1000) * 1000000);
  // nanosleep writes the time left back into ts, so a sleep cut short by a signal resumes with the
  // remainder; 1500 ms becomes 1 s and 500000000 ns.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::unique_ptr<Thread> Thread::Create(std::function<void()> fn, std::string name, std::size_t stackSize,
                                       Priority priority) {
  // The thread is returned whether or not Start succeeded; IsStarted tells which.
  auto t = std::make_unique<FunctionThread>(std::move(fn), std::move(name), stackSize, priority);
  t->Start();
  return t;
}

bool Thread::Spawn(std::function<void()> fn, std::string name, std::size_t stackSize, Priority priority) {
  auto *t = new FunctionThread(std::move(fn), std::move(name), stackSize, priority);
  // Set before Start so the thread is created detached and deletes itself; on failure it is
  // cleared before the object is deleted here.
  t->autoDelete_ = true;
  if (!t->Start()) {
    t->autoDelete_ = false;
    delete t;
    return false;
  }
  return true;
}

}  // namespace plat
