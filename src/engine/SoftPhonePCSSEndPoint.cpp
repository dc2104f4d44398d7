/*
 * Ties the PC sound-system endpoint to the softphone manager. Incoming calls are shown through the
 * manager. Outgoing ringing is logged to standard output with the time. No destination is ever
 * proposed.
 */
#include "engine/SoftPhonePCSSEndPoint.h"

#include "LogText.h"
#include "engine/SoftPhoneManager.h"

#include <iostream>

namespace Tlx {

SoftPhonePCSSEndPoint::SoftPhonePCSSEndPoint(SoftPhoneManager &manager)
    : OpalPCSSEndPoint(manager, SoftPhoneManager::PCPrefix), softPhone_(manager) {}

std::string SoftPhonePCSSEndPoint::OnGetDestination(const OpalPCSSConnection &) { return {}; }

bool SoftPhonePCSSEndPoint::OnShowIncoming(const OpalPCSSConnection &connection) {
  return softPhone_.OnShowIncoming(connection);
}

bool SoftPhonePCSSEndPoint::OnShowOutgoing(const OpalPCSSConnection &connection) {
  std::cout << Tools::LogText(connection.GetRemotePartyName()) << " is ringing on "
            << SoftPhoneManager::ShortTime(std::chrono::system_clock::now()) << " ..." << std::endl;
  return true;
}

}  // namespace Tlx
