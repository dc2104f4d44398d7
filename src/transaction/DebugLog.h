// Whether a logger writes its Debug3 lines at all, so that the text of a
// line nobody reads is not put together.
#pragma once

#include "tools/Logger.h"

namespace SIPTransactions {

inline bool WritesDebug3(const Tools::Logger &logger) {
  if (logger.Debug3 == nullptr) return false;
  auto destination = logger.GetDestination();
  return destination && destination->GetLevel() >= 3;
}

}  // namespace SIPTransactions
