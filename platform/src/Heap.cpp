#include "platform/Heap.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace plat {

namespace {

// The size of a thread heap in glibc (twice its largest mmap threshold on a
// 64-bit system): asked for as padding, a new heap is made writable whole.
// The main heap grows by as much at a time, in address space only.
constexpr int ThreadHeapPad = 64 * 1024 * 1024;

}  // namespace

void PrepareHeapForThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(__GLIBC__)
    ::mallopt(M_TOP_PAD, ThreadHeapPad);
#endif
  });
}

}  // namespace plat
