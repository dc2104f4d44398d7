// Trace lines of the SIP endpoint go to the portable trace ("opal.log"),
// built from stream insertions only when the trace is open at that level.
#pragma once

#include "platform/TraceStream.h"

#define SIP_TRACE(level, args) PLAT_TRACE_STREAM(level, args)
