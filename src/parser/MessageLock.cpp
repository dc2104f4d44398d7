#include "parser/MessageLock.h"

#include <utility>
#include <vector>

namespace SIPParser {

namespace {

// What the calling thread keeps to free once it lets the lock go.
thread_local std::vector<std::shared_ptr<void>> t_kept;

}  // namespace

void MessageLock::unlock() {
  if (!mutex_.HeldOnce() || t_kept.empty()) {
    mutex_.unlock();
    return;
  }
  std::vector<std::shared_ptr<void>> freed;
  freed.swap(t_kept);
  mutex_.unlock();
  freed.clear();
  // The room is kept for the next hold, unless that hold already kept more.
  if (t_kept.empty()) t_kept.swap(freed);
}

void MessageLock::Release(std::shared_ptr<void> &&object) {
  if (object.use_count() == 1 && mutex_.HeldByCaller())
    t_kept.push_back(std::move(object));
  else
    object.reset();
}

}  // namespace SIPParser
