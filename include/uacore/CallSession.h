// One INVITE dialog: an outgoing call this side places (client role) or an
// incoming call it answers (server role). Every message the session receives
// or sends becomes a call event kind that runs, one at a time, on the call
// manager's queue thread under the session lock; what the call learns is
// reported through the manager's callbacks.
//
// Hanging up (EndCall, SendCancel) runs on the caller's thread and takes no
// lock that the queue thread holds while it waits for the INVITE's outcome.
#pragma once

#include "parser/Contact.h"
#include "parser/Headers.h"
#include "parser/SIPMessage.h"
#include "parser/SIPURI.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "platform/Timer.h"
#include "uacore/SIPSession.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace SIPTransports {
class SIPSrvRecord;
}  // namespace SIPTransports

namespace UACORE {

class CallSessionManager;

// The call events: every message a call session receives or sends, and every
// answer the application gives, becomes one of these, which the session
// handles on its manager's queue thread. The event that ended a call is its
// end kind. The numbers are the ones callers and logs know.
enum class CallEvent : std::int32_t {
  None = -1,
  // Received in the client INVITE transaction, by the response's class.
  Invite1xx = 0, Invite2xx = 1, Invite3xx = 2, Invite4xx = 3, Invite5xx = 4, Invite6xx = 5, InviteOther = 6,
  // Sent in the client INVITE transaction (an ACK also outside any).
  InviteSent = 7, AckSent = 8, InviteTransactionSentOther = 9,
  // Responses received to a request other than INVITE, by class.
  Request1xx = 10, Request2xx = 11, Request3xx = 12, Request4xx = 13, Request5xx = 14, Request6xx = 15,
  RequestOther = 16,
  // Requests sent other than INVITE.
  ByeSent = 17, OptionsSent = 18, InfoSent = 19, CancelSent = 20, NotifySent = 21, SubscribeSent = 22,
  RequestSentOther = 23,
  // Received in the server INVITE transaction.
  FirstInvite = 24, Reinvite = 25, AckReceived = 26, ServerInviteOther = 27,
  // Answers sent to an INVITE, by class.
  Answer1xxSent = 28, Answer2xxSent = 29, Answer3xxSent = 30, Answer4xxSent = 31, Answer5xxSent = 32,
  Answer6xxSent = 33, AnswerOtherSent = 34,
  // Requests received other than INVITE.
  ByeReceived = 35, OptionsReceived = 36, InfoReceived = 37, CancelReceived = 38, NotifyReceived = 39,
  SubscribeReceived = 40, ReferReceived = 41, MessageReceived = 42, UpdateReceived = 43,
  RequestReceivedOther = 44,
  // Responses sent to a request other than INVITE, by class.
  Response1xxSent = 45, Response2xxSent = 46, Response3xxSent = 47, Response4xxSent = 48, Response5xxSent = 49,
  Response6xxSent = 50, ResponseOtherSent = 51,
  // The application's answer to an incoming call, one per answer type.
  AppConnect = 52, AppAlerting = 53, AppProgress = 54, AppUARedirect = 55, AppProxyRedirect = 56,
  AppQueued = 57, AppReject = 58,
};

// The event's number.
std::ostream &operator<<(std::ostream &os, CallEvent event);

class CallSession : public SIPSession {
 public:
  enum State : std::int32_t {
    Idle = 0,
    InviteReceived = 1,
    Progress = 2,
    Alerting = 3,
    Queued = 4,
    Redirected = 6,
    Cancelling = 7,
    Connected = 8,
    Transferring = 9,
    Ended = 10
  };
  enum AnswerType : std::int32_t {
    AnswerConnect = 0,
    AnswerAlerting = 1,
    AnswerProgress = 2,
    AnswerUARedirect = 3,
    AnswerProxyRedirect = 4,
    AnswerQueued = 5,
    AnswerReject = 6,
    AnswerLater = 7
  };
  // INVITE progress of a client call.
  enum InviteProgress : std::int32_t { NothingSent = 0, InviteSent = 1, ProvisionalReceived = 2, FinalReceived = 3 };


  static constexpr const char *LogLabel = "CALL";
  static constexpr std::uint32_t FirstInviteCSeq = 4711;
  static constexpr std::int32_t MaxRedirects = 10;
  static constexpr std::chrono::milliseconds CancelWait{5000};
  static constexpr std::chrono::seconds SessionTimerMinimum{90};
  static constexpr std::chrono::seconds SessionTimerMaximum{3600};
  // A digit's signal number is its position here.
  static constexpr const char *DTMFDigits = "0123456789*#ABCD!";
  static constexpr const char *DTMFContentType = "application/dtmf-relay";
  static constexpr const char *SipfragContentType = "message/sipfrag";
  static constexpr const char *SDPContentType = SIPParser::SIPMessage::SDPContentType;
  static constexpr const char *ReferEvent = "refer";
  static constexpr const char *TimerOption = "timer";
  // Reason phrases of a call that ends before its INVITE could leave.
  static constexpr const char *UnknownHostReason = "Unable to resolve ";
  static constexpr const char *NoAnswerReason = "No answer from the name server for ";
  static constexpr const char *CannotSendReason = "Unable to send the request";
  // Reason phrases of a 2xx to the INVITE that sets up no dialog, reported
  // as a 502 failure.
  static constexpr const char *NoToTagReason = "Answer without a To tag";
  static constexpr const char *NoContactReason = "Answer without a Contact";

  // Client: the session id is a new GUID and the Call-ID.
  CallSession(CallSessionManager &manager, const std::string &sessionId, const Profiles::ProfileUA &profile);
  // Server: created by an INVITE; the session id is its Call-ID.
  CallSession(CallSessionManager &manager, const SIPParser::SIPMessage &invite, const std::string &sessionId);
  ~CallSession() override;

  // --- placing and ending -------------------------------------------------------------
  // Sends the INVITE, at once when the next hop's address is known, else
  // once a resolver thread has looked it up (true then: the call goes on or
  // ends as failed, with the reason, from there). A hang-up meanwhile stops
  // it before it leaves.
  bool SendInvite(const SIPParser::SIPURI &target);
  // A challenge to the INVITE that the account's credentials would answer,
  // or one after a redirect to another host, is answered only when it comes
  // from one of these addresses (the outbound proxy and the registrar are
  // added when the INVITE goes) or names the realm the registration was
  // answered in.
  void TrustChallengesFrom(const plat::Address &address, std::uint16_t port);
  void SetAccountRealm(const std::string &realm);
  // BYE when connected; CANCEL for an unanswered outgoing call; 403 for an
  // unanswered incoming one.
  bool EndCall();
  // Cancels an unanswered outgoing call and waits up to CancelWait for the
  // INVITE's final answer. Before any provisional response the CANCEL goes
  // as soon as one arrives (a CANCEL may not precede it); a 2xx that comes
  // instead, or that is being taken in already, is acknowledged and ended
  // with BYE.
  bool SendCancel();

  // --- answering --------------------------------------------------------------------
  // The application's answer (0..6), from any thread; false once the call
  // is past the answering states.
  bool OnSessionEvent(AnswerType type);
  using SIPSession::OnSessionEvent;
  // Runs the answer; the result is whether it went out.
  bool InternalAnswerCall(std::int32_t type, const SIPParser::SIPMessage &invite);
  bool SendConnect(const SIPParser::SIPMessage &request);
  bool SendAlerting(const SIPParser::SIPMessage &invite);
  bool SendProgress(const SIPParser::SIPMessage &invite);
  bool SendCallQueued(const SIPParser::SIPMessage &invite);
  bool SendUARedirect(const SIPParser::SIPMessage &invite);
  bool SendProxyRedirect(const SIPParser::SIPMessage &invite);

  // --- within the call --------------------------------------------------------------
  bool SendDTMF(const std::string &digit, std::uint32_t durationMs);
  bool SendRefer(const SIPParser::ReferTo &referTo);
  bool SendReferNotify(const SIPParser::SIPMessage &refer, const SIPParser::SIPMessage &response);
  // The answer side of session timers; false when a 422 went out instead.
  virtual bool NegotiateSessionTimer(const SIPParser::SIPMessage &request, SIPParser::SIPMessage &response);
  void SetSessionTimerEnabled(bool on) { sessionTimerEnabled_ = on; }
  // The session timer's interval while armed, else 0.
  std::chrono::milliseconds GetSessionTimerInterval() const;

  // --- hand-offs from the manager -----------------------------------------------------
  virtual void OnAckReceived(const SIPParser::SIPMessage &ack);
  // A 2xx to the INVITE that came again after the first was taken in (the
  // far end had no ACK, or another fork answered), also once the call has
  // ended or left its manager: acknowledged as the first 2xx of its dialog
  // was, or in a dialog of its own that is then ended (EndForkedDialog).
  // Nothing else of the call changes: no second BYE, no second report.
  void AcknowledgeAnswerCopy(const SIPParser::SIPMessage &response);
  virtual void On200OkRetransmissionTimeout();
  virtual void OnSessionTimerExpire();
  // A received digit; logged.
  virtual void OnDTMF(const std::string &digit, std::uint32_t durationMs);
  virtual void OnCallConnected() {}
  // Before every report of a disconnection.
  virtual void OnCallEnded() {}

  // --- session overrides ------------------------------------------------------------
  void OnIncomingSIPMessage(SIP::SIPMessageArrival &event) override;
  void OnSIPMessageSent(SIP::SIPTransportWrite &event) override;
  void OnTimerExpire(SIP::SIPTimerExpire &event) override;
  // A message of the call could not be written: the call ends as failed
  // (503) and is reported before the session goes.
  void OnTransportFailure(std::int32_t kind) override;
  void OnSessionEvent(std::int32_t kind, SIPParser::SIPMessage &message) override;
  // A request within the call that came as the call was taken away (a BYE
  // right behind the answer that ended it): answered 481, the dialog is gone.
  // A copy of the 2xx taken in is acknowledged all the same.
  void OnSessionEventDropped(std::int32_t kind, const SIPParser::SIPMessage &message) override;
  // A call whose INVITE had a 2xx leaves its manager, which keeps it for
  // the copies of that 2xx still to come (CallSessionManager::KeepAnsweredCall).
  void OnDestroy() override;
  // Posts the event with a copy of the message on the manager's queue.
  void PostCallEvent(CallEvent event, const SIPParser::SIPMessage &message);
  void Cleanup() override;

  // Whether a received request belongs to this call: it must carry a To tag
  // (only an INVITE may come without), name this side's tag with it and,
  // once the far side's tag is known, come from it. ACK and CANCEL are
  // matched by their INVITEs instead.
  bool IsOfThisCall(const SIPParser::SIPMessage &request) const;
  // Whether a response this side sent answers the first INVITE it received.
  bool AnswersFirstInvite(const SIPParser::SIPMessage &response) const;

  // The event kind of a message received or sent in a transaction of the
  // given kind ("ICT", "NICT", "IST", "NIST"; empty outside any).
  CallEvent ClassifyReceived(const std::string &prefix, const SIPParser::SIPMessage &message);
  static CallEvent ClassifySent(const std::string &prefix, const SIPParser::SIPMessage &message);
  // The digit of a dtmf-relay "Signal=" value: a key of the table as
  // itself, a number as its position; empty when neither.
  static std::string DigitOfSignal(const std::string &signal);

  std::int32_t GetState() const;
  CallEvent GetEndKind() const;
  std::uint16_t GetEndStatus() const;
  std::int32_t GetInviteProgress() const;
  std::int32_t GetRedirectCount() const;
  bool IsReferred() const { return referred_; }
  void SetReferred(bool on) { referred_ = on; }
  void SetRejectCode(std::int32_t code);
  SIPParser::SIPMessage GetSentInvite() const;
  CallSessionManager &CallManager() const { return calls_; }

 private:
  // Handlers of the event kinds.
  void OnInvite1xx(const SIPParser::SIPMessage &response);
  void OnInvite2xx(const SIPParser::SIPMessage &response);
  void OnInviteRedirected(const SIPParser::SIPMessage &response);
  bool OnInviteRejected(const SIPParser::SIPMessage &response);
  void OnInviteFailed(const SIPParser::SIPMessage &response);
  void OnRequestAccepted(const SIPParser::SIPMessage &response);
  void OnRequestRejected(const SIPParser::SIPMessage &response);
  void OnByeSent(const SIPParser::SIPMessage &bye);
  void IST_OnReceivedInvite(const SIPParser::SIPMessage &invite);
  void OnReceivedReinvite(const SIPParser::SIPMessage &invite);
  bool OnReinvite(const SIPParser::SIPMessage &invite);
  void OnByeReceived(const SIPParser::SIPMessage &bye);
  void OnAcceptRequest(const SIPParser::SIPMessage &request);
  void OnReceivedDTMF(const SIPParser::SIPMessage &info);
  void OnCancelReceived(const SIPParser::SIPMessage &cancel);
  void OnNotifyReceived(const SIPParser::SIPMessage &notify);
  void OnReferReceived(const SIPParser::SIPMessage &refer);
  void OnUpdateReceived(const SIPParser::SIPMessage &update);

  bool OnRedirect(const SIPParser::SIPMessage &response);
  bool RedirectToNextContact();
  bool SendInviteProxyAuthorization(const SIPParser::SIPMessage &response);
  bool SendInviteAuthorization(const SIPParser::SIPMessage &response);
  bool SendInviteDigest(const SIPParser::SIPMessage &response, bool proxy);
  // Whether the challenge came from a trusted address or names the
  // account's realm. Under authLock_.
  bool ChallengeBelongsToAccount(const SIPParser::SIPMessage &response, bool proxy) const;
  bool SendInviteTo(const SIPParser::SIPURI &target, const SIPParser::SIPURI &next,
                    const SIPTransports::SIPSrvRecord &records, const SIPTransports::SIPSrvRecord &registrarRecords);
  // The call ends before its INVITE left: reported as a local 503 whose
  // phrase says why.
  void EndUnsent(const SIPParser::SIPURI &target, const SIPParser::SIPURI &next,
                 const SIPTransports::SIPSrvRecord &records);
  // "host:port" of a URI, the port 5060 when it names none.
  static std::string HopOf(const SIPParser::SIPURI &uri);
  bool SendAck(const SIPParser::SIPMessage &response, const std::string &body);
  // Writes an ACK to a 2xx straight to the transport.
  bool WriteAck(SIPParser::SIPMessage &ack);
  // Acknowledges the 2xx in the dialog it names, with its INVITE's CSeq, at
  // its Contact over its route set, as the first ACK of that dialog went.
  // False when the 2xx has no Contact or the call has no dialog of its own
  // yet (nothing is sent then).
  bool AckInItsDialog(const SIPParser::SIPMessage &response);
  // A 2xx from a dialog other than the call's (a forked INVITE answered
  // twice): acknowledged in its own dialog and, the first time, ended with
  // a BYE of that dialog.
  void EndForkedDialog(const SIPParser::SIPMessage &response);
  // A 2xx this side cannot take (an answer it cannot use, or no dialog it
  // could go on in): acknowledged and ended with BYE when it has a Contact
  // to send them to, and reported as failed with the status (its standard
  // phrase unless a reason is given).
  void EndUnusableAnswer(const SIPParser::SIPMessage &invite, const SIPParser::SIPMessage &response,
                         std::uint16_t status, const std::string &reason = std::string());
  // BYE for a connected call: state Ended, reported, then sent.
  bool SendBye();
  bool SendInviteMessage(const SIPParser::SIPMessage &invite);
  void ApplyOutboundProxy(SIPParser::SIPMessage &message) const;

  // A response to the request with this side's one To tag for the dialog.
  bool BuildResponse(const SIPParser::SIPMessage &request, std::uint16_t code, SIPParser::SIPMessage &out);
  // A refusal with the reject code, else the default.
  bool Refuse(const SIPParser::SIPMessage &request, std::uint16_t defaultCode);
  // Refuses the call's INVITE (a re-INVITE of a call that is up is only
  // refused): the call ends and the session leaves its manager before the
  // answer goes, so that nothing of it is left and a new INVITE of the same
  // Call-ID starts afresh.
  bool RefuseCall(const SIPParser::SIPMessage &invite, std::uint16_t defaultCode);
  // Ends the call refused with the code and takes the session out of its manager.
  void EndRefused(std::uint16_t code);
  // A response carrying one more header line.
  bool SendResponseWith(const SIPParser::SIPMessage &request, std::uint16_t code, const std::string &name,
                        const std::string &value);
  // Answers a request here, on the user agent's thread, that the call never
  // sees (one of another dialog, or out of order); why goes to the log.
  void RefuseUnseen(const SIPParser::SIPMessage &request, std::uint16_t code, const char *why);
  // Whether the CANCEL is for the INVITE (or re-INVITE) this call received:
  // same top Via branch and CSeq number.
  bool IsCancelOfThisCall(const SIPParser::SIPMessage &cancel) const;
  bool Redirect(const SIPParser::SIPMessage &invite, bool proxy);
  bool SendResponse(const SIPParser::SIPMessage &request, std::uint16_t code);
  void ReportDisconnected(const SIPParser::SIPMessage &message);
  void SetEnd(CallEvent kind, std::uint16_t status);
  void SetState(std::int32_t state);
  // The state becomes Ended when the call is not yet connected.
  void EndIfUnconnected();
  void SignalCancelWait();

  CallSessionManager &calls_;
  plat::Mutex sessionLock_;
  plat::Mutex answerLock_;
  mutable plat::Mutex authLock_;
  plat::Mutex redirectLock_;

  // State, progress and the cancel flags; held only briefly, never while
  // sending or waiting.
  mutable std::mutex stateLock_;
  std::condition_variable cancelDone_;
  bool finalArrived_ = false;
  bool cancelPending_ = false;
  // A hang-up while a 2xx was being taken in: BYE after its ACK.
  bool hangUpPending_ = false;
  std::int32_t state_ = Idle;
  std::int32_t remoteInviteCSeq_ = -1;
  CallEvent endKind_ = CallEvent::None;
  std::uint16_t endStatus_ = 0;
  std::int32_t inviteProgress_ = NothingSent;
  std::int32_t rejectCode_ = 0;
  bool provisionalSeen_ = false;

  LockedMessage sentInvite_;
  LockedMessage receivedInvite_;
  std::string answerTag_;  // under answerLock_
  // This side's tag (the From tag of its INVITE, or the To tag of its answers)
  // and the far-side tags of forked dialogs already ended; under stateLock_.
  std::string ownTag_;
  std::set<std::string> endedForks_;

  bool credentialsTried_ = false;  // under authLock_, as the five below
  std::vector<std::pair<plat::Address, std::uint16_t>> trustedSources_;
  std::string accountRealm_;
  std::set<std::string> answeredHops_;  // hops an authenticated INVITE went to
  std::string firstHop_;                // the hop of the number dialled
  SIPParser::SIPURI proxyHop_;          // the outbound proxy's address, once looked up
  bool resolving_ = false;              // under stateLock_: the INVITE waits for a look-up
  bool redirecting_ = false;       // under redirectLock_
  std::deque<SIPParser::SIPURI> redirectQueue_;
  std::int32_t redirectCount_ = 0;

  bool referred_ = false;
  bool transferStarted_ = false;
  SessionRef referringSession_;

  plat::Timer sessionTimer_;
  std::chrono::milliseconds sessionTimerInterval_{0};  // under stateLock_
  bool sessionTimerEnabled_ = false;
};

}  // namespace UACORE
