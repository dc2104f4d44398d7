// Housekeeping timers. Every timer fires on one shared thread
// ("Housekeeper"). A notifier may restart or stop its own timer, or destroy
// it; stopping a timer from another thread waits for a notifier that is
// running at that moment, stopping it from the timer thread never waits.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace plat {

class Timer {
 public:
  using Notifier = std::function<void()>;

  Timer();
  explicit Timer(Notifier notifier);
  ~Timer();

  Timer(const Timer &) = delete;
  Timer &operator=(const Timer &) = delete;

  void SetNotifier(Notifier notifier);

  // Fires once after the interval; restarts a running timer.
  void StartOnce(std::chrono::milliseconds interval);
  // Fires every interval until stopped; restarts a running timer.
  void RunContinuous(std::chrono::milliseconds interval);
  // Starts again with the last interval and kind.
  void Reset();
  void Stop();

  bool IsRunning() const;
  std::chrono::milliseconds GetInterval() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace plat
