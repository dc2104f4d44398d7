// The softphone's PC-sound side ("pc"): outgoing calls start here with a
// destination given, and incoming calls are offered to the manager.
#pragma once

#include "media/OpalPCSSEndPoint.h"

namespace Tlx {

class SoftPhoneManager;

class SoftPhonePCSSEndPoint : public OpalPCSSEndPoint {
 public:
  explicit SoftPhonePCSSEndPoint(SoftPhoneManager &manager);

  std::string OnGetDestination(const OpalPCSSConnection &connection) override;
  bool OnShowIncoming(const OpalPCSSConnection &connection) override;
  bool OnShowOutgoing(const OpalPCSSConnection &connection) override;

 private:
  SoftPhoneManager &softPhone_;
};

}  // namespace Tlx
