// The lock that every operation of every message holds: one recursive lock
// for the whole process. A message content whose last reference goes while a
// thread holds the lock is kept until that thread lets the lock go, and only
// then given back to the heap: the other threads never wait on the lock for
// memory to be freed.
#pragma once

#include "platform/Sync.h"

#include <memory>

namespace SIPParser {

class MessageLock {
 public:
  MessageLock() = default;
  MessageLock(const MessageLock &) = delete;
  MessageLock &operator=(const MessageLock &) = delete;

  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock();

  // Drops the reference: when it is the last and the calling thread holds
  // the lock, the object goes when the thread's outermost hold ends.
  void Release(std::shared_ptr<void> &&object);

 private:
  plat::AdaptiveMutex mutex_;
};

}  // namespace SIPParser
