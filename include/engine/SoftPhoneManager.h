// The softphone's call manager: an OPAL manager with a PC-sound endpoint
// ("pc") and the SIP endpoint ("sip"), routed to each other. It keeps the
// account the front end pushes into it, starts SIP on the first free UDP
// port, registers, and places, answers and clears one call at a time,
// reporting every step through the front end's callbacks. It also runs the
// XML-RPC control server.
#pragma once

#include "engine/CallState.h"
#include "engine/XMLRPCTransactionServer.h"
#include "media/OpalManager.h"
#include "media/OpalMediaFormat.h"
#include "media/PVideoOutputDevice.h"
#include "parser/ProtocolDefaults.h"
#include "platform/Socket.h"
#include "platform/Timer.h"
#include "tools/Logger.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OpalPCSSConnection;

namespace SIPParser {
class SIPMessage;
class SIPURI;
}  // namespace SIPParser

namespace Tlx {

class SoftPhoneInterface;
class SoftPhonePCSSEndPoint;
class SoftPhoneSIPEndPoint;

class SoftPhoneManager : public OpalManager, public Tools::Logger, public Tools::XMLRPCTransactionServer {
 public:
  using CallState = SoftPhoneCallStates::CallState;
  using enum SoftPhoneCallStates::CallState;

  static constexpr std::uint16_t FirstSIPPort = SIPParser::DefaultPort;
  static constexpr std::uint16_t LastSIPPort = 9999;
  static constexpr std::uint16_t FallbackSIPPort = 10000;
  static constexpr std::uint16_t ControlServerPort = 8090;
  static constexpr int ControlServerStack = 10240;
  static constexpr std::int32_t DefaultRegistrationTTL = 3600;

  // Where the media library's trace and the SIP stack's log go.
  static constexpr unsigned TraceLevel = 3;
  static constexpr const char *TraceFile = "opal.log";
  static constexpr unsigned SIPLogLevel = 5;
  static constexpr const char *SIPLogFile = "sip.log";
  // Each log file keeps to this size, with one older file beside it
  // ("sip.log.1", "opal.log.1"): the network feeds both.
  static constexpr std::uintmax_t LogFileLimit = 4 * 1024 * 1024;

  static constexpr const char *PCPrefix = "pc";
  static constexpr const char *TranscodedSource = "sw";
  static constexpr const char *ListenerError = "Unable to start Listener";
  static constexpr const char *NoDestinationError = "Error - Unable to determine destination address";
  static constexpr const char *LocalTransportError = "Local Transport Error";
  static constexpr const char *LocalClearText = "Nomal Disconnect";
  // How long an incoming call rings before the phone refuses it (480).
  static constexpr std::chrono::seconds DefaultRingTime{60};
  // A video window: a pop-up with a caption and a system menu
  // (WS_POPUP | WS_CAPTION | WS_SYSMENU), from the driver named here, titled
  // with the remote party's name, or this title for the local preview.
  static constexpr std::uint32_t VideoWindowStyle = 0x80000000u | 0x00C00000u | 0x00080000u;
  static constexpr const char *VideoWindowDriver = "Window";
  static constexpr const char *VideoPreviewTitle = "Local";
  // A title is cut, "..." put after it, once this many characters of it
  // are written.
  static constexpr std::size_t VideoTitleLimit = 64;

  struct CodecEntry {
    std::string sourceName;
    OpalMediaFormat mediaFormat;
    std::int32_t order = -1;
  };

  explicit SoftPhoneManager(SoftPhoneInterface *phone);
  ~SoftPhoneManager() override;

  // The sound side and the codec list; false when a sound device is not
  // accepted or no codec is left.
  bool Initialise();
  // Starts SIP on the first run and refreshes the account on every run;
  // false when SIP did not start. The control server starts with SIP; when
  // it cannot (its port is taken), SIP runs without it, the log says so,
  // and the next run tries again.
  bool StartSIPStack();

  void SetPlayDevice(const std::string &device);
  void SetRecordDevice(const std::string &device);
  bool Register();
  bool Unregister();
  void MakeCall(const std::string &destination);
  // The SIP URI text a dialled text calls: a text with "@" or an IPv4
  // address, or a name that names a host ("localhost", or a name with a
  // dot), stays as it is; anything else (a number, a user's name) becomes
  // the user at the host given, printed in full. Empty when it needs a host
  // and none is given. Nothing is looked up: whatever thread dials never
  // waits for a name server.
  static std::string CompleteDestination(const std::string &destination, const std::string &host);
  // The host a dialled text is completed with: the domain, else the server
  // address, else the outbound proxy.
  std::string GetCallHost() const;
  void AnswerCall();
  void HangUp();
  void SendDTMF(char tone, unsigned durationMs, bool rfc2833);
  int QuerySTUNServer(const std::string &server, std::uint16_t portBase, std::uint16_t portMax,
                      std::uint16_t pairBase, std::uint16_t pairMax);
  std::shared_ptr<OpalCall> GetActiveCall() const;

  // From here on no SIP event reaches the SIP endpoint's handlers, nor
  // through them this manager; those under way finish first. The stack goes
  // on sending what is queued until the endpoint goes. The destructor does
  // it before anything is torn down; a subclass whose overrides a SIP event
  // can reach does it first in its own destructor.
  void CloseSIPHandlers();

  // From the endpoints.
  // The SIP side took an incoming call (of the OPAL call given): it is the
  // call the front end is told of from now on, and it is offered, so an
  // answer pressed as soon as the front end shows it takes it. False, and
  // nothing changed, when the phone is no longer idle (the user placed a
  // call meanwhile): the incoming call is then to be refused as busy.
  bool OnIncomingCallTaken(const std::string &callToken);
  // The incoming call reaches the PC side: it rings until it is answered,
  // refused, cancelled, or the ring time is over; an answer given before it
  // got here takes it now. False when the phone is taken by another call.
  bool OnShowIncoming(const OpalPCSSConnection &connection);
  virtual void OnInstantMessage(const SIPParser::SIPMessage &message);
  // The call of the token has ended. When it is the call that has the
  // phone, the phone is idle, the ringer stops, its ring time ends and, with
  // a text, the front end hears of it (once for each call; later reports
  // are dropped); any other call's end changes nothing here.
  void CallEnded(const std::string &callToken, const std::string &text);
  void SetCallState(std::int32_t state) { callState_ = state; }
  std::int32_t GetCallState() const { return callState_; }

  // OPAL events.
  void OnEstablishedCall(OpalCall &call) override;
  void OnClearedCall(OpalCall &call) override;
  bool OnOpenMediaStream(OpalConnection &connection, OpalMediaStream &stream) override;
  void OnUserInputString(OpalConnection &connection, const std::string &value) override;
  // A window for the video of the connection, or for the local preview
  // (refused unless local video is on). Without such a window the base
  // decides; this build has no video driver, so it has none.
  bool CreateVideoOutputDevice(const OpalConnection &connection, const OpalMediaFormat &format, bool preview,
                               PVideoOutputDevice *&device, bool &autoDelete) override;
  // The device text that opens a video window with the title. The title
  // (a remote party's name comes from the network) keeps to printable
  // characters: control characters, backslashes and double quotes are shown
  // as \xNN, so it cannot end the quoted title, and it is cut after
  // VideoTitleLimit characters.
  static std::string VideoWindowDeviceText(const std::string &title);
  bool IsLocalVideo() const { return localVideo_; }

  // Events of the SIP user agent for the URI: the front end hears of each
  // with the URI's user and host.
  virtual void OnUserAgentEventA(const SIPParser::SIPURI &uri);
  virtual void OnUserAgentEventB(const SIPParser::SIPURI &uri);

  // The account.
  void SetUserName(const std::string &v) { Set(userName_, v); }
  void SetDisplayName(const std::string &v) { Set(displayName_, v); }
  void SetServerAddress(const std::string &v) { Set(serverAddress_, v); }
  void SetAuthUser(const std::string &v) { Set(authUser_, v); }
  void SetAuthPassword(const std::string &v) { Set(authPassword_, v); }
  void SetOutboundProxy(const std::string &v) { Set(outboundProxy_, v); }
  void SetProxyAuthUser(const std::string &v) { Set(proxyAuthUser_, v); }
  void SetProxyAuthPassword(const std::string &v) { Set(proxyAuthPassword_, v); }
  void SetDomain(const std::string &v) { Set(domain_, v); }
  void SetXORHash(bool on) { xorHash_ = on; }
  bool GetXORHash() const { return xorHash_; }
  void SetRegistrationTTL(std::int32_t seconds) { registrationTTL_ = seconds; }
  std::string GetUserName() const { return Get(userName_); }
  std::string GetDisplayName() const { return Get(displayName_); }
  std::string GetServerAddress() const { return Get(serverAddress_); }
  std::string GetAuthUser() const { return Get(authUser_); }
  std::string GetAuthPassword() const { return Get(authPassword_); }
  std::string GetOutboundProxy() const { return Get(outboundProxy_); }
  std::string GetProxyAuthUser() const { return Get(proxyAuthUser_); }
  std::string GetProxyAuthPassword() const { return Get(proxyAuthPassword_); }
  std::string GetDomain() const { return Get(domain_); }
  std::int32_t GetRegistrationTTL() const { return registrationTTL_; }
  std::string GetPlayDevice() const { return Get(playDevice_); }
  std::string GetRecordDevice() const { return Get(recordDevice_); }

  // Where SIP and the control server listen: all interfaces on the ports
  // above unless set otherwise before the first StartSIPStack.
  void SetSIPListener(const plat::Address &address, std::uint16_t firstPort, std::uint16_t lastPort,
                      std::uint16_t fallbackPort);
  void SetControlServerPort(std::uint16_t port) { controlPort_ = port; }
  // The ring time of incoming calls; tests shorten it.
  void SetRingTime(std::chrono::milliseconds time) { ringTime_ = time; }
  std::chrono::milliseconds GetRingTime() const { return ringTime_; }
  std::uint16_t GetSIPPort() const { return sipPort_; }
  bool IsSIPStarted() const { return sipStarted_; }

  // Copies: the list is built again by every Initialise, which may run on
  // another thread (the logon step) while a dialog reads the names.
  std::vector<CodecEntry> GetCodecList() const;
  std::vector<std::string> GetCodecNames() const;
  std::string GetCurrentCallToken() const;
  SoftPhonePCSSEndPoint &GetPCEndPoint() const { return *pcEndPoint_; }
  SoftPhoneSIPEndPoint &GetSIPEndPoint() const { return *sipEndPoint_; }
  SoftPhoneInterface *GetInterface() const { return phone_.load(); }

  // "Mon 9:05PM": the weekday and the time of day in local time.
  static std::string ShortTime(std::chrono::system_clock::time_point when);

  // The first port from first to last that listens on the address; fallback
  // when none does.
  static std::uint16_t ProbeUDPPort(const plat::Address &address, std::uint16_t first, std::uint16_t last,
                                    std::uint16_t fallback);

 private:
  void Set(std::string &field, const std::string &value);
  std::string Get(const std::string &field) const;
  bool StartControlServer();
  void BuildCodecList();
  void AddCodecs(const std::string &source, const OpalMediaFormatList &formats);
  void ApplyCodecOrder();
  void StopRingBack();
  // The phone is the call's from now on, in the state given; with the
  // phone's lock held.
  void TakePhone(std::int32_t state, const std::string &callToken);
  // The incoming call rang too long: it is refused as unanswered.
  void OnRingTimeout();

  std::atomic<SoftPhoneInterface *> phone_;
  std::atomic<std::int32_t> callState_{Idle};
  SoftPhonePCSSEndPoint *pcEndPoint_ = nullptr;
  SoftPhoneSIPEndPoint *sipEndPoint_ = nullptr;

  mutable std::mutex textMutex_;  // guards the texts below
  std::string userName_, displayName_, serverAddress_, authUser_, authPassword_, outboundProxy_, proxyAuthUser_,
      proxyAuthPassword_, domain_;
  std::string playDevice_, recordDevice_;

  // The phone's lock: which call has the phone. Taking the phone, freeing
  // it and what goes with either (the ringer, the ring time, the cleared
  // report) hold it, so no other call's steps come in between.
  mutable std::recursive_mutex phoneMutex_;
  std::string incomingToken_, currentCallToken_;
  std::string ringingToken_;    // the call whose ring time runs
  bool answerPending_ = false;  // answered before the PC side showed the call
  bool clearedReported_ = false;

  mutable std::mutex codecMutex_;  // guards the two lists below
  std::vector<CodecEntry> codecs_;
  std::vector<std::string> codecNames_;
  std::recursive_mutex startMutex_;  // one StartSIPStack at a time
  std::atomic<bool> sipRunning_{false};
  std::atomic<std::int32_t> registrationTTL_{DefaultRegistrationTTL};
  std::atomic<bool> sipStarted_{false};
  std::atomic<bool> xorHash_{false};
  // Whether a local preview of the video is shown; nothing turns it on.
  std::atomic<bool> localVideo_{false};
  std::atomic<std::chrono::milliseconds> ringTime_{DefaultRingTime};
  plat::Timer ringTimer_;

  plat::Address listenAddress_;
  std::uint16_t firstPort_ = FirstSIPPort, lastPort_ = LastSIPPort, fallbackPort_ = FallbackSIPPort;
  std::uint16_t controlPort_ = ControlServerPort;
  std::atomic<std::uint16_t> sipPort_{0};
};

}  // namespace Tlx
