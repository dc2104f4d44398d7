// Counts the heap allocations of a benchmark program by replacing the global
// operator new: always those of each thread by itself, and, once a
// benchmark switches it on, those of every thread together. For the total
// each thread counts in a tally of its own, which only it writes: no
// allocation pays for an atomic addition on a counter every thread shares,
// so counting does not slow the threads it watches. Include it in the one
// source file of a benchmark program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace bench {

// This thread's allocations since it started.
inline thread_local long threadAllocations = 0;

inline std::atomic<bool> countEveryThread{false};

// A thread's count of allocations since countEveryThread was set, on a
// cache line of its own. Made on the thread's first counted allocation and
// kept for the program's life: a thread that ends leaves its count behind.
struct ThreadTally {
  alignas(64) std::atomic<long> count{0};
  ThreadTally *next = nullptr;
};
inline std::atomic<ThreadTally *> tallies{nullptr};
inline thread_local ThreadTally *threadTally = nullptr;

inline ThreadTally *NewTally() {
  // Not from operator new, which would count it.
  auto *tally = new (std::aligned_alloc(alignof(ThreadTally), sizeof(ThreadTally))) ThreadTally;
  tally->next = tallies.load(std::memory_order_relaxed);
  while (!tallies.compare_exchange_weak(tally->next, tally, std::memory_order_release, std::memory_order_relaxed)) {
  }
  return tally;
}

// Every thread's allocations since countEveryThread was set.
inline long AllAllocations() {
  long sum = 0;
  for (ThreadTally *t = tallies.load(std::memory_order_acquire); t != nullptr; t = t->next)
    sum += t->count.load(std::memory_order_relaxed);
  return sum;
}

}  // namespace bench

void *operator new(std::size_t size) {
  ++bench::threadAllocations;
  if (bench::countEveryThread.load(std::memory_order_relaxed)) {
    if (bench::threadTally == nullptr) bench::threadTally = bench::NewTally();
    std::atomic<long> &count = bench::threadTally->count;
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
