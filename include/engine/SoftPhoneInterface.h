// The one door between a front end and the softphone engine. A front end
// derives from this class, calls its operations to configure, initialise,
// register, place, answer and end calls and send DTMF, and implements the
// callbacks through which the engine reports every state change.
//
// Constructing the interface builds the whole engine: it opens the settings
// files, hooks the packet logs of the SIP transport, creates the softphone
// manager and builds the call-progress tones. The engine is inert until
// Initialise: no socket is open and no registration is sent. Shutdown
// deletes it; the destructor runs Shutdown again.
//
// Callbacks run on whatever thread raised them (the logon thread, the window
// thread, the user agent's worker, the call session manager's queue, OPAL's
// clearing thread, the transport's reader and writer) and are not
// marshalled: a front end must accept every callback on any thread. A front
// end runs Shutdown from its own destructor at the latest: once that has
// begun, callbacks would no longer find it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/CallState.h"
#include "engine/SoftPhoneSettings.h"
#include "platform/Sync.h"

namespace Tlx {

class CallProgressTones;
class SoftPhoneManager;

// How a softphone interface is built.
struct SoftPhoneOptions {
  // Where the settings files live: the working directory by default.
  std::string folder = ".";
  // The key file of protected passwords; empty for the user's own.
  std::string keyPath;
  // False builds no engine (no settings files, manager or tones): for a
  // front end whose manager is built and driven by someone else.
  bool buildEngine = true;
};

class SoftPhoneInterface {
 public:
  // Call states, as GetCallState reports them.
  using CallState = SoftPhoneCallStates::CallState;
  using enum SoftPhoneCallStates::CallState;

  // The STUN result before any query has run.
  static constexpr int NoStunResult = 9;
  // Shortest DTMF digit, and the pause a "," makes.
  static constexpr unsigned MinDTMFMilliseconds = 100;
  static constexpr unsigned DTMFPauseMilliseconds = 100;
  // What a "," in the digits of SendDTMF stands for.
  static constexpr char DTMFPause = ',';
  // Codec names containing this are video codecs.
  static constexpr const char *VideoCodecMark = "H.26";
  // The frame of every packet-log entry: the tick time between two rules.
  static constexpr const char *LogRule = "----------------";
  // The longest Shutdown waits for the registrar to answer an un-REGISTER
  // sent just before.
  static constexpr std::chrono::milliseconds UnregisterWait{2000};

  using Options = SoftPhoneOptions;


  // Builds a manager for the interface given, in place of the standard one.
  using ManagerFactory = std::function<std::unique_ptr<SoftPhoneManager>(SoftPhoneInterface *)>;

  explicit SoftPhoneInterface(const Options &options = Options());
  // With the manager that makeManager builds (a subclass); an empty factory
  // builds the standard one.
  SoftPhoneInterface(const Options &options, const ManagerFactory &makeManager);
  SoftPhoneInterface(const SoftPhoneInterface &) = delete;
  SoftPhoneInterface &operator=(const SoftPhoneInterface &) = delete;
  // Runs Shutdown.
  virtual ~SoftPhoneInterface();

  // Deletes the tones, the manager and the settings, each once; calling it
  // again is harmless. No operation may be called afterwards. After an
  // Unregister it first waits a while for the registrar's answer, so the
  // un-REGISTER of a quitting phone is not lost with the engine.
  virtual void Shutdown();

  // ---- Callbacks, raised by the engine on its own threads.
  virtual void OnSoundSystemInitialised(const std::string &recordDevice, const std::string &playDevice) = 0;
  virtual void OnSIPInitialised(const std::string &text) = 0;
  virtual void OnSIPInitialiseError(int code, const std::string &reason) = 0;
  virtual void OnCallFailed(int code, const std::string &reason) = 0;
  virtual void OnCallAnswered(const std::string &token) = 0;
  virtual void OnCallCleared(const std::string &reason) = 0;
  virtual void OnRegistrationError(int code, const std::string &reason) = 0;
  virtual void OnRegistered(const std::string &text) = 0;
  virtual void OnUnregistered(const std::string &text) = 0;
  virtual void OnCallConnected(const std::string &remoteTarget) = 0;
  virtual void OnIncomingCall(const std::string &caller) = 0;
  virtual void OnRinging(const std::string &remoteTarget) = 0;
  virtual void OnInstantMessage(const std::string &sender, const std::string &contentType,
                                const std::string &text) = 0;
  virtual void OnUserAgentEventA(const std::string &user, const std::string &host) = 0;
  virtual void OnUserAgentEventB(const std::string &user, const std::string &host) = 0;
  virtual void OnLogOutgoing(const std::string &text) = 0;
  virtual void OnLogIncoming(const std::string &text) = 0;

  // ---- Operations a front end calls.
  // Reads the account and audio settings into the manager (writing the
  // default codecs when none is set), then initialises the manager and
  // starts SIP. True even when SIP did not start: that is reported by
  // OnSIPInitialiseError.
  bool Initialise();
  // False only when the transport refused the REGISTER (reported first by
  // OnRegistrationError with 500).
  bool Register();
  // False when there is no SIP endpoint or no registration.
  bool Unregister();
  // Records the call in the history and places it; an empty destination
  // does nothing.
  void MakeCall(const std::string &destination);
  void AnswerCall();
  void HangUp();
  int GetCallState() const;
  // Sends the digits in the mode of the "DTMFAsRFC2833" setting, each for
  // at least 100 ms, the calling thread sleeping for each; "," pauses.
  void SendDTMF(const std::string &digits, unsigned durationMs);
  // Plays the local key tones of the digits on the calling thread.
  void PlayDTMFTones(const std::string &digits);
  // NAT type found by the STUN server; a second query for the same server
  // returns the kept result. An empty server clears the stored one.
  int QuerySTUNServer(const std::string &server, int portBase, int portMax, int pairBase, int pairMax);
  void StartDialTone();
  void StopDialTone();
  void StartRingBackTone();
  void StopRingBackTone();

  // The last n placed calls as (time, callee) pairs, newest first.
  std::vector<std::pair<std::string, std::string>> GetCallHistory(int n);

  // ---- Settings: each getter and setter holds the configuration lock,
  // except SetOutboundProxy; setters also tell the manager.
  std::string GetAccountName();
  void SetAccountName(const std::string &name);
  std::string GetAccountAddress();
  void SetAccountAddress(const std::string &address);
  std::string GetServerAddress();
  void SetServerAddress(const std::string &address);
  std::string GetOutboundProxy();
  void SetOutboundProxy(const std::string &proxy);
  std::string GetAuthenticationUser();
  void SetAuthenticationUser(const std::string &user);
  std::string GetAuthenticationPassword();
  void SetAuthenticationPassword(const std::string &password);
  std::string GetProxyAuthenticationUser();
  void SetProxyAuthenticationUser(const std::string &user);
  std::string GetProxyAuthenticationPassword();
  void SetProxyAuthenticationPassword(const std::string &password);
  std::string GetSTUNServer();
  bool GetXORHash();
  void SetXORHash(bool on);
  std::chrono::milliseconds GetRegistrarTTL();
  // Stores the whole seconds.
  void SetRegistrarTTL(std::chrono::milliseconds ttl);
  std::string GetMicrophone();
  void SetMicrophone(const std::string &device);
  std::string GetSpeaker();
  void SetSpeaker(const std::string &device);
  bool GetDTMFAsRFC2833();
  void SetDTMFAsRFC2833(bool on);
  std::string GetCodec(int n);
  void SetCodec(int n, const std::string &name);
  // The codecs the phone uses, in order: those of the [Audio] codec keys
  // that this build has, and the defaults when a stored one is lacking or
  // none is stored (SoftPhoneSettings::CodecsInUse). What the configuration
  // dialog shows.
  std::vector<std::string> GetCodecsInUse();
  // "default.ini", for the logon dialog's own section; null after Shutdown.
  plat::Config *GetDefaultConfig();
  // What the user must be told of the settings since the last call (a file
  // damaged or not writable, a stored password that cannot be read and must
  // be entered again), each as one sentence; a front end shows them.
  std::vector<std::string> TakeSettingsNotices();

  // The sound devices that record and that play, and the audio codecs the
  // manager knows (video codecs left out), in its order.
  std::vector<std::string> GetMicrophoneDevices();
  std::vector<std::string> GetSpeakerDevices();
  std::vector<std::string> GetAudioCodecNames();

  // The engine's parts, for front ends and tests that need to reach them;
  // null without an engine or after Shutdown.
  SoftPhoneManager *GetManager() const { return manager_.get(); }
  SoftPhoneSettings *GetSettings() const { return settings_.get(); }
  CallProgressTones *GetTones() const { return tones_.get(); }

 protected:
  // The tone loops, each on the calling thread.
  virtual void PlayBusyTone();
  virtual void PlayDialTone();
  virtual void PlayRingBackTone();
  // The packet logs of the SIP transport: sent and received packets.
  virtual void _OnWritePacketLog(const std::string &packet);
  virtual void _OnReadPacketLog(const std::string &packet);

  // The rule, the time since the system started and the rule again, with a
  // line end: what every packet-log entry and notice starts with.
  static std::string LogHeader();
  // The callee URI the call history records for a dialled text: completed
  // as the manager completes it (SoftPhoneManager::CompleteDestination) when
  // a host is given; "sip:" put in front when missing.
  static std::string HistoryURI(const std::string &destination, const std::string &host);

 private:
  struct PacketLogHook;

  // The order of the media formats from the codecs in use, and the mask of
  // every other codec the manager knows.
  void ApplyCodecOrder();
  // The manager's Initialise, and the codec order again (it resets it).
  void InitialiseManager();
  void HookPacketLog();
  // Lets the packet logs reach this interface, which is whole by now.
  void ArmPacketLog();
  void UnhookPacketLog();

  std::shared_ptr<PacketLogHook> packetLog_;
  std::unique_ptr<SoftPhoneSettings> settings_;
  std::unique_ptr<SoftPhoneManager> manager_;
  std::unique_ptr<CallProgressTones> tones_;
  std::atomic<int> stunResult_{NoStunResult};
  std::atomic<bool> unregistering_{false};
};

}  // namespace Tlx
