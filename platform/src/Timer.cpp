#include "platform/Timer.h"

#include "platform/Thread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace plat {

using Clock = std::chrono::steady_clock;

struct Timer::State {
  Notifier notifier;
  std::chrono::milliseconds interval{0};
  bool periodic = false;
  bool active = false;
  Clock::time_point due{};
  int running = 0;  // notifier calls in progress (0 or 1)
};

namespace {

// The one thread on which every timer fires. It is built on first use and
// lives until the process ends.
class TimerThread : public Thread {
 public:
  static TimerThread &Instance() {
    static TimerThread *instance = [] {
      auto *t = new TimerThread;
      t->Start();
      return t;
    }();
    return *instance;
  }

  std::mutex mutex;
  std::condition_variable changed;    // a timer was started, stopped or re-armed
  std::condition_variable finished;   // a notifier returned
  std::set<std::shared_ptr<Timer::State>> timers;

  void Arm(const std::shared_ptr<Timer::State> &s) {
    timers.insert(s);
    changed.notify_one();
  }

 protected:
  void Main() override {
    std::unique_lock lock(mutex);
    for (;;) {
      std::shared_ptr<Timer::State> next;
      for (const auto &s : timers)
        if (s->active && (!next || s->due < next->due)) next = s;
      if (!next) {
        changed.wait(lock);
        continue;
      }
      if (Clock::now() < next->due) {
        changed.wait_until(lock, next->due);
        continue;
      }
      // Re-arm or disarm before the call, so the notifier may restart or
      // stop its own timer and nothing here overrides it afterwards.
      if (next->periodic && next->interval.count() > 0) {
        next->due += next->interval;
        if (next->due < Clock::now()) next->due = Clock::now() + next->interval;
      } else {
        next->active = false;
        timers.erase(next);
      }
      ++next->running;
      Timer::Notifier fn = next->notifier;
      lock.unlock();
      if (fn) fn();
      fn = nullptr;
      lock.lock();
      --next->running;
      finished.notify_all();
    }
  }

 private:
  TimerThread() : Thread("Housekeeper") {}
};

}  // namespace

Timer::Timer() : state_(std::make_shared<State>()) {}

Timer::Timer(Notifier notifier) : Timer() { state_->notifier = std::move(notifier); }

Timer::~Timer() { Stop(); }

void Timer::SetNotifier(Notifier notifier) {
  auto &tt = TimerThread::Instance();
  std::lock_guard lock(tt.mutex);
  state_->notifier = std::move(notifier);
}

namespace {

void Arm(const std::shared_ptr<Timer::State> &state, std::chrono::milliseconds interval, bool periodic) {
  auto &tt = TimerThread::Instance();
  std::lock_guard lock(tt.mutex);
  state->interval = interval;
  state->periodic = periodic;
  state->active = true;
  state->due = Clock::now() + interval;
  tt.Arm(state);
}

}  // namespace

void Timer::StartOnce(std::chrono::milliseconds interval) { Arm(state_, interval, false); }

void Timer::RunContinuous(std::chrono::milliseconds interval) { Arm(state_, interval, true); }

void Timer::Reset() {
  auto &tt = TimerThread::Instance();
  std::lock_guard lock(tt.mutex);
  state_->active = true;
  state_->due = Clock::now() + state_->interval;
  tt.Arm(state_);
}

void Timer::Stop() {
  auto &tt = TimerThread::Instance();
  std::unique_lock lock(tt.mutex);
  state_->active = false;
  tt.timers.erase(state_);
  tt.changed.notify_one();
  // A notifier running on another thread's behalf is waited for; on the
  // timer thread itself that would wait forever.
  if (Thread::Current() != &tt) tt.finished.wait(lock, [this] { return state_->running == 0; });
}

bool Timer::IsRunning() const {
  auto &tt = TimerThread::Instance();
  std::lock_guard lock(tt.mutex);
  return state_->active;
}

std::chrono::milliseconds Timer::GetInterval() const {
  auto &tt = TimerThread::Instance();
  std::lock_guard lock(tt.mutex);
  return state_->interval;
}

}  // namespace plat
