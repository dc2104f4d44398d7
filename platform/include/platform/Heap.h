// How the C library's heap grows for the process's threads. Each thread that
// allocates gets a heap of its own (an arena; past eight per core they are
// shared), which glibc by default makes writable a page at a time as it
// grows: one system call (mprotect) for every few requests a busy stack
// answers. Prepared once, before the first of our threads starts, every such
// heap is made writable in one piece when it is created. That reserves
// address space only: a page costs memory once it is used, and freed pages
// are given back as before. (The setting also keeps glibc's threshold for
// blocks given their own mapping at its default of 128 KiB, where it would
// otherwise rise with the blocks freed.)
#pragma once

namespace plat {

// Applies the setting once per process; later calls do nothing.
void PrepareHeapForThreads();

}  // namespace plat
