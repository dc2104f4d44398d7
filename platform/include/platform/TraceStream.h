// A trace line written from stream insertions (`a << b << c`), built only
// when the trace is open at that level.
#pragma once

#include "platform/Trace.h"

#include <sstream>

#define PLAT_TRACE_STREAM(level, args)                                         \
  do {                                                                         \
    if (::plat::Trace::CanTrace(level)) {                                      \
      std::ostringstream platTraceStream_;                                     \
      platTraceStream_ << args;                                                \
      ::plat::Trace::Write(level, __FILE__, __LINE__, platTraceStream_.str()); \
    }                                                                          \
  } while (0)
