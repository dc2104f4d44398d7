#include "platform/Heap.h"

#include <cstdint>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// A sanitizer build allocates through the sanitizer, which keeps its own count.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TALLIX_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TALLIX_SANITIZER_HEAP 1
#endif
#if defined(TALLIX_SANITIZER_HEAP)
#include <sanitizer/allocator_interface.h>
#endif

// jemalloc's control interface, present only when the program is linked
// with it.
extern "C" int mallctl(const char *name, void *oldp, std::size_t *oldlenp, void *newp, std::size_t newlen)
    __attribute__((weak));

// jemalloc's settings, read when it starts (MALLOC_CONF in the environment
// still adds to them). Each thread's cache keeps at most a few freed blocks of
// each size and none above 4 KiB: the threads that freed most of a burst's
// blocks then sit idle, and whatever their caches hold stays with them and
// keeps whole pages in use. Smaller caches keep the hand-over of blocks
// between threads without a lock, and give most of a burst back.
extern "C" {
__attribute__((used)) const char *malloc_conf = "tcache_max:4096,tcache_nslots_small_max:32,tcache_nslots_large:8";
}

namespace plat {

namespace {

// The size of a thread heap in glibc (twice its largest mmap threshold on a
// 64-bit system): asked for as padding, a new heap is made writable whole.
// The main heap grows by as much at a time, in address space only.
constexpr int ThreadHeapPad = 64 * 1024 * 1024;

// jemalloc's name for every arena at once.
constexpr const char *PurgeEveryArena = "arena.4096.purge";

// True when the process allocates through jemalloc.
bool HeapIsJemalloc() { return mallctl != nullptr; }

}  // namespace

void PrepareHeapForThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(__GLIBC__)
    if (!HeapIsJemalloc()) ::mallopt(M_TOP_PAD, ThreadHeapPad);
#endif
  });
}

std::size_t HeapInUse() {
#if defined(TALLIX_SANITIZER_HEAP)
  return __sanitizer_get_current_allocated_bytes();
#else
  if (HeapIsJemalloc()) {
    // Statistics are read as of the last epoch: move it on first.
    std::uint64_t epoch = 1;
    std::size_t size = sizeof(epoch);
    mallctl("epoch", &epoch, &size, &epoch, size);
    std::size_t allocated = 0;
    size = sizeof(allocated);
    if (mallctl("stats.allocated", &allocated, &size, nullptr, 0) != 0) return 0;
    return allocated;
  }
#if defined(__GLIBC__)
  return ::mallinfo2().uordblks;
#else
  return 0;
#endif
#endif
}

void ReturnFreeHeapPages() {
  if (HeapIsJemalloc()) {
    mallctl(PurgeEveryArena, nullptr, nullptr, nullptr, 0);
    return;
  }
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace plat
