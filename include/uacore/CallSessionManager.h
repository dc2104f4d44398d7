// The session manager of INVITE dialogs ("Call"). It creates call sessions
// for outgoing calls and for INVITEs that arrive without one, answers the
// out-of-dialog requests itself (OPTIONS, MESSAGE; 481 to BYE, CANCEL and any
// request naming a dialog it does not have; the rest refused), routes ACKs
// and 2xx responses that belong to no transaction to their call, and owns
// the thread that repeats each 200 OK sent for an INVITE until the ACK
// arrives. A call of this side whose INVITE had a 2xx is kept after it
// leaves, for as long as the far end may send that 2xx again, so that each
// copy still gets its ACK from the call. While the work queued for its
// sessions is deeper than a limit, an INVITE that would open a new call is
// refused at once with 503 (RFC 3261 21.5.4), before any session is made
// for it: under a flood of INVITEs the queue, and the memory it holds,
// stays bounded.
//
// Call sessions plug in through the two factories and the three hand-offs
// (OnAckReceived, OnInvite2xx, On200OkRetransmissionTimeout).
#pragma once

#include "parser/Contact.h"
#include "parser/SIPMessage.h"
#include "parser/SIPURI.h"
#include "platform/IntervalTally.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Timer.h"
#include "transaction/SIPTimer.h"
#include "uacore/SIPSessionManager.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace UACORE {

class CallSession;

class CallSessionManager : public SIPSessionManager {
 public:
  static constexpr const char *ManagerName = "Call";
  static constexpr unsigned DefaultProcessorCount = 1;
  static constexpr std::size_t DefaultStackSize = 2048;

  // The 200 OK retransmission: T1 doubling to T2, six resends at most.
  static constexpr std::chrono::milliseconds RetransmitT1{SIPTimers::T1};
  static constexpr std::chrono::milliseconds RetransmitT2{SIPTimers::T2};
  static constexpr std::int32_t MaxOkRetransmissions = 6;
  static constexpr const char *RetransmitThreadName = "IST 200 Ok Retransmission";
  static constexpr std::size_t RetransmitThreadStackSize = 10000;

  // While more session events than this wait for the call threads, a new
  // incoming call is refused with 503 and a Retry-After.
  static constexpr std::size_t BusyQueueLimit = 256;
  // Refusals for that are logged one line per interval, with their count.
  static constexpr std::chrono::seconds BusyReportInterval{10};

  // How long a call whose INVITE had a 2xx is kept after it leaves: as long
  // as the far end goes on sending a 2xx that no ACK reaches (64 T1).
  static constexpr std::chrono::milliseconds AnswerCopyWindow{SIPTimers::SIPTimerH::DefaultInterval};

  explicit CallSessionManager(SIP::SIPUserAgent &userAgent, unsigned processorCount = DefaultProcessorCount,
                              std::size_t stackSize = DefaultStackSize);
  // Calls Shutdown.
  ~CallSessionManager() override;

  // The base's shutdown, then the retransmission thread ends (its time-outs
  // call On200OkRetransmissionTimeout). A subclass that overrides a callback
  // calls it first in its own destructor.
  void Shutdown() override;

  // --- calls ----------------------------------------------------------------------
  // A new outgoing call to the target with a copy of the profile (the user
  // agent's when none): out and the result refer to it, or are empty when
  // the INVITE could not be sent.
  virtual SessionRef MakeCall(SessionRef &out, const SIPParser::SIPURI &target,
                              const Profiles::ProfileUA *profile = nullptr);
  // The call a received REFER asks for. No referred call is placed: the
  // result is empty.
  virtual SessionRef CreateReferredCall(SessionRef &out, CallSession &referring, const SIPParser::SIPMessage &refer);
  virtual bool OnIncomingRefer(CallSession &session, const SIPParser::SIPMessage &refer);
  // REFER to the target within the call.
  virtual bool TransferCall(CallSession &session, const SIPParser::SIPURI &target);
  // The call session with the id; out is re-pointed to it.
  CallSession *FindCallSessionById(const std::string &sessionId, SessionRef &out);

  // --- call callbacks (the application overrides them) ------------------------------------
  virtual bool OnIncomingCall(const SIPParser::SIPMessage &invite, CallSession &session);
  virtual bool OnIncomingConnection(const SIPParser::SIPMessage &invite, CallSession &session);
  virtual bool OnIncomingReinvite(const SIPParser::SIPMessage &invite, CallSession &session);
  virtual bool OnReceivedSDP(const SIPParser::SIPMessage &message, CallSession &session);
  // Puts the SDP answer to the offer into answer; the base has none.
  virtual bool OnCreateSDPAnswer(const SIPParser::SIPMessage &offer, SIPParser::SIPMessage &answer,
                                 CallSession &session);
  // Puts an SDP offer into the message; the base has none.
  virtual bool OnCreateSDPOffer(SIPParser::SIPMessage &message, CallSession &session);
  // 0..7 (CallSession::AnswerType); the base answers later (7).
  virtual std::int32_t OnIncomingCallAnswerType(const SIPParser::SIPMessage &invite, CallSession &session);
  virtual bool OnGetRedirectContacts(SIPParser::ContactList &contacts, CallSession &session, bool proxy);
  virtual void OnConnected(CallSession &session, const SIPParser::SIPMessage &response);
  virtual void OnDisconnected(CallSession &session, const SIPParser::SIPMessage &message);
  virtual void OnAlerting(CallSession &session, const SIPParser::SIPMessage &response);
  virtual void OnProgress(CallSession &session, const SIPParser::SIPMessage &response);
  // True: follow the Contacts of the 3xx.
  virtual bool OnRedirect(CallSession &session, const SIPParser::SIPMessage &response);
  virtual void OnTransferAccepted(CallSession &session);
  virtual void OnTransferRejected(CallSession &session, const SIPParser::SIPMessage &response);
  virtual void OnTransferNotification(CallSession &session, const std::string &event, const std::string &state,
                                      const std::string &body);

  // --- call sessions ----------------------------------------------------------------
  // The factories of call sessions; the base makes plain call sessions.
  virtual SIPSession *OnCreateServerCallSession(const SIPParser::SIPMessage &invite, const std::string &sessionId);
  virtual SIPSession *OnCreateClientCallSession(const Profiles::ProfileUA &profile, const std::string &sessionId);
  // An ACK outside any transaction; the base ends the 200 OK retransmission.
  virtual void OnAckReceived(SIPSession &session, const SIPParser::SIPMessage &ack);
  // A 2xx to an INVITE of this side outside any transaction (a
  // retransmission to acknowledge again); the base queues it for its call.
  virtual void OnInvite2xx(SIPSession &session, const SIPParser::SIPMessage &response);
  // Six 200 OK resends went unanswered; the base tells the call.
  virtual void On200OkRetransmissionTimeout(SIPSession &session);

  // --- calls that had a 2xx, after they left -------------------------------------------
  // Keeps the call, which is leaving the manager, for AnswerCopyWindow (not
  // once the manager shuts down).
  void KeepAnsweredCall(CallSession &call);
  // A 2xx to an INVITE whose call has left the manager: the call kept for
  // it acknowledges it (CallSession::AcknowledgeAnswerCopy). False when no
  // call is kept under its Call-ID.
  bool AcknowledgeAnswerCopy(const SIPParser::SIPMessage &response);

  // --- out-of-dialog requests -----------------------------------------------------------
  // 200 with the Allow list.
  virtual void OnReceivedOptions(const SIPParser::SIPMessage &options);
  virtual void OnReceivedInstantMessage(const SIPParser::SIPMessage &message);

  // --- refusal while busy -------------------------------------------------------------
  // The queue depth above which new calls are refused (BusyQueueLimit unless set).
  void SetBusyQueueLimit(std::size_t limit) { busyQueueLimit_ = limit; }
  // The new calls refused so far because the queue was too deep.
  std::uint64_t GetBusyRefusalCount() const { return busyRefusals_.GetTotal(); }

  // --- overrides -----------------------------------------------------------------------
  // A new call is refused here while the session work is too far behind;
  // a 2xx of an INVITE whose call has left goes to AcknowledgeAnswerCopy.
  void OnInboundMessage(SIP::SIPMessageArrival &event, SIPSession *session) override;
  SIPSession *OnCreateClientSession(const Profiles::ProfileUA &profile, const std::string &sessionId) override;
  // Only an INVITE makes a session.
  SessionRef OnCreateServerSession(const SIPParser::SIPMessage &request) override;
  void ProcessSessionManagerEvent(std::unique_ptr<SIPParser::SIPMessage> message) override;
  // An ACK or a 2xx to an INVITE to the call of its Call-ID; a 2xx whose
  // call has left goes to AcknowledgeAnswerCopy.
  void OnUnknownTransaction(SIP::SIPUnknownTransaction &event) override;
  void OnUnhandledRequest(const SIPParser::SIPMessage &message) override;

  // --- 200 OK retransmission --------------------------------------------------------------
  // Repeats the 200 OK until StopOkRetransmission with its ACK.
  void AddOkRetransmission(const std::string &sessionId, const SIPParser::SIPMessage &ok);
  void StopOkRetransmission(const SIPParser::SIPMessage &ack);
  // Call-ID|To tag|From tag|CSeq number|ACK, alike for a 200 OK and its ACK.
  static std::string OkRetransmissionKey(const SIPParser::SIPMessage &message);
  std::size_t GetOkRetransmissionCount() const;

  class IST200OkRetransmission;
  class RetransmitThread;

 private:
  // Answers the INVITE 503 with a Retry-After and logs it, bounded.
  void RefuseWhileBusy(const SIPParser::SIPMessage &invite, std::size_t queued);
  // Logs the count of refusals not told yet.
  void TellBusyRefusals(const plat::IntervalTally::Untold &untold);
  // Lets go of the kept calls whose window is over.
  void ForgetAnsweredCalls();

  // A call kept after it left, until its window is over.
  struct AnsweredCall {
    SessionRef call;
    std::chrono::steady_clock::time_point until;
  };

  plat::Mutex managerLock_;
  std::unique_ptr<RetransmitThread> retransmitThread_;
  std::atomic<std::size_t> busyQueueLimit_{BusyQueueLimit};
  plat::IntervalTally busyRefusals_{BusyReportInterval};
  // Oldest first: all are kept equally long.
  plat::Mutex answeredLock_;
  std::deque<AnsweredCall> answered_;
  // Due when the oldest kept call's window is over; declared after the
  // list, so that it stops before the list goes.
  plat::Timer answeredSweep_;
};

// One 200 OK being repeated.
class CallSessionManager::IST200OkRetransmission {
 public:
  using Clock = std::chrono::steady_clock;

  IST200OkRetransmission(const std::string &sessionId, const SIPParser::SIPMessage &ok);

  enum class Tick { Idle, Resend, GiveUp };
  // One cycle of the entry at the given time; Resend leaves the message to
  // write in out.
  Tick OnTick(Clock::time_point now, SIPParser::SIPMessage &out);
  // When the entry next needs a cycle.
  Clock::time_point Due() const;

  const std::string &GetSessionId() const { return sessionId_; }
  const std::string &GetKey() const { return key_; }
  std::int32_t GetCount() const { return count_; }

 private:
  std::string sessionId_;
  std::string key_;
  bool stopped_ = false;
  Clock::time_point reference_;
  SIPParser::SIPMessage ok_;
  std::chrono::milliseconds interval_;
  std::int32_t count_ = 0;
};

class CallSessionManager::RetransmitThread : public plat::Thread {
 public:
  explicit RetransmitThread(CallSessionManager &manager);
  // Calls End.
  ~RetransmitThread() override;

  // Ends and joins the thread; entries added afterwards are never sent.
  void End();

  void Add(const std::string &sessionId, const SIPParser::SIPMessage &ok);
  void Stop(const std::string &key);
  std::size_t GetEntryCount() const;

 protected:
  void Main() override;

 private:
  // One cycle; returns the session ids whose calls timed out.
  std::vector<std::string> Cycle();
  void Trace(const std::string &text);

  CallSessionManager &manager_;
  mutable plat::Mutex lock_;
  std::set<std::string> stopSet_;
  std::map<std::string, std::unique_ptr<IST200OkRetransmission>> entries_;
  plat::SyncPoint wakeUp_;
  bool exit_ = false;
};

}  // namespace UACORE
