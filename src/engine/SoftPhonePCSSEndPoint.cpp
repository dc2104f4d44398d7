#include "engine/SoftPhonePCSSEndPoint.h"

#include "engine/SoftPhoneManager.h"

#include <ctime>
#include <iostream>

namespace Tlx {

SoftPhonePCSSEndPoint::SoftPhonePCSSEndPoint(SoftPhoneManager &manager)
    : OpalPCSSEndPoint(manager, SoftPhoneManager::PCPrefix), softPhone_(manager) {}

std::string SoftPhonePCSSEndPoint::OnGetDestination(const OpalPCSSConnection &) { return {}; }

bool SoftPhonePCSSEndPoint::OnShowIncoming(const OpalPCSSConnection &connection) {
  softPhone_.OnShowIncoming(connection);
  return true;
}

bool SoftPhonePCSSEndPoint::OnShowOutgoing(const OpalPCSSConnection &connection) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char when[32];
  std::strftime(when, sizeof when, "%a %I:%M%p", &local);
  std::cout << connection.GetRemotePartyName() << " is ringing on " << when << " ..." << std::endl;
  return true;
}

}  // namespace Tlx
