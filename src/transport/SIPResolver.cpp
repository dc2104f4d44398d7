#include "transport/SIPResolver.h"

#include "platform/Thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

namespace SIPTransports {

namespace {
// An idle thread ends after this long without work.
constexpr std::chrono::seconds IdleTime{5};
// The resolver whose result this thread is handing on, if any.
thread_local const void *handingFor = nullptr;
}  // namespace

struct SIPResolver::State {
  struct Item {
    std::uint64_t id;
    Lookup lookup;
  };

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<Item> queue;
  std::map<std::uint64_t, Done> waiting;  // by item id, until handed on
  std::uint64_t nextId = 0;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t looking = 0;
  std::size_t handing = 0;
  bool closed = false;
};

SIPResolver::SIPResolver() : state_(std::make_shared<State>()) {}

SIPResolver::~SIPResolver() { Close(); }

bool SIPResolver::Submit(Lookup lookup, Done done) {
  State &s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.closed) return false;
  const std::uint64_t id = ++s.nextId;
  s.waiting.emplace(id, std::move(done));
  s.queue.push_back({id, std::move(lookup)});
  if (s.idle > 0 || s.threads >= MaxThreads) {
    s.changed.notify_all();
    return true;
  }
  ++s.threads;
  lock.unlock();
  const std::shared_ptr<State> state = state_;
  if (plat::Thread::Spawn([state] { Serve(state); }, ThreadName)) return true;
  lock.lock();
  --s.threads;
  // Another thread may still come for it; without any, it cannot run.
  if (s.threads > 0) return true;
  s.waiting.erase(id);
  for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
    if (it->id != id) continue;
    Lookup dropped = std::move(it->lookup);
    s.queue.erase(it);
    lock.unlock();
    return false;
  }
  return false;
}

void SIPResolver::Serve(const std::shared_ptr<State> &state) {
  State &s = *state;
  std::unique_lock lock(s.mutex);
  for (;;) {
    ++s.idle;
    const bool work = s.changed.wait_for(lock, IdleTime, [&] { return s.closed || !s.queue.empty(); });
    --s.idle;
    if (s.closed || !work) break;
    State::Item item = std::move(s.queue.front());
    s.queue.pop_front();
    ++s.looking;
    lock.unlock();
    item.lookup();
    item.lookup = nullptr;
    lock.lock();
    --s.looking;
    if (s.closed) break;
    auto it = s.waiting.find(item.id);
    if (it == s.waiting.end()) continue;
    Done done = std::move(it->second);
    s.waiting.erase(it);
    ++s.handing;
    lock.unlock();
    handingFor = &s;
    done();
    done = nullptr;
    handingFor = nullptr;
    lock.lock();
    --s.handing;
    s.changed.notify_all();
  }
  --s.threads;
  s.changed.notify_all();
}

void SIPResolver::Close() {
  State &s = *state_;
  std::deque<State::Item> queued;
  std::map<std::uint64_t, Done> waiting;
  {
    std::unique_lock lock(s.mutex);
    s.closed = true;
    queued.swap(s.queue);
    waiting.swap(s.waiting);
    s.changed.notify_all();
  }
  // Dropped here, outside the lock: what they hold may do work as it goes.
  queued.clear();
  waiting.clear();
  std::unique_lock lock(s.mutex);
  // A result handed on by this very thread cannot be waited for.
  const std::size_t own = handingFor == &s ? 1 : 0;
  s.changed.wait(lock, [&] { return s.handing <= own; });
}

std::size_t SIPResolver::GetPendingCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size() + state_->looking;
}

}  // namespace SIPTransports
