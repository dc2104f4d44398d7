// Trace lines of the media layer go to the portable trace ("opal.log").
#pragma once

#include "platform/TraceStream.h"

#define OPAL_TRACE(level, args) PLAT_TRACE_STREAM(level, args)
