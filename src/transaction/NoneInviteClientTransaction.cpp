/*
 * Runs the client side of a non-INVITE transaction. OnMessage passes each message through
 * PrepareMessage and dispatches on the state. A non-echo request in Idle is stored and sent, and
 * its echo starts timers E and F and enters Trying. A provisional response leads to Proceeding,
 * and a final in Idle, Trying or Proceeding goes through Complete, which stops E and F, passes the
 * response up and starts K. E retransmits, F times out and K ends the transaction.
 */
#include "transaction/NoneInviteClientTransaction.h"

#include <algorithm>

namespace SIPFSM {

using SIPTransactions::SIPTimerEvent;

namespace {

bool IsProvisional(const SIPParser::SIPMessage &m) {
  // A provisional response has a status from 100 to 199 inclusive.
  return !m.IsRequest() && m.GetStatusCode() >= 100 && m.GetStatusCode() <= 199;
}

// A final response; a status outside 100 to 699 is neither.
bool IsFinal(const SIPParser::SIPMessage &m) {
  return !m.IsRequest() && m.GetStatusCode() >= 200 && m.GetStatusCode() <= 699;
}

}  // namespace

NoneInviteClientTransaction::NoneInviteClientTransaction(const SIPParser::TransactionId &id,
                                                         SIPTransactions::SIPTransactionManager *manager)
    : SIPTransaction(id, NICT, manager) {}

void NoneInviteClientTransaction::OnMessage(const SIPParser::SIPMessage &message, bool echo) {
  const SIPParser::SIPMessage msg = PrepareMessage(message, false);
  switch (GetState()) {
    case Idle: OnIdle(msg, echo); break;
    case Trying: OnTrying(msg, echo); break;
    case Proceeding: OnProceeding(msg, echo); break;
    case Completed: OnCompleted(msg, echo); break;
    default: break;
  }
}

void NoneInviteClientTransaction::Complete(const SIPParser::SIPMessage &response) {
  StopTimerE();
  StopTimerF();
  PassUp(response);
  StartTimerK(5000);
  SetState(Completed);
}

void NoneInviteClientTransaction::OnIdle(const SIPParser::SIPMessage &message, bool echo) {
  // Each non-echo request that arrives while Idle is stored as the opening message and sent.
  if (message.IsRequest() && !echo) {
    SetUACoreName(message.GetUACoreName());
    SetOpeningMessage(message);
    Send(message);
  } else if (message.IsRequest() && echo && !started_) {
    started_ = true;
    StartTimerE(500);
    StartTimerF(32000);
    SetState(Trying);
  } else if (!echo && IsFinal(message)) {
    Complete(message);  // the response overtook the echo
  }
}

void NoneInviteClientTransaction::OnTrying(const SIPParser::SIPMessage &message, bool echo) {
  if (echo || message.IsRequest()) return;
  if (IsProvisional(message)) {
    PassUp(message);
    SetState(Proceeding);
  } else if (IsFinal(message)) {
    Complete(message);
  }
}

void NoneInviteClientTransaction::OnProceeding(const SIPParser::SIPMessage &message, bool echo) {
  if (echo || message.IsRequest()) return;
  if (IsProvisional(message))
    PassUp(message);
  else if (IsFinal(message))
    Complete(message);
}

void NoneInviteClientTransaction::OnCompleted(const SIPParser::SIPMessage &, bool) {
  // Retransmitted responses are absorbed.
}

void NoneInviteClientTransaction::OnTimerExpire(const SIPTimerEvent &timer) {
  const std::int32_t state = GetState();
  if (state == Terminated) return;
  switch (timer.GetKind()) {
    case SIPTimerEvent::TimerE:
      if (state == Trying) {
        Send(GetOpeningMessage());
        // In Trying the interval doubles up to SIPTimers::T2, e.g. 500, 1000, 2000 while below T2;
        // in Proceeding it is fixed at T2.
        StartTimerE(std::min<std::int64_t>(2 * timer.GetInterval(), SIPTimers::T2));
      } else if (state == Proceeding) {
        Send(GetOpeningMessage());
        StartTimerE(SIPTimers::T2);
      }
      break;
    case SIPTimerEvent::TimerF:
      if (state == Trying || state == Proceeding) {
        StopTimerE();
        // E is stopped before End so no retransmission follows the timeout.
        End(Terminated, SIPTimerEvent::TimerF, timer.GetInterval());
      }
      break;
    case SIPTimerEvent::TimerK:
      // K is started only by Complete, so it ends the transaction from Completed.
      End(Terminated);
      break;
    case SIPTimerEvent::LifeSpan:
      End(Terminated, SIPTimerEvent::LifeSpan, timer.GetInterval());
      break;
    default: break;
  }
}

void NoneInviteClientTransaction::OnTransportError(const SIPParser::SIPMessage &) {
  // The request could not be written: the transaction ends at once; the user
  // agent has the write-error event.
  if (GetState() != Terminated) End(Terminated);
}

}  // namespace SIPFSM
