// Named threads. A thread object runs its Main on a thread of its own; its
// full name is kept here for log lines (the kernel keeps only 15 characters),
// stack sizes below MinimumStackSize are raised to it, priorities are applied
// as far as the system lets an unprivileged process.
//
// A derived class that starts its thread at construction calls Start() as the
// last step of its own constructor, and a derived class whose Main uses its
// members waits for the thread in its own destructor: the base destructor
// joins too, but by then the derived part is already gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>

namespace plat {

class Thread {
 public:
  enum Priority { LowestPriority, LowPriority, NormalPriority, HighPriority, HighestPriority };

  static constexpr std::size_t MinimumStackSize = 256 * 1024;

  // stackSize 0 takes the system's default size.
  explicit Thread(std::string name, std::size_t stackSize = 0, Priority priority = NormalPriority);
  virtual ~Thread();

  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

  // Starts the thread; a second call does nothing. False when the system
  // could not create it.
  bool Start();

  // Waits for Main to return. The timed form returns false when the thread is
  // still running at the limit (or when called on the thread itself).
  void WaitForTermination();
  bool WaitForTermination(std::chrono::milliseconds limit);

  // Hands the object to its own thread, which deletes it when Main returns;
  // for an owner that must let go of a thread from inside that thread. False
  // when the thread is not running (the caller keeps the object then).
  bool SetAutoDelete();

  bool IsStarted() const;
  bool IsTerminated() const;

  std::string GetThreadName() const;
  void SetThreadName(const std::string &name);
  std::size_t GetStackSize() const { return stackSize_; }
  Priority GetPriority() const { return priority_; }

  // The thread object of the calling thread, or null for a thread this class
  // did not start (the process's main thread, a library's thread).
  static Thread *Current();
  // Full name of the calling thread, or empty for a thread not started here.
  static std::string CurrentName();
  // The kernel's id of the calling thread.
  static std::uint64_t CurrentId();
  static void Sleep(std::chrono::milliseconds interval);

  // A thread that runs fn and is started at once; the caller owns it.
  static std::unique_ptr<Thread> Create(std::function<void()> fn, std::string name,
                                        std::size_t stackSize = 0, Priority priority = NormalPriority);
  // A thread that runs fn, is started at once and deletes itself when fn
  // returns. False when it could not be started.
  static bool Spawn(std::function<void()> fn, std::string name, std::size_t stackSize = 0,
                    Priority priority = NormalPriority);

 protected:
  virtual void Main() = 0;

 private:
  static void *Trampoline(void *arg);
  void Join();

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::string name_;
  std::size_t stackSize_;
  Priority priority_;
  pthread_t handle_{};
  bool started_ = false;
  bool terminated_ = false;
  bool joined_ = false;
  bool autoDelete_ = false;
};

}  // namespace plat
