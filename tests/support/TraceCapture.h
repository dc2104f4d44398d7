// Collects the lines of the portable trace written while it lives, at the
// level given, and puts the trace back as it was.
#pragma once

#include "platform/Trace.h"

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

struct TraceCapture {
  std::vector<std::string> lines;

  explicit TraceCapture(unsigned level = 10) : oldLevel_(plat::Trace::GetLevel()) {
    plat::Trace::SetLevel(level);
    plat::Trace::SetObserver([this](unsigned, const char *, int, const std::string &text) {
      std::lock_guard lock(mutex_);
      lines.push_back(text);
    });
  }
  ~TraceCapture() {
    plat::Trace::SetObserver(nullptr);
    plat::Trace::SetLevel(oldLevel_);
  }
  TraceCapture(const TraceCapture &) = delete;
  TraceCapture &operator=(const TraceCapture &) = delete;

  // Whether a line starts with the text.
  bool Has(const std::string &start) const {
    std::lock_guard lock(mutex_);
    for (const auto &line : lines)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }
  // Every line, for a failure message.
  std::string All() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto &line : lines) out += line + "\n";
    return out;
  }

 private:
  unsigned oldLevel_;
  mutable std::mutex mutex_;
};

}  // namespace TestSupport
