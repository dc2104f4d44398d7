// The door through which the SIP stack's threads reach the handlers of an
// endpoint and of its manager. A handler runs only on a pass from the open
// gate. Closing the gate waits until every pass handed out is returned;
// from then on no handler starts, and what would have called one is dropped.
// The destructor of a class whose handlers the stack reaches closes it
// before those handlers go; it is never closed from inside a handler.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace OPAL {

class CallbackGate {
 public:
  // Held for the length of one handler; empty when the gate was closed.
  class Pass {
   public:
    Pass(Pass &&other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass(const Pass &) = delete;
    Pass &operator=(const Pass &) = delete;
    Pass &operator=(Pass &&) = delete;
    ~Pass();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class CallbackGate;
    explicit Pass(CallbackGate *gate) : gate_(gate) {}
    CallbackGate *gate_;
  };

  CallbackGate() = default;
  CallbackGate(const CallbackGate &) = delete;
  CallbackGate &operator=(const CallbackGate &) = delete;

  // A pass while the gate is open, an empty one once it is closed.
  Pass Enter();
  // Hands out no pass from now on and waits for those handed out before.
  // Repeatable.
  void Close();
  bool IsOpen() const;

 private:
  void Leave();

  mutable std::mutex mutex_;
  std::condition_variable left_;
  std::size_t inside_ = 0;
  bool open_ = true;
};

}  // namespace OPAL
