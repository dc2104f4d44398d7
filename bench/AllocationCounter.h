// Counts the heap allocations of a benchmark program by replacing the global
// operator new: always those of each thread by itself, and, once a
// benchmark switches it on, those of every thread together. Counting every
// thread costs an atomic addition per allocation, which a single-threaded
// benchmark timed against another library does without. Include it in the
// one source file of a benchmark program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace bench {

// This thread's allocations since it started.
inline thread_local long threadAllocations = 0;
// Every thread's allocations since countEveryThread was set.
inline std::atomic<long> allocations{0};
inline std::atomic<bool> countEveryThread{false};

}  // namespace bench

void *operator new(std::size_t size) {
  ++bench::threadAllocations;
  if (bench::countEveryThread.load(std::memory_order_relaxed))
    bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
