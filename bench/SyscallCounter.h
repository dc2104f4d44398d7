// Counts the system calls of this process by kind through the kernel's
// tracepoints (perf events). Opened before the first thread is started, the
// counters follow every thread started later; a second set counts only the
// opening thread, so that a benchmark can leave its own calls out. Where the
// kernel refuses (no tracefs, no permission) the figures are unavailable.
#pragma once

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

namespace bench {

class SyscallCounter {
 public:
  enum Kind { All, Futex, Mprotect, KindCount };

  // Opens the counters on the calling thread.
  SyscallCounter() {
    static const char *const paths[KindCount] = {"raw_syscalls/sys_enter", "syscalls/sys_enter_futex",
                                                 "syscalls/sys_enter_mprotect"};
    for (int k = 0; k < KindCount; ++k) {
      const long id = TracepointId(paths[k]);
      if (id < 0) return;
      whole_[k] = Open(id, true);
      own_[k] = Open(id, false);
      if (whole_[k] < 0 || own_[k] < 0) return;
    }
    available_ = true;
  }
  ~SyscallCounter() {
    for (int k = 0; k < KindCount; ++k) {
      if (whole_[k] >= 0) close(whole_[k]);
      if (own_[k] >= 0) close(own_[k]);
    }
  }
  SyscallCounter(const SyscallCounter &) = delete;
  SyscallCounter &operator=(const SyscallCounter &) = delete;

  bool IsAvailable() const { return available_; }

  // Calls so far of every thread but the opening one.
  std::array<double, KindCount> Others() const {
    std::array<double, KindCount> counts{};
    if (!available_) return counts;
    for (int k = 0; k < KindCount; ++k) counts[k] = static_cast<double>(Read(whole_[k]) - Read(own_[k]));
    return counts;
  }

  // The process's counter, opened before main runs.
  static SyscallCounter &Process();

 private:
  static long TracepointId(const std::string &path) {
    for (const char *root : {"/sys/kernel/tracing/events/", "/sys/kernel/debug/tracing/events/"}) {
      std::ifstream in(std::string(root) + path + "/id");
      long id = -1;
      if (in >> id) return id;
    }
    return -1;
  }
  static int Open(long id, bool inherit) {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.config = static_cast<std::uint64_t>(id);
    attr.inherit = inherit ? 1 : 0;
    attr.exclude_hv = 1;
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  static std::int64_t Read(int fd) {
    std::uint64_t value = 0;
    if (read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return 0;
    return static_cast<std::int64_t>(value);
  }

  std::array<int, KindCount> whole_{-1, -1, -1};
  std::array<int, KindCount> own_{-1, -1, -1};
  bool available_ = false;
};

// Built during static initialisation, on the main thread and before any
// thread of the benchmark starts.
inline SyscallCounter &SyscallCounter::Process() {
  static SyscallCounter counter;
  return counter;
}
namespace {
[[maybe_unused]] const bool syscallCounterOpened = (SyscallCounter::Process(), true);
}

}  // namespace bench
