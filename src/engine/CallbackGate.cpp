#include "engine/CallbackGate.h"

namespace OPAL {

CallbackGate::Pass::~Pass() {
  if (gate_ != nullptr) gate_->Leave();
}

CallbackGate::Pass CallbackGate::Enter() {
  std::lock_guard lock(mutex_);
  if (!open_) return Pass(nullptr);
  ++inside_;
  return Pass(this);
}

void CallbackGate::Leave() {
  std::lock_guard lock(mutex_);
  // Woken under the lock: the closer may destroy the gate as soon as it
  // sees the last pass returned.
  if (--inside_ == 0) left_.notify_all();
}

void CallbackGate::Close() {
  std::unique_lock lock(mutex_);
  open_ = false;
  left_.wait(lock, [this] { return inside_ == 0; });
}

bool CallbackGate::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace OPAL
