#include "engine/OpalKVXRegistrar.h"

#include "engine/OpalKVXEndPoint.h"
#include "parser/StartLine.h"

namespace OPAL {

namespace {
// The registrar side's bindings report here too; only our own client
// registration is the softphone's.
bool IsOwnRegistration(const UACORE::RegisterSession &session) {
  return session.GetRole() == UACORE::SIPSession::ClientRole;
}
}  // namespace

OpalKVXRegistrar::OpalKVXRegistrar(SIP::SIPUserAgent &userAgent, OpalKVXEndPoint &endpoint)
    : RegisterSessionManager(userAgent, ProcessorCount, StackSize), endpoint_(endpoint) {}

OpalKVXRegistrar::~OpalKVXRegistrar() { Shutdown(); }

std::int32_t OpalKVXRegistrar::OnAcceptRegistration(UACORE::RegisterSession &session,
                                                    const SIPParser::SIPMessage &request) {
  return endpoint_.CallHandler(
      "OnAcceptRegistration", [&] { return endpoint_.OnAcceptRegistration(session, request); },
      UACORE::RegisterSession::Reject);
}

bool OpalKVXRegistrar::OnGetUserPassword(const SIPParser::SIPURI &addressOfRecord, std::string &ha1,
                                         UACORE::RegisterSession &session) {
  return endpoint_.CallHandler(
      "OnGetUserPassword", [&] { return endpoint_.OnGetUserPassword(addressOfRecord, ha1, session); }, false);
}

void OpalKVXRegistrar::OnRegistrationAccepted(UACORE::RegisterSession &session,
                                              const SIPParser::SIPMessage &message) {
  if (!IsOwnRegistration(session)) return;
  endpoint_.CallHandler("OnRegistrationAccepted", [&] { endpoint_.OnRegistrationAccepted(session, message); });
}

void OpalKVXRegistrar::OnRegistrationRejected(UACORE::RegisterSession &session,
                                              const SIPParser::SIPMessage &response) {
  if (!IsOwnRegistration(session)) return;
  endpoint_.CallHandler("OnRegistrationRejected", [&] { endpoint_.OnRegistrationRejected(session, response); });
}

void OpalKVXRegistrar::OnRegistrationTimeout(UACORE::RegisterSession &session) {
  if (!IsOwnRegistration(session)) return;
  // Reported as a rejection by time-out, not with whatever the registrar
  // answered last.
  SIPParser::SIPMessage timeout;
  timeout.SetStartLine(SIPParser::StartLine(SIPParser::StatusLine(TimeoutStatus)));
  endpoint_.CallHandler("OnRegistrationRejected", [&] { endpoint_.OnRegistrationRejected(session, timeout); });
}

void OpalKVXRegistrar::OnUnregistration(UACORE::RegisterSession &session, const SIPParser::SIPMessage &message) {
  if (!IsOwnRegistration(session)) return;
  endpoint_.CallHandler("OnUnregistration", [&] { endpoint_.OnUnregistration(session, message); });
}

}  // namespace OPAL
