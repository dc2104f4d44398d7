/*
 * Runs the server side of a non-INVITE transaction. The first request in Idle is stored and passed
 * up. The user agent's responses arrive as non-request messages and go through Answer, which
 * stores lastResponse_. A provisional response leads to Proceeding; any other status leads to
 * Completed, starts timer J and releases the request. Retransmitted requests are ignored in Trying
 * and answered with lastResponse_ in Proceeding and Completed; J or the lifespan ends the
 * transaction.
 */
#include "transaction/NoneInviteServerTransaction.h"

#include "DebugLog.h"

namespace SIPFSM {

using SIPTransactions::SIPTimerEvent;

NoneInviteServerTransaction::NoneInviteServerTransaction(const SIPParser::TransactionId &id,
                                                         SIPTransactions::SIPTransactionManager *manager)
    : SIPTransaction(id, NIST, manager) {}

// Echo copies of sent messages are wanted only while the logger writes Debug3 lines.
bool NoneInviteServerTransaction::WantsWrittenCopy() const { return SIPTransactions::WritesDebug3(*this); }

void NoneInviteServerTransaction::OnMessage(const SIPParser::SIPMessage &message, bool echo) {
  const SIPParser::SIPMessage msg = PrepareMessage(message, true);
  // Echoes are dropped after PrepareMessage has seen them, before any state handler runs.
  if (echo) return;
  switch (GetState()) {
    case Idle: OnIdle(msg, echo); break;
    case Trying: OnTrying(msg, echo); break;
    case Proceeding: OnProceeding(msg, echo); break;
    case Completed: OnCompleted(msg, echo); break;
    default: break;
  }
}

void NoneInviteServerTransaction::OnIdle(const SIPParser::SIPMessage &message, bool) {
  if (!message.IsRequest()) return;
  scramble_ = message.HasXORHash();
  SetOpeningMessage(message);
  PassUp(message);
  SetState(Trying);
}

void NoneInviteServerTransaction::Answer(const SIPParser::SIPMessage &response) {
  lastResponse_.emplace(response);
  if (scramble_) LastResponse().SetXORHash(true);
  // The core name is taken from the response only if the request did not set one.
  if (GetUACoreName().empty()) SetUACoreName(response.GetUACoreName());
  const int code = response.GetStatusCode();
  // Any status outside 100 to 199, including one below 100 or above 699, is handled as final.
  if (code >= 100 && code <= 199) {
    Send(LastResponse());
    SetState(Proceeding);
  } else {
    StartTimerJ(32000);
    Send(LastResponse());
    SetState(Completed);
    // From here on only retransmissions of the request are answered, for
    // as long as timer J runs: the request is not needed again.
    Compact(LastResponse());
    ReleaseOpeningMessage();
  }
}

void NoneInviteServerTransaction::OnTrying(const SIPParser::SIPMessage &message, bool) {
  if (message.IsRequest()) return;  // a retransmission before any answer
  Answer(message);
}

void NoneInviteServerTransaction::OnProceeding(const SIPParser::SIPMessage &message, bool) {
  if (message.IsRequest())
    Send(LastResponse());
  else
    Answer(message);
}

void NoneInviteServerTransaction::OnCompleted(const SIPParser::SIPMessage &message, bool) {
  if (message.IsRequest()) Send(LastResponse());
}

void NoneInviteServerTransaction::OnTimerExpire(const SIPTimerEvent &timer) {
  if (GetState() == Terminated) return;
  switch (timer.GetKind()) {
    case SIPTimerEvent::TimerJ:
      End(Terminated);
      break;
    case SIPTimerEvent::LifeSpan:
      End(Terminated, SIPTimerEvent::LifeSpan, timer.GetInterval());
      break;
    default: break;
  }
}

}  // namespace SIPFSM
