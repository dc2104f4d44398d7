// Test helpers for calls: a call manager whose callbacks record what they
// are told and answer as the test sets, and call sessions that record the
// digits they receive.
#pragma once

#include "uacore/CallSession.h"
#include "uacore/UACoreTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace uacoretest {

// A small offer or answer on loopback with G.711 u-law.
inline std::string TestSDP(std::uint16_t port = 4000) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + std::to_string(port) +
         " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
}

// One callback as it was called.
struct CallReport {
  std::string name;       // "Connected", "Disconnected", "DTMF", ...
  std::string sessionId;
  std::string detail;     // status code, method, digit or notification state
  std::uint32_t number = 0;
};

class RecordingCalls : public UACORE::CallSessionManager {
 public:
  explicit RecordingCalls(SIP::SIPUserAgent &ua) : CallSessionManager(ua) {}
  ~RecordingCalls() override { Shutdown(); }

  // How incoming calls are taken.
  std::atomic<std::int32_t> answerType{UACORE::CallSession::AnswerLater};
  std::atomic<bool> acceptCalls{true};
  std::atomic<bool> acceptSDP{true};
  std::atomic<bool> answerSDP{true};
  std::atomic<bool> acceptRefer{true};
  std::atomic<bool> acceptConnection{true};
  std::atomic<bool> offerSDP{true};
  std::atomic<bool> sessionTimers{false};
  // The reject code a refusing callback gives its call, as the application
  // does (486 while busy, 488 for an offer it cannot use); 0 for none.
  std::atomic<std::int32_t> rejectCode{0};
  // Where answers 3 and 4 send the caller; none when empty (under the lock).
  std::string redirectTo;
  // A refusing callback also hangs the call up from a thread of its own, as
  // the application's release of its side does.
  std::atomic<bool> hangUpWhenRefusing{false};
  // The application hangs up as soon as it hears that its call is answered.
  std::atomic<bool> hangUpWhenConnected{false};
  // The application hangs up, from a thread of its own, while the SDP of a
  // message is handed to it (an answer it is taking in).
  std::atomic<bool> hangUpOnSDP{false};
  // The application lets go of a call as soon as it hears that it ended:
  // the session leaves the manager then.
  std::atomic<bool> letGoWhenDisconnected{false};

  class Call : public UACORE::CallSession {
   public:
    using CallSession::CallSession;
    void OnDTMF(const std::string &digit, std::uint32_t durationMs) override {
      CallSession::OnDTMF(digit, durationMs);
      static_cast<RecordingCalls &>(CallManager()).Add({"DTMF", GetSessionId(), digit, durationMs});
    }
  };

  UACORE::SIPSession *OnCreateServerCallSession(const SIPParser::SIPMessage &invite,
                                                const std::string &id) override {
    return new Call(*this, invite, id);
  }
  UACORE::SIPSession *OnCreateClientCallSession(const Profiles::ProfileUA &profile, const std::string &id) override {
    return new Call(*this, id, profile);
  }

  bool OnIncomingCall(const SIPParser::SIPMessage &, UACORE::CallSession &s) override {
    s.SetSessionTimerEnabled(sessionTimers);
    {
      std::lock_guard lock(mutex_);
      seen_[s.GetSessionId()] = s.CreateGCReference("RecordingCalls::Seen");
    }
    Add({"IncomingCall", s.GetSessionId(), ""});
    {
      // A slow application: the call thread stays here while held.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !held_; });
    }
    return Decide(acceptCalls, s);
  }
  bool OnIncomingConnection(const SIPParser::SIPMessage &, UACORE::CallSession &s) override {
    return Decide(acceptConnection, s);
  }
  bool OnReceivedSDP(const SIPParser::SIPMessage &m, UACORE::CallSession &s) override {
    Add({"SDP", s.GetSessionId(), m.IsRequest() ? m.GetMethod() : std::to_string(m.GetStatusCode())});
    if (hangUpOnSDP) HangUp(s);
    return Decide(acceptSDP, s);
  }
  bool OnCreateSDPAnswer(const SIPParser::SIPMessage &, SIPParser::SIPMessage &answer, UACORE::CallSession &s) override {
    if (!Decide(answerSDP, s)) return false;
    answer.SetSDP(TestSDP(4002));
    return true;
  }
  bool OnCreateSDPOffer(SIPParser::SIPMessage &message, UACORE::CallSession &s) override {
    if (!Decide(offerSDP, s)) return false;
    message.SetSDP(TestSDP(4004));
    return true;
  }
  bool OnGetRedirectContacts(SIPParser::ContactList &contacts, UACORE::CallSession &, bool) override {
    std::lock_guard lock(mutex_);
    if (redirectTo.empty()) return false;
    contacts.Append(SIPParser::Contact(std::string_view("<" + redirectTo + ">")));
    return true;
  }
  std::int32_t OnIncomingCallAnswerType(const SIPParser::SIPMessage &, UACORE::CallSession &) override {
    return answerType;
  }
  void OnConnected(UACORE::CallSession &s, const SIPParser::SIPMessage &m) override {
    Add({"Connected", s.GetSessionId(), std::to_string(m.GetStatusCode())});
    if (hangUpWhenConnected) s.EndCall();
  }
  void OnDisconnected(UACORE::CallSession &s, const SIPParser::SIPMessage &m) override {
    Add({"Disconnected", s.GetSessionId(), m.IsRequest() ? m.GetMethod() : std::to_string(m.GetStatusCode())});
    if (letGoWhenDisconnected) s.Destroy();
  }
  void OnAlerting(UACORE::CallSession &s, const SIPParser::SIPMessage &) override {
    Add({"Alerting", s.GetSessionId(), ""});
  }
  void OnProgress(UACORE::CallSession &s, const SIPParser::SIPMessage &m) override {
    Add({"Progress", s.GetSessionId(), std::to_string(m.GetStatusCode())});
  }
  bool OnIncomingRefer(UACORE::CallSession &s, const SIPParser::SIPMessage &) override {
    Add({"Refer", s.GetSessionId(), ""});
    return acceptRefer;
  }
  void OnTransferAccepted(UACORE::CallSession &s) override { Add({"TransferAccepted", s.GetSessionId(), ""}); }
  void OnTransferRejected(UACORE::CallSession &s, const SIPParser::SIPMessage &m) override {
    Add({"TransferRejected", s.GetSessionId(), std::to_string(m.GetStatusCode())});
  }
  void OnTransferNotification(UACORE::CallSession &s, const std::string &, const std::string &state,
                              const std::string &body) override {
    Add({"TransferNotification", s.GetSessionId(), state + "|" + body});
  }

  // While held, OnIncomingCall waits after its report until Release: the
  // call thread is busy, as with an application slow to decide.
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

  void Add(CallReport report) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(report));
    }
    changed_.notify_all();
  }
  std::vector<CallReport> Reports(const std::string &name = "") {
    std::lock_guard lock(mutex_);
    std::vector<CallReport> out;
    for (const CallReport &r : reports_)
      if (name.empty() || r.name == name) out.push_back(r);
    return out;
  }
  // Waits for the count-th report of the name; false at the limit.
  bool WaitFor(const std::string &name, std::size_t count = 1, milliseconds limit = milliseconds(10000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const CallReport &r : reports_) n += r.name == name ? 1 : 0;
      return n >= count;
    });
  }
  // The one session the manager holds, for incoming calls.
  UACORE::CallSession *OnlyCall(UACORE::SessionRef &out, const std::string &callId) {
    return FindCallSessionById(callId, out);
  }
  // An incoming call as OnIncomingCall saw it, whether or not the manager
  // still holds it; out keeps it in memory.
  UACORE::CallSession *Seen(UACORE::SessionRef &out, const std::string &callId) {
    std::lock_guard lock(mutex_);
    auto it = seen_.find(callId);
    out = it == seen_.end() ? UACORE::SessionRef() : it->second;
    return dynamic_cast<UACORE::CallSession *>(out.GetObject());
  }
  // The result of the hang-up that a refusal started.
  bool HangUpResult() {
    std::future<bool> hangUp;
    {
      std::lock_guard lock(mutex_);
      hangUp = std::move(hangUp_);
    }
    return hangUp.valid() && hangUp.get();
  }
  // Whether the manager has let go of the session: in neither of its
  // dictionaries.
  bool Forgot(const std::string &callId) {
    UACORE::SessionRef byId;
    return FindCallSessionById(callId, byId) == nullptr && !FindCRefByCallId(callId);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CallReport> reports_;
  std::map<std::string, UACORE::SessionRef> seen_;
  bool held_ = false;

  std::future<bool> hangUp_;

  // Passes the answer on, giving a refused call the reject code.
  bool Decide(bool accept, UACORE::CallSession &s) {
    if (!accept && rejectCode != 0) s.SetRejectCode(rejectCode);
    if (!accept && hangUpWhenRefusing) HangUp(s);
    return accept;
  }

  // Hangs the call up from a thread of its own, as the application's
  // release of its side does.
  void HangUp(UACORE::CallSession &s) {
    // The hang-up is under way before the callback goes on.
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> running = started->get_future();
    std::future<bool> hangUp = std::async(std::launch::async, [started, ref = s.CreateGCReference("HangUp")] {
      started->set_value();
      return static_cast<UACORE::CallSession &>(*ref).EndCall();
    });
    running.wait();
    // Gives the hang-up time to reach the answer under way (it cannot end
    // before that answer, which this callback is part of, has gone).
    hangUp.wait_for(milliseconds(200));
    std::lock_guard lock(mutex_);
    hangUp_ = std::move(hangUp);
  }
};

}  // namespace uacoretest
