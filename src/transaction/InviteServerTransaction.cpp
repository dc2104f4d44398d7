/*
 * Runs the server side of an INVITE transaction. OnMessage passes each message through
 * PrepareMessage, drops echoes and dispatches on the state. In Idle an INVITE is accepted only if
 * its top Via can be answered and a 100 Trying can be built; it is then passed up. The user
 * agent's responses arrive as non-request messages and are stored by TakeResponse. A 2xx leads to
 * Confirmed, and a final of 300 or more leads to Completed, where timers G and H retransmit and
 * wait for an ACK that the manager routes here through ackKey_. OnFinal removes that ACK entry
 * however the transaction ends.
 */
#include "transaction/InviteServerTransaction.h"

#include "DebugLog.h"

#include "platform/Socket.h"
#include "transaction/SIPTransactionManager.h"

#include <cctype>

namespace SIPFSM {

using SIPTransactions::SIPTimerEvent;

InviteServerTransaction::InviteServerTransaction(const SIPParser::TransactionId &id,
                                                 SIPTransactions::SIPTransactionManager *manager)
    : SIPTransaction(id, IST, manager) {}

bool InviteServerTransaction::IsAnswerableVia(const SIPParser::SIPMessage &message) {
  SIPParser::SIPMessage request(message);
  SIPParser::Via via;
  if (!request.GetViaAt(0, via)) return false;
  const std::string host = via.GetAddress();
  if (host.empty() || host == "0.0.0.0") return false;
  plat::Address address;
  const bool valid = plat::Address::Parse(host, address) && address.IsValid();
  // host[0] is read only after the empty check above.
  if (!valid && std::isdigit(static_cast<unsigned char>(host[0]))) return false;
  return true;
}

// Echo copies of sent messages are wanted only while the logger writes Debug3 lines.
bool InviteServerTransaction::WantsWrittenCopy() const { return SIPTransactions::WritesDebug3(*this); }

void InviteServerTransaction::OnMessage(const SIPParser::SIPMessage &message, bool echo) {
  const SIPParser::SIPMessage msg = PrepareMessage(message, true);
  if (echo) return;  // the written copies of our own responses
  switch (GetState()) {
    case Idle: OnIdle(msg, echo); break;
    case Proceeding: OnProceeding(msg, echo); break;
    case Completed: OnCompleted(msg, echo); break;
    case Confirmed: OnConfirmed(msg, echo); break;
    default: break;
  }
}

void InviteServerTransaction::OnIdle(const SIPParser::SIPMessage &message, bool) {
  if (!message.IsInvite()) return;
  if (!IsAnswerableVia(message)) {
    // Nobody could receive an answer: dropped, the user agent never sees it.
    End(Terminated);
    return;
  }
  SetOpeningMessage(message);
  // The XOR hash flag of the INVITE is copied onto every response this transaction stores, in
  // Send100Trying and TakeResponse alike.
  scramble_ = message.HasXORHash();
  // The 100 Trying is built before PassUp, so an INVITE that cannot be answered never reaches the
  // user agent.
  if (!Send100Trying(message)) {
    // Without To, From, CSeq or Call-ID no response can be built.
    LogTransaction("TRANSACTION: (IST) INVITE cannot be answered, dropped");
    End(Terminated);
    return;
  }
  PassUp(message);
  SetState(Proceeding);
}

bool InviteServerTransaction::Send100Trying(const SIPParser::SIPMessage &invite) {
  SIPParser::SIPMessage trying;
  SIPParser::SIPMessage request(invite);
  if (!request.CreateResponse(trying, 100, std::string())) return false;
  if (scramble_) trying.SetXORHash(true);
  // Stored so that retransmitted INVITEs in Proceeding are answered with it until a later response
  // replaces it.
  lastResponse_.emplace(trying);
  Send(trying);
  return true;
}

void InviteServerTransaction::TakeResponse(const SIPParser::SIPMessage &response) {
  // emplace replaces any earlier response; the flag is set on the stored copy, not on the
  // argument.
  lastResponse_.emplace(response);
  if (scramble_) LastResponse().SetXORHash(true);
  const std::string name = response.GetUACoreName();
  if (!name.empty()) SetUACoreName(name);
}

void InviteServerTransaction::OnProceeding(const SIPParser::SIPMessage &message, bool) {
  if (message.IsRequest()) {
    if (!message.IsAck()) Send(LastResponse());  // a retransmitted INVITE
    return;
  }
  TakeResponse(message);
  const int code = message.GetStatusCode();
  // A status below 100 has already been stored by TakeResponse but is neither sent nor acted on.
  if (code < 100) return;
  if (code <= 199) {
    Send(LastResponse());
  } else if (code <= 299) {
    Send(LastResponse());
    StopTimerG();
    StopTimerH();
    StartTimerI(5000);
    SetState(Confirmed);
    KeepCompact();
  } else {
    // Timer H bounds the wait for the ACK. Retransmission by G, the ACK registration and the send
    // happen only if the response has a top Via; without one the state still becomes Completed and
    // H ends it.
    StartTimerH(32000);
    SIPParser::Via via;
    if (LastResponse().GetViaAt(0, via)) {
      StartTimerG(500);
      // ackKey_ is filled by the manager and later used to remove the entry at timer H or in
      // OnFinal.
      GetManager()->RegisterAckKey(LastResponse(), *this, ackKey_);
      Send(LastResponse());
    }
    SetState(Completed);
    KeepCompact();
  }
}

void InviteServerTransaction::KeepCompact() {
  // The final response is sent: from here on the transaction only waits
  // for its ACK, retransmissions and timers.
  Compact(LastResponse());
  CompactOpeningMessage();
}

void InviteServerTransaction::OnCompleted(const SIPParser::SIPMessage &message, bool) {
  if (!message.IsRequest()) return;
  if (message.IsAck()) {
    StopTimerG();
    StopTimerH();
    StartTimerI(5000);
    SetState(Confirmed);
  } else {
    // Any other request, such as a retransmitted INVITE, gets the final response again.
    Send(LastResponse());
  }
}

void InviteServerTransaction::OnConfirmed(const SIPParser::SIPMessage &, bool) {}

void InviteServerTransaction::OnTimerExpire(const SIPTimerEvent &timer) {
  const std::int32_t state = GetState();
  if (state == Terminated) return;
  switch (timer.GetKind()) {
    case SIPTimerEvent::TimerG:
      if (state == Completed) {
        Resend(LastResponse());
        const std::int64_t t = timer.GetInterval();
        // G doubles from 500 ms and is then held at SIPTimers::T2, e.g. 500, 1000, 2000 while
        // below T2.
        StartTimerG(t < SIPTimers::T2 ? 2 * t : SIPTimers::T2);
      }
      break;
    case SIPTimerEvent::TimerH:
      if (state == Completed) {
        StopTimerG();
        GetManager()->RemoveAckEntry(ackKey_, *this);
        End(Terminated, SIPTimerEvent::TimerH, timer.GetInterval());
      }
      break;
    case SIPTimerEvent::TimerI:
      if (state == Confirmed) End(Terminated);
      break;
    case SIPTimerEvent::LifeSpan:
      End(Terminated, SIPTimerEvent::LifeSpan, timer.GetInterval());
      break;
    default: break;
  }
}

void InviteServerTransaction::OnFinal() {
  // However the transaction ends (lifespan included), no ACK may find it later.
  if (GetManager() != nullptr) GetManager()->RemoveAckEntry(ackKey_, *this);
  SIPTransaction::OnFinal();
}

}  // namespace SIPFSM
