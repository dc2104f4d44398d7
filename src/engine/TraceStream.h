// A trace line written from stream insertions, built only when the trace is
// open at that level.
#pragma once

#include "platform/Trace.h"

#include <sstream>

#define SIP_TRACE(level, args)                                                 \
  do {                                                                         \
    if (::plat::Trace::CanTrace(level)) {                                      \
      std::ostringstream sipTraceStream_;                                      \
      sipTraceStream_ << args;                                                 \
      ::plat::Trace::Write(level, __FILE__, __LINE__, sipTraceStream_.str());  \
    }                                                                          \
  } while (0)
