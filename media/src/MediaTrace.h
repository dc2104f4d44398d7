// Trace lines of the media layer go to the portable trace ("opal.log").
#pragma once

#include "platform/Trace.h"

#include <sstream>

#define OPAL_TRACE(level, args)                                                      \
  do {                                                                               \
    if (::plat::Trace::CanTrace(level)) {                                            \
      std::ostringstream opalTraceStream_;                                           \
      opalTraceStream_ << args;                                                      \
      ::plat::Trace::Write(level, __FILE__, __LINE__, opalTraceStream_.str());       \
    }                                                                                \
  } while (0)
