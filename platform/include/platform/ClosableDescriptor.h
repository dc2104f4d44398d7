// A socket descriptor that any thread may close while others are blocked on
// it: the shared core of the UDP and TCP sockets.
//
// Beside the descriptor stands a wake-up event. Closing wakes every thread
// waiting on the descriptor, and the descriptor itself is released only when
// its last user lets it go, so a closed descriptor's number is never reused
// under a thread that is still waiting on it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace plat {

class ClosableDescriptor {
 public:
  ClosableDescriptor() = default;
  ~ClosableDescriptor();
  ClosableDescriptor(const ClosableDescriptor &) = delete;
  ClosableDescriptor &operator=(const ClosableDescriptor &) = delete;

  // Takes a descriptor with a fresh wake-up event. False, with the descriptor
  // closed, when one is still held (EISCONN) or no wake-up event could be made.
  bool Adopt(int fd);
  // Holds a descriptor and is not closed.
  bool IsOpen() const;
  // Holds a descriptor, closed or not: a closed one stays until its last user lets it go.
  bool IsHeld() const;
  // Closes and wakes every thread waiting on it. Safe from any thread, repeatable.
  void Close();

  // The descriptor for one use, -1 (error EBADF) when closed; Release after each use.
  int Acquire();
  void Release();
  // The wake-up event, readable once the descriptor is closed; valid while acquired.
  int WakeDescriptor() const;
  // Waits for the events on the acquired descriptor: 1 ready, 0 time-out
  // (ETIMEDOUT), -1 closed meanwhile (EBADF) or failed. Negative waits without limit.
  int Wait(int fd, short events, int timeoutMs);

  // The last error, as errno and as text; set by any thread without the lock.
  void SetError(int err) const { lastError_ = err; }
  int GetErrorNumber() const { return lastError_; }
  std::string GetErrorText() const;

  // Acquires the descriptor for one scope and releases it on every way out.
  class Use {
   public:
    explicit Use(ClosableDescriptor &d) : d_(d), fd_(d.Acquire()) {}
    ~Use() {
      if (fd_ >= 0) d_.Release();
    }
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;
    // The descriptor, -1 when it was closed.
    int fd() const { return fd_; }

   private:
    ClosableDescriptor &d_;
    int fd_;
  };

 private:
  void CloseLocked();

  mutable std::mutex mutex_;
  int fd_ = -1;
  int wakeFd_ = -1;
  bool closed_ = false;
  int users_ = 0;
  mutable std::atomic<int> lastError_{0};
};

}  // namespace plat
