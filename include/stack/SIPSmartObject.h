// The common base of the user-agent core's sessions.
#pragma once

namespace SIP {

class SIPSmartObject {
 public:
  virtual ~SIPSmartObject() = default;
  virtual void Cleanup() = 0;
};

}  // namespace SIP
