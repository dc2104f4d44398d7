#include "parser/MessageLock.h"

#include <utility>
#include <vector>

namespace SIPParser {

namespace {

// How deep the calling thread holds the lock, and what it keeps to free
// once it lets go.
thread_local unsigned t_depth = 0;
thread_local std::vector<std::shared_ptr<void>> t_kept;

}  // namespace

void MessageLock::lock() {
  mutex_.lock();
  ++t_depth;
}

bool MessageLock::try_lock() {
  if (!mutex_.try_lock()) return false;
  ++t_depth;
  return true;
}

void MessageLock::unlock() {
  if (--t_depth != 0 || t_kept.empty()) {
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
  if (t_depth > 0 && object.use_count() == 1)
    t_kept.push_back(std::move(object));
  else
    object.reset();
}

}  // namespace SIPParser
