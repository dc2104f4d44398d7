// The subscriber manager of the registration event package (RFC 3680):
// every SUBSCRIBE it builds carries the Event "reg". The user agent routes
// to it the messages whose Call-ID belongs to one of its subscriptions.
#pragma once

#include "uacore/RFC3265ClientManager.h"

#include <cstddef>

namespace RFC3680 {

class RFC3680Client : public RFC3265::RFC3265ClientManager {
 public:
  static constexpr const char *EventPackage = "reg";
  static constexpr unsigned DefaultProcessorCount = 2;
  static constexpr std::size_t DefaultStackSize = 2048;

  explicit RFC3680Client(SIP::SIPUserAgent &userAgent, unsigned processorCount = DefaultProcessorCount,
                         std::size_t stackSize = DefaultStackSize);
  // Calls Shutdown, so that work still queued finds the manager whole.
  ~RFC3680Client() override;
};

}  // namespace RFC3680
