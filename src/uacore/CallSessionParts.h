// What the pieces of the call session share: the constants of its
// messages and answers, and the checks of a received body that more than
// one road makes.
#pragma once

#include "parser/Methods.h"
#include "parser/ProtocolDefaults.h"
#include "parser/SIPMessage.h"
#include "parser/StatusCodes.h"
#include "uacore/CallSession.h"

#include <cstdint>
#include <string>

namespace UACORE::CallParts {

namespace Method = SIPParser::Method;
using SIPParser::DefaultPort;
const char *const RefresherParameter = "refresher";

namespace Status = SIPParser::Status;

// A 415 names the body types that would do.
const char *const AcceptHeader = "Accept";
// The 500 to a second INVITE while the first is unanswered, or to an offer
// while the INVITE's is, says when to try again (RFC 3261 14.2, RFC 3311
// 5.2): a random time up to this many seconds.
const char *const RetryAfterHeader = "Retry-After";
constexpr int RetryAfterSeconds = 10;
// A Retry-After value: a random number of seconds up to RetryAfterSeconds.
int RetryAfterValue();

// The message with one more header line after its start line.
SIPParser::SIPMessage WithHeaderLine(const SIPParser::SIPMessage &message, const std::string &name,
                                     const std::string &value);

std::string MediaTypeOf(const SIPParser::SIPMessage &message);

// A body of another kind than an SDP session description.
bool HasOtherBody(const SIPParser::SIPMessage &message);

// The application's answers: the call event that carries each answer type,
// and the state a call not yet up enters once the answer went out.
struct AnswerStep {
  CallEvent event;
  CallSession::AnswerType type;
  std::int32_t state;
};
inline constexpr AnswerStep AnswerSteps[] = {
    {CallEvent::AppConnect, CallSession::AnswerConnect, CallSession::Connected},
    {CallEvent::AppAlerting, CallSession::AnswerAlerting, CallSession::Alerting},
    {CallEvent::AppProgress, CallSession::AnswerProgress, CallSession::Progress},
    {CallEvent::AppUARedirect, CallSession::AnswerUARedirect, CallSession::Redirected},
    {CallEvent::AppProxyRedirect, CallSession::AnswerProxyRedirect, CallSession::Redirected},
    {CallEvent::AppQueued, CallSession::AnswerQueued, CallSession::Queued},
    {CallEvent::AppReject, CallSession::AnswerReject, CallSession::Ended},
};

// The step of an answer event or of an answer type (AnswerConnect to
// AnswerReject); the last step for any other.
const AnswerStep &AnswerStepOf(CallEvent event);
const AnswerStep &AnswerStepOf(CallSession::AnswerType type);

}  // namespace UACORE::CallParts
