/*
 * Hands each SIP stack event to one of three managers. REGISTER transactions go to the registrar.
 * Any other event whose Call-ID matches a known RFC 3680 subscription goes to that client with its
 * session, and the rest go to the core. The destructor stops the workers before it destroys the
 * managers they feed.
 */
#include "engine/OpalKVXUserAgent.h"

#include "engine/OpalKVXCore.h"
#include "engine/OpalKVXEndPoint.h"
#include "engine/OpalKVXRegistrar.h"
#include "parser/Methods.h"
#include "uacore/RFC3680Client.h"

#include <algorithm>
#include <cctype>

namespace OPAL {

namespace {
// Worker count and stack size for the RFC 3680 client only; the registrar takes its own from its
// class.
constexpr unsigned RFC3680ProcessorCount = 2;
constexpr std::size_t RFC3680StackSize = 2048;
}  // namespace

OpalKVXUserAgent::OpalKVXUserAgent(OpalKVXEndPoint &endpoint)
    : endpoint_(endpoint),
      core_(std::make_unique<OpalKVXCore>(*this, endpoint)),
      registrar_(std::make_unique<OpalKVXRegistrar>(*this, endpoint)),
      rfc3680_(std::make_unique<RFC3680::RFC3680Client>(*this, RFC3680ProcessorCount, RFC3680StackSize)) {}

OpalKVXUserAgent::~OpalKVXUserAgent() {
  // No worker may hand an event to a manager that is going.
  StopWorkers();
  // Resetting explicitly fixes the order: core, then registrar, then the subscription client, all
  // after the workers have stopped.
  core_.reset();
  registrar_.reset();
  rfc3680_.reset();
}

void OpalKVXUserAgent::ProcessStackEvent(std::unique_ptr<SIP::SIPStackEvent> event) {
  // A null event is dropped without reaching any manager.
  if (!event) return;
  std::string method = event->GetTransactionId().GetMethod();
  // The method is upper-cased before the comparison, so its case in the message does not change
  // where the event goes.
  std::transform(method.begin(), method.end(), method.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (method == SIPParser::Method::Register) {
    registrar_->OnStackEvent(std::move(event));
    return;
  }
  // Only non-REGISTER events are looked up by Call-ID, so a REGISTER never reaches the
  // subscription client.
  UACORE::SessionRef subscription = rfc3680_->FindCRefByCallId(event->GetTransactionId().GetCallId());
  if (subscription) {
    rfc3680_->ProcessStackEvent(std::move(subscription), std::move(event));
    return;
  }
  // Whatever is neither a registration nor a known subscription falls through to the core.
  core_->OnStackEvent(std::move(event));
}

void OpalKVXUserAgent::OnUserAgentEventA(const SIPParser::SIPURI &uri) { core_->OnUserAgentEventA(uri); }
void OpalKVXUserAgent::OnUserAgentEventB(const SIPParser::SIPURI &uri) { core_->OnUserAgentEventB(uri); }

}  // namespace OPAL
