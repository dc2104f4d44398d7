// The process's heap. The shipped programs and the benchmarks are linked with
// jemalloc where it is installed (each thread allocates from a cache of its
// own and gives a block freed on another thread back without waiting on that
// thread's heap); sanitizer builds and a build without it use glibc's malloc.
// What needs telling apart is here: how glibc's thread heaps grow, the bytes
// in use, and giving free pages back after a burst.
//
// glibc gives each thread that allocates a heap of its own (an arena; past
// eight per core they are shared), which by default it makes writable a page
// at a time as it grows: one system call (mprotect) for every few requests a
// busy stack answers. Prepared once, before the first of our threads starts,
// every such heap is made writable in one piece when it is created. That
// reserves address space only: a page costs memory once it is used, and freed
// pages are given back as before. (The setting also keeps glibc's threshold
// for blocks given their own mapping at its default of 128 KiB, where it
// would otherwise rise with the blocks freed.)
#pragma once

#include <cstddef>

namespace plat {

// Applies glibc's setting once per process; later calls do nothing.
void PrepareHeapForThreads();

// The bytes of the heap handed out and not yet freed, every thread's: as
// jemalloc, glibc or, in a sanitizer build, the sanitizer's allocator counts
// them.
std::size_t HeapInUse();

// Gives the heap's free pages back to the system, of every thread's heap.
void ReturnFreeHeapPages();

}  // namespace plat
