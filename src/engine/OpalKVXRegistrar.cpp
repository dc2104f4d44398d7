/*
 * Routes the register session manager's callbacks to the endpoint. Each call to the endpoint goes
 * through its CallHandler with the callback's name and, where a result is needed, a fallback
 * value: Reject for accepting a request, false for the password lookup. Accepting a request and
 * fetching a password reach the endpoint for every session. The four outcome callbacks reach it
 * only for the client registration the endpoint names as current; any other session's outcomes are
 * dropped here.
 */
#include "engine/OpalKVXRegistrar.h"

#include "engine/OpalKVXEndPoint.h"

namespace OPAL {

namespace {
// The registrar side's bindings report here too; only our own client
// registration is the softphone's, and of that only the session started
// last: an older one still waiting for the answer to its un-REGISTER no
// longer speaks for the phone.
bool IsOwnRegistration(const UACORE::RegisterSession &session, const OpalKVXEndPoint &endpoint) {
  // The role is tested first, so a registrar-side session never reaches the endpoint's
  // current-registration check.
  return session.GetRole() == UACORE::SIPSession::ClientRole && endpoint.IsCurrentRegistration(session);
}
}  // namespace

OpalKVXRegistrar::OpalKVXRegistrar(SIP::SIPUserAgent &userAgent, OpalKVXEndPoint &endpoint)
    : RegisterSessionManager(userAgent, ProcessorCount, StackSize), endpoint_(endpoint) {}

// Shutdown runs from this destructor, before the base part is destroyed, while the overrides below
// are still this object's.
OpalKVXRegistrar::~OpalKVXRegistrar() { Shutdown(); }

std::int32_t OpalKVXRegistrar::OnAcceptRegistration(UACORE::RegisterSession &session,
                                                    const SIPParser::SIPMessage &request) {
  // Not filtered by IsOwnRegistration: requests arriving at the registrar side are the ones the
  // endpoint decides on.
  return endpoint_.CallHandler(
      "OnAcceptRegistration", [&] { return endpoint_.OnAcceptRegistration(session, request); },
      UACORE::RegisterSession::Reject);
}

// On success ha1 is the output; the fallback result is false.
bool OpalKVXRegistrar::OnGetUserPassword(const SIPParser::SIPURI &addressOfRecord, std::string &ha1,
                                         UACORE::RegisterSession &session) {
  return endpoint_.CallHandler(
      "OnGetUserPassword", [&] { return endpoint_.OnGetUserPassword(addressOfRecord, ha1, session); }, false);
}

void OpalKVXRegistrar::OnRegistrationAccepted(UACORE::RegisterSession &session,
                                              const SIPParser::SIPMessage &message) {
  if (!IsOwnRegistration(session, endpoint_)) return;
  endpoint_.CallHandler("OnRegistrationAccepted", [&] { endpoint_.OnRegistrationAccepted(session, message); });
}

void OpalKVXRegistrar::OnRegistrationRejected(UACORE::RegisterSession &session,
                                              const SIPParser::SIPMessage &response) {
  if (!IsOwnRegistration(session, endpoint_)) return;
  endpoint_.CallHandler("OnRegistrationRejected", [&] { endpoint_.OnRegistrationRejected(session, response); });
}

void OpalKVXRegistrar::OnRegistrationTimeout(UACORE::RegisterSession &session) {
  if (!IsOwnRegistration(session, endpoint_)) return;
  endpoint_.CallHandler("OnRegistrationTimeout", [&] { endpoint_.OnRegistrationTimeout(session); });
}

void OpalKVXRegistrar::OnUnregistration(UACORE::RegisterSession &session, const SIPParser::SIPMessage &message) {
  if (!IsOwnRegistration(session, endpoint_)) return;
  endpoint_.CallHandler("OnUnregistration", [&] { endpoint_.OnUnregistration(session, message); });
}

}  // namespace OPAL
