/*
 * Runs the client side of an INVITE transaction as a state machine. OnMessage passes each message
 * through PrepareMessage and hands it to one handler per state; OnTimerExpire handles timers A, B,
 * D and the lifespan. The first non-echo request in Idle is taken as the INVITE and sent, and its
 * echo starts timers A and B. Responses move the machine to Proceeding, Accepted or Completed, and
 * timer D ends the last two. Responses go to the user agent through PassUp, and SendAck builds the
 * ACK for a 300 to 699 final from the stored opening message.
 */
#include "transaction/InviteClientTransaction.h"

#include "parser/Methods.h"
#include "parser/ProtocolDefaults.h"

namespace SIPFSM {

using SIPTransactions::SIPTimerEvent;

namespace {

// Both bounds are inclusive, so a 199 passes InRange(m, 100, 199) and a 200 does not.
bool InRange(const SIPParser::SIPMessage &m, int low, int high) {
  const int code = m.GetStatusCode();
  return code >= low && code <= high;
}

}  // namespace

InviteClientTransaction::InviteClientTransaction(const SIPParser::TransactionId &id,
                                                 SIPTransactions::SIPTransactionManager *manager)
    : SIPTransaction(id, ICT, manager) {}

void InviteClientTransaction::OnMessage(const SIPParser::SIPMessage &message, bool echo) {
  const SIPParser::SIPMessage msg = PrepareMessage(message, false);
  switch (GetState()) {
    case Idle: OnIdle(msg, echo); break;
    case Calling: OnCalling(msg, echo); break;
    case Proceeding: OnProceeding(msg, echo); break;
    case Completed: OnCompleted(msg, echo); break;
    case Accepted: OnAccepted(msg, echo); break;
    default: break;
  }
}

void InviteClientTransaction::OnIdle(const SIPParser::SIPMessage &message, bool echo) {
  // Only the first non-echo request is taken: with sent_ already true, a later request skips both
  // blocks and fails the response test below. sent_ is set before Send, so the echo of this
  // INVITE, handled on a later call, is accepted.
  if (!echo && !sent_) {
    if (!message.IsRequest()) return;
    SIPParser::SIPMessage invite(message);
    invite.ParseAllHeaders();
    SetOpeningMessage(invite);
    SetUACoreName(invite.GetUACoreName());
    sent_ = true;
    Send(invite);
    return;
  }
  if (echo) {
    if (!sent_ || !message.IsRequest()) return;
    // Timer A starts at 500 ms and doubles each time it fires; timer B's 32000 ms limit ends the
    // wait in Calling.
    StartTimerA(500);
    StartTimerB(32000);
    SetState(Calling);
    return;
  }
  // A response that overtakes the echo of the INVITE is handled as in
  // Calling; the retransmission timers then never start.
  if (!message.IsRequest() && InRange(message, 100, 699)) {
    SetState(Calling);
    OnCalling(message, false);
  }
}

void InviteClientTransaction::OnCalling(const SIPParser::SIPMessage &message, bool echo) {
  // Echoes, requests and messages with status 0 are ignored in Calling.
  if (echo || message.IsRequest() || message.GetStatusCode() == 0) return;
  // A status outside 100 to 699 is dropped and changes nothing.
  if (!InRange(message, 100, 699)) return;
  // Any response from 100 to 699 stops both retransmission and the timeout, provisional ones
  // included; Proceeding never restarts them.
  StopTimerA();
  StopTimerB();
  PassUp(message);
  if (InRange(message, 100, 199)) {
    SetState(Proceeding);
  } else if (InRange(message, 200, 299)) {
    StartTimerD(32000);
    SetState(Accepted);
  } else {
    // Only a 300 to 699 final is acknowledged here; a 2xx goes to Accepted without an ACK.
    SendAck(message);
    StartTimerD(32000);
    SetState(Completed);
  }
}

void InviteClientTransaction::OnProceeding(const SIPParser::SIPMessage &message, bool echo) {
  if (echo || message.IsRequest()) return;
  if (InRange(message, 100, 199)) {
    StopTimerA();
    StopTimerB();
    PassUp(message);
  } else if (InRange(message, 200, 299)) {
    PassUp(message);
    StartTimerD(32000);
    SetState(Accepted);
  } else if (InRange(message, 300, 699)) {
    PassUp(message);
    SendAck(message);
    StartTimerD(32000);
    SetState(Completed);
  }
}

void InviteClientTransaction::OnCompleted(const SIPParser::SIPMessage &message, bool echo) {
  // A retransmitted final response is acknowledged again, not passed up.
  if (echo || message.IsRequest()) return;
  if (InRange(message, 300, 699)) SendAck(message);
}

void InviteClientTransaction::OnAccepted(const SIPParser::SIPMessage &message, bool echo) {
  // The user agent acknowledges every 2xx itself.
  if (echo || message.IsRequest()) return;
  // Each 2xx, retransmissions included, is passed up so the user agent can acknowledge it; other
  // responses are dropped.
  if (InRange(message, 200, 299)) PassUp(message);
}

void InviteClientTransaction::SendAck(const SIPParser::SIPMessage &responseMessage) {
  SIPParser::SIPMessage response(responseMessage);
  // The ACK starts as a copy of the opening INVITE: the method in the request line and in CSeq
  // becomes ACK, To comes from the response, Max-Forwards is reset and the body emptied. If the
  // request line, To or CSeq cannot be read, that part stays as in the INVITE.
  SIPParser::SIPMessage ack(GetOpeningMessage());
  SIPParser::RequestLine requestLine;
  if (ack.GetRequestLine(requestLine)) {
    requestLine.SetMethod(SIPParser::Method::Ack);
    ack.SetRequestLine(requestLine);
  }
  SIPParser::To to;
  if (response.GetTo(to)) ack.SetTo(to);
  SIPParser::CSeq cseq;
  if (ack.GetCSeq(cseq)) {
    cseq.SetMethod(SIPParser::Method::Ack);
    ack.SetCSeq(cseq);
  }
  ack.SetMaxForwards(SIPParser::DefaultMaxForwards);
  ack.SetBody(std::string());
  Send(ack);
}

void InviteClientTransaction::OnTimerExpire(const SIPTimerEvent &timer) {
  const std::int32_t state = GetState();
  if (state == Terminated) return;
  switch (timer.GetKind()) {
    case SIPTimerEvent::TimerA:
      if (state == Calling) {
        Send(GetOpeningMessage());
        // No cap: the INVITE goes out again at 500, 1000, 2000, 4000 ms and so on, until a
        // response arrives or timer B ends the transaction.
        StartTimerA(2 * timer.GetInterval());
      }
      break;
    case SIPTimerEvent::TimerB:
      if (state == Calling) {
        StopTimerA();
        // A is stopped first so no retransmission follows the timeout.
        End(Terminated, SIPTimerEvent::TimerB, timer.GetInterval());
      }
      break;
    case SIPTimerEvent::TimerD:
      // Timer D ends both Completed and Accepted.
      if (state == Completed || state == Accepted) End(Terminated);
      break;
    case SIPTimerEvent::LifeSpan:
      End(Terminated, SIPTimerEvent::LifeSpan, timer.GetInterval());
      break;
    default: break;
  }
}

void InviteClientTransaction::OnTransportError(const SIPParser::SIPMessage &) {
  // The INVITE (or an ACK or retransmission of it) could not be written: the
  // transaction ends at once; the user agent has the write-error event.
  if (GetState() != Terminated) End(Terminated);
}

}  // namespace SIPFSM
