// The SIP stack as an OPAL endpoint ("sip"): it owns the user agent, turns
// the call and registration callbacks of the session managers into work on
// the OPAL connections, and offers registration to the softphone. A call
// session finds its connection through its internal header "OpalConnectionId".
//
// The stack's threads reach the handlers below only through the endpoint's
// handler gate (CallHandler). The destructor of the most derived endpoint,
// and that of a manager whose overrides a handler reaches, closes it first
// (CloseHandlers): the handlers under way finish, later SIP events are
// dropped, and the stack itself goes on sending what is queued (the BYE or
// final answer of a call just cleared, an un-REGISTER) until this
// destructor stops the user agent.
#pragma once

#include "engine/CallbackGate.h"
#include "engine/OpalSDP.h"
#include "media/OpalEndPoint.h"
#include "media/OpalTransport.h"
#include "parser/SIPMessage.h"
#include "parser/SIPURI.h"
#include "parser/StatusCodes.h"
#include "platform/Sync.h"
#include "profiles/ProfileUA.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace SIPTransports {
class SIPTransportManager;
}
namespace UACORE {
class CallSession;
enum class CallEvent : std::int32_t;
class RegisterSession;
}  // namespace UACORE

class DummyOpalTransport;

namespace OPAL {

class OpalKVXConnection;
class OpalKVXUserAgent;

class OpalKVXEndPoint : public OpalEndPoint {
 public:
  static constexpr const char *Prefix = "sip";
  static constexpr const char *ConnectionIdHeader = "OpalConnectionId";
  static constexpr std::chrono::milliseconds RegisterWait{20000};
  static constexpr std::chrono::seconds DefaultRegistrationInterval{3600};
  static constexpr std::uint16_t TimeoutStatus = SIPParser::Status::RequestTimeout;

  explicit OpalKVXEndPoint(OpalManager &manager);
  ~OpalKVXEndPoint() override;

  // --- OPAL overrides
  bool MakeConnection(OpalCall &call, const std::string &party, void *userData = nullptr) override;
  OpalMediaFormatList GetMediaFormats() const override;

  // --- connections and registrations (the softphone overrides them)
  virtual OpalKVXConnection *CreateConnection(OpalCall &call, const std::string &remoteParty, const std::string &token,
                                              void *userData);
  virtual std::int32_t OnAcceptRegistration(UACORE::RegisterSession &session, const SIPParser::SIPMessage &request);
  virtual void OnRegistrationAccepted(UACORE::RegisterSession &session, const SIPParser::SIPMessage &response);
  virtual void OnRegistrationRejected(UACORE::RegisterSession &session, const SIPParser::SIPMessage &response);
  // The REGISTER was never answered: the base reports it to
  // OnRegistrationRejected as a 408 answer to the last REGISTER.
  virtual void OnRegistrationTimeout(UACORE::RegisterSession &session);
  virtual void OnUnregistration(UACORE::RegisterSession &session, const SIPParser::SIPMessage &message);
  virtual bool OnGetUserPassword(const SIPParser::SIPURI &addressOfRecord, std::string &ha1,
                                 UACORE::RegisterSession &session);

  // --- call sessions
  virtual void OnSessionConnected(UACORE::CallSession &session, const SIPParser::SIPMessage &message);
  virtual void OnSessionEstablished(UACORE::CallSession &session);
  virtual void OnSessionDisconnected(UACORE::CallSession &session, const SIPParser::SIPMessage &message);
  virtual void OnSessionAlerting(UACORE::CallSession &session, const SIPParser::SIPMessage &message);
  virtual void OnSessionProgress(UACORE::CallSession &session, const SIPParser::SIPMessage &message);
  virtual bool OnSessionRedirect(UACORE::CallSession &session, const SIPParser::SIPMessage &response);
  virtual bool OnReceivedSDP(const SIPParser::SIPMessage &message, UACORE::CallSession &session);
  virtual bool OnCreateSDPAnswer(const SIPParser::SIPMessage &offer, SIPParser::SIPMessage &answer,
                                 UACORE::CallSession &session);
  virtual bool OnCreateSDPOffer(SIPParser::SIPMessage &message, UACORE::CallSession &session);
  virtual bool OnIncomingCall(const SIPParser::SIPMessage &invite, UACORE::CallSession &session);
  virtual bool OnIncomingConnection(const SIPParser::SIPMessage &invite, UACORE::CallSession &session);
  using OpalEndPoint::OnIncomingConnection;
  virtual void OnIncomingMessage(const SIPParser::SIPMessage &message);
  // A digit that arrived in an INFO of the call.
  virtual void OnSessionDTMF(UACORE::CallSession &session, const std::string &digit, std::uint32_t durationMs);
  // Events of the user agent about the URI; nothing here (the softphone
  // overrides them).
  virtual void OnUserAgentEventA(const SIPParser::SIPURI &uri);
  virtual void OnUserAgentEventB(const SIPParser::SIPURI &uri);

  // --- the handler gate
  // Runs the handler unless the gate is closed; a dropped one is traced
  // and gives the result given.
  template <class Handler>
  void CallHandler(const char *name, Handler &&handler) {
    if (const CallbackGate::Pass pass = EnterHandler(name)) handler();
  }
  template <class Handler>
  std::invoke_result_t<Handler> CallHandler(const char *name, Handler &&handler,
                                            std::invoke_result_t<Handler> dropped) {
    const CallbackGate::Pass pass = EnterHandler(name);
    return pass ? handler() : dropped;
  }
  // A pass for one handler, empty (and traced) once the gate is closed.
  CallbackGate::Pass EnterHandler(const char *name);
  // Closes the gate and waits for the handlers under way. Repeatable; never
  // from inside a handler.
  void CloseHandlers();

  // --- the softphone's operations
  bool Start();
  bool SendRegister(const std::string &user, const std::string &password, const std::string &registrar,
                    const std::string &domain, bool wait);
  bool SendUnregister();
  bool SetProxyCredentials(const std::string &outboundProxy, const std::string &user, const std::string &password);
  Profiles::ProfileUA &GetUserAgentProfile();
  SIPTransports::SIPTransportManager &GetTransportManager();
  DummyOpalTransport *CreateTransport(const plat::Address &remote);
  OpalKVXUserAgent &GetUserAgent() { return *userAgent_; }

  // A registration holds: accepted, and no un-REGISTER sent since.
  bool IsRegistered() const { return registered_; }
  std::string GetRegisteredSessionId() const;
  // What the last accepted registration showed of the account's service:
  // the address its answer came from and the realm of the challenge its
  // REGISTER answered (empty when it answered none). A call lets that
  // service, and only it, challenge it for the account's password.
  void GetRegistrarTrust(plat::Address &address, std::uint16_t &port, std::string &realm) const;
  // Whether the session is the one SendRegister started last (any session
  // before SendRegister has started one): only its outcomes count.
  bool IsCurrentRegistration(const UACORE::RegisterSession &session) const;
  // Whether the last un-REGISTER sent still waits for its answer.
  bool IsUnregistering();
  void SetRegistrationInterval(std::chrono::seconds interval) { registrationInterval_ = interval; }
  std::chrono::seconds GetRegistrationInterval() const { return registrationInterval_; }

  // The release reason for a call session that ended.
  static OpalConnection::CallEndReason ReleaseReason(UACORE::CallEvent endKind, std::uint16_t endStatus);

  // A 408 answer to the session's last REGISTER, as a time-out is reported.
  static SIPParser::SIPMessage TimeoutResponse(const UACORE::RegisterSession &session);

  // The connection whose token the session carries, or null.
  std::shared_ptr<OpalKVXConnection> FindConnection(const UACORE::CallSession &session) const;

  // The codecs a call of this endpoint can take: those of the manager's
  // other endpoints and every one a transcoder reaches from them, with the
  // manager's mask and order applied.
  OpalMediaFormatList GetLocalMediaFormats() const;
  // Whether the INVITE can be taken: true without SDP (this side then
  // offers in its 200) or with an offer of a stream this side can use,
  // whose negotiation is given back; else false, with the negotiation's
  // refusal (488) as the session's answer.
  bool AcceptsOffer(const SIPParser::SIPMessage &invite, UACORE::CallSession &session,
                    std::shared_ptr<const OpalSDPNegotiation> &negotiation) const;

 private:
  plat::SyncPoint registrationWait_;
  mutable std::mutex registeredMutex_;
  std::string registeredSessionId_;
  plat::Address registrarAddress_;  // these three, as those above, under registeredMutex_
  std::uint16_t registrarPort_ = 0;
  std::string registrarRealm_;
  std::string currentCallId_;
  std::string unregisteringCallId_;
  std::atomic<std::chrono::seconds> registrationInterval_{DefaultRegistrationInterval};
  std::atomic<bool> registered_{false};
  // Outlives the user agent, whose threads pass it until they end.
  CallbackGate handlers_;
  std::unique_ptr<OpalKVXUserAgent> userAgent_;
};

}  // namespace OPAL
