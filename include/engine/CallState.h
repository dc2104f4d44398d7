// The states of the softphone's one call: kept by the softphone manager and
// read by the front end through the softphone interface.
#pragma once

#include <cstdint>

namespace Tlx {

struct SoftPhoneCallStates {
  enum CallState : std::int32_t { Idle = 0, Calling = 1, Offered = 2, Answering = 3, Established = 4 };
};

}  // namespace Tlx
