/*
 * Presents one front end over the softphone's settings, manager and call-progress tones.
 * Construction builds all three unless buildEngine is off; when they are missing, every operation
 * does nothing or returns a default. Initialise copies the stored settings into the manager,
 * applies the codec order and starts SIP. Setters write the settings file under its lock and
 * forward the value to the manager. Process-wide transport packet logs reach the front end through
 * a shared hook that is armed by the first operation that makes traffic and disarmed in Shutdown,
 * which also waits a bounded time for a pending unregistration.
 */
#include "engine/SoftPhoneInterface.h"

#include "engine/CallProgressTones.h"
#include "engine/SoftPhoneManager.h"
#include "engine/SoftPhoneSIPEndPoint.h"
#include "parser/SIPURI.h"
#include "platform/SoundChannel.h"
#include "platform/Strings.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "transport/SIPTransport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <mutex>

namespace Tlx {

// The packet logs are process-wide: each entry goes through this hook. It
// passes entries on only from the first operation that can make traffic (a
// front end still under construction has no callbacks yet) until Shutdown
// (a front end being deleted has none any more). An entry in progress
// finishes before Shutdown goes on (the lock).
struct SoftPhoneInterface::PacketLogHook {
  // Taken by each log entry and by the arm and disarm steps, so clearing phone waits for an entry
  // in progress.
  plat::Mutex mutex;
  // Null until ArmPacketLog and again after UnhookPacketLog; notifiers pass nothing on while it is
  // null.
  SoftPhoneInterface *phone = nullptr;
};

namespace {

// The hook whose notifiers are installed now.
std::mutex installedHookMutex;
// A weak pointer only records which front end's hook owns the notifiers, without keeping that hook
// alive.
std::weak_ptr<void> installedHook;

std::uint16_t PortBound(int value) {
  // Clamped to 0..65535: for example 70000 gives 65535 and -1 gives 0.
  return static_cast<std::uint16_t>(std::clamp(value, 0, int(std::numeric_limits<std::uint16_t>::max())));
}

bool StartsWithSIPScheme(const std::string &text) {
  static constexpr char scheme[] = "sip:";
  // The prefix is compared case-insensitively, so "SIP:x" passes while "sips:x" fails at the
  // fourth character.
  if (text.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return false;
  return true;
}

// Control characters other than line ends and tabs are shown as \xNN: a
// packet from the network reaches the front end's log as printable text.
std::string Printable(const std::string &packet) {
  std::string out;
  out.reserve(packet.size());
  for (unsigned char c : packet) {
    // Bytes from 0x20 upward pass, except 0x7f, so bytes of 0x80 and above go through unchanged.
    // Below 0x20 only CR, LF and tab are kept.
    if (c >= 0x20 ? c != 0x7f : (c == '\r' || c == '\n' || c == '\t'))
      out += static_cast<char>(c);
    else
      plat::AppendEscapedByte(out, c);
  }
  return out;
}

}  // namespace

SoftPhoneInterface::SoftPhoneInterface(const Options &options) : SoftPhoneInterface(options, ManagerFactory()) {}

SoftPhoneInterface::SoftPhoneInterface(const Options &options, const ManagerFactory &makeManager) {
  // With buildEngine off, nothing is built and the packet log is never hooked.
  if (!options.buildEngine) return;
  HookPacketLog();
  settings_ = std::make_unique<SoftPhoneSettings>(
      options.folder, options.keyPath.empty() ? plat::SecretProtection::DefaultKeyPath() : options.keyPath);
  // An empty factory falls back to the default manager.
  manager_ = makeManager ? makeManager(this) : std::make_unique<SoftPhoneManager>(this);
  tones_ = std::make_unique<CallProgressTones>();
}

SoftPhoneInterface::~SoftPhoneInterface() { SoftPhoneInterface::Shutdown(); }

void SoftPhoneInterface::Shutdown() {
  // The exchange clears the flag, so only the first Shutdown waits; the one from the destructor
  // then skips the wait. There is no wait unless an un-REGISTER was sent.
  if (manager_ && unregistering_.exchange(false)) {
    const auto until = std::chrono::steady_clock::now() + UnregisterWait;
    // Polls every 10 ms until the endpoint stops unregistering or UnregisterWait has passed.
    while (manager_->GetSIPEndPoint().IsUnregistering() && std::chrono::steady_clock::now() < until)
      plat::Thread::Sleep(std::chrono::milliseconds(10));
  }
  // The log is unhooked before the manager is destroyed, so traffic during shutdown no longer
  // reaches the front end.
  UnhookPacketLog();
  // The clips go first. The tones object itself stays until the manager is
  // gone: a call ending while the manager shuts down still stops its tones.
  if (tones_) tones_->Shutdown();
  manager_.reset();
  tones_.reset();
  settings_.reset();
}

// ---------------------------------------------------------------- packet log

void SoftPhoneInterface::HookPacketLog() {
  // Each front end gets its own hook; the notifiers hold it by shared pointer, so it outlives the
  // front end for as long as they stay installed.
  packetLog_ = std::make_shared<PacketLogHook>();
  std::lock_guard installed(installedHookMutex);
  const std::shared_ptr<PacketLogHook> hook = packetLog_;
  SIPTransports::SIPTransport::SetWritePacketLogNotifier([hook](const std::string &packet) {
    // The lock is held through the callback, which is what lets UnhookPacketLog wait for it.
    plat::Lock lock(hook->mutex);
    if (hook->phone != nullptr) hook->phone->_OnWritePacketLog(packet);
  });
  SIPTransports::SIPTransport::SetReadPacketLogNotifier([hook](const std::string &packet) {
    plat::Lock lock(hook->mutex);
    if (hook->phone != nullptr) hook->phone->_OnReadPacketLog(packet);
  });
  // The last front end to hook owns the notifiers; any earlier hook stays alive but no longer
  // receives entries.
  installedHook = packetLog_;
}

void SoftPhoneInterface::ArmPacketLog() {
  // There is no hook without an engine or after Shutdown.
  if (!packetLog_) return;
  plat::Lock lock(packetLog_->mutex);
  packetLog_->phone = this;
}

void SoftPhoneInterface::UnhookPacketLog() {
  if (!packetLog_) return;
  {
    std::lock_guard installed(installedHookMutex);
    // The notifiers are removed only if they still belong to this hook, so a front end created
    // later keeps its logging.
    if (installedHook.lock() == packetLog_) {
      SIPTransports::SIPTransport::SetWritePacketLogNotifier(nullptr);
      SIPTransports::SIPTransport::SetReadPacketLogNotifier(nullptr);
      installedHook.reset();
    }
  }
  {
    plat::Lock lock(packetLog_->mutex);
    packetLog_->phone = nullptr;
  }
  packetLog_.reset();
}

std::string SoftPhoneInterface::LogHeader() {
  // Example: 3723004 ms gives "1:02:03.004". Hours do not wrap, and a negative tick count shows as
  // zero.
  const std::int64_t ms = std::max<std::int64_t>(plat::TickCount(), 0);
  char time[48];
  std::snprintf(time, sizeof time, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return std::string(LogRule) + time + LogRule + "\r\n";
}

void SoftPhoneInterface::_OnWritePacketLog(const std::string &packet) {
  // Empty packets produce no log entry.
  if (!packet.empty()) OnLogOutgoing(LogHeader() + Printable(packet));
}

void SoftPhoneInterface::_OnReadPacketLog(const std::string &packet) {
  if (!packet.empty()) OnLogIncoming(LogHeader() + Printable(packet));
}

// ---------------------------------------------------------------- start

void SoftPhoneInterface::ApplyCodecOrder() {
  if (!manager_ || !settings_) return;
  const std::vector<std::string> order = GetCodecsInUse();
  // A build without any of the codecs named would mask every format away
  // and calls would go out with none: OPAL's order stays as it was.
  if (order.empty()) return;
  std::vector<std::string> mask;
  for (const std::string &name : manager_->GetCodecNames())
    if (std::find(order.begin(), order.end(), name) == order.end()) mask.push_back(name);
  manager_->SetMediaFormatOrder(order);
  manager_->SetMediaFormatMask(mask);
}

// The codec order is reapplied after each Initialise; the device setters go through here as well.
void SoftPhoneInterface::InitialiseManager() {
  manager_->Initialise();
  ApplyCodecOrder();
}

bool SoftPhoneInterface::Initialise() {
  if (!manager_ || !settings_) return false;
  // Arming happens here and in Register, MakeCall and QuerySTUNServer, the operations that can
  // produce traffic.
  ArmPacketLog();
  SoftPhoneSettings &settings = *settings_;
  SoftPhoneManager &manager = *manager_;

  manager.SetDisplayName(settings.GetAccountName());
  const SIPParser::SIPURI account(settings.GetAccountAddress());
  std::string domain = account.GetHost();
  manager.SetUserName(account.GetUser());
  const SIPParser::SIPURI server(settings.GetServerAddress());
  // An account address without a host takes its domain from the server address.
  if (domain.empty()) domain = server.GetHost();
  manager.SetDomain(domain);
  manager.SetServerAddress(server.AsString());

  manager.SetOutboundProxy(settings.GetOutboundProxy());
  manager.SetAuthUser(settings.GetAuthenticationUser());
  manager.SetAuthPassword(settings.GetAuthenticationPassword());
  manager.SetProxyAuthUser(settings.GetProxyAuthenticationUser());
  manager.SetProxyAuthPassword(settings.GetProxyAuthenticationPassword());

  manager.SetRecordDevice(settings.GetMicrophone());
  manager.SetPlayDevice(settings.GetSpeaker());

  manager.SetXORHash(settings.GetXORHash());
  // Truncated to whole seconds, for example 1500 ms gives 1 s.
  const auto ttl = std::chrono::duration_cast<std::chrono::seconds>(settings.GetRegistrarTTL());
  manager.SetRegistrationTTL(static_cast<std::int32_t>(ttl.count()));
  manager.GetSIPEndPoint().SetRegistrationInterval(ttl);

  // The default codecs are in place before the order is read from them below.
  settings.ApplyDefaultCodecs();

  // The codec order is in place before SIP starts, so the first INVITE and
  // every answer carry the preferred formats.
  InitialiseManager();
  manager.StartSIPStack();
  return true;
}

bool SoftPhoneInterface::Register() {
  ArmPacketLog();
  // A new registration cancels the wait Shutdown would make for an earlier un-REGISTER.
  unregistering_ = false;
  return manager_ && manager_->Register();
}

bool SoftPhoneInterface::Unregister() {
  const bool sent = manager_ && manager_->Unregister();
  // Shutdown waits only when the manager reported the un-REGISTER as sent.
  if (sent) unregistering_ = true;
  return sent;
}

// ---------------------------------------------------------------- calls

std::string SoftPhoneInterface::HistoryURI(const std::string &destination, const std::string &host) {
  // Example: with no call host, "100" becomes "sip:100". When the completed text lacks the scheme,
  // the original destination is prefixed, not the completed one.
  std::string history = host.empty() ? destination : SoftPhoneManager::CompleteDestination(destination, host);
  if (!StartsWithSIPScheme(history)) history = "sip:" + destination;
  return history;
}

void SoftPhoneInterface::MakeCall(const std::string &destination) {
  if (destination.empty() || !manager_ || !settings_) return;
  ArmPacketLog();
  settings_->AddCall(SIPParser::SIPURI(HistoryURI(destination, manager_->GetCallHost())));
  // The order is recomputed before each call, so codec settings changed since Initialise take
  // effect.
  ApplyCodecOrder();
  manager_->StartSIPStack();
  manager_->MakeCall(destination);
}

void SoftPhoneInterface::AnswerCall() {
  if (manager_) manager_->AnswerCall();
}

void SoftPhoneInterface::HangUp() {
  if (manager_) manager_->HangUp();
}

int SoftPhoneInterface::GetCallState() const { return manager_ ? manager_->GetCallState() : Idle; }

void SoftPhoneInterface::SendDTMF(const std::string &digits, unsigned durationMs) {
  if (!manager_) return;
  const bool rfc2833 = GetDTMFAsRFC2833();
  // Each digit lasts at least MinDTMFMilliseconds, so 0 gives the minimum.
  const std::chrono::milliseconds duration(std::max(durationMs, MinDTMFMilliseconds));
  for (char digit : digits) {
    if (digit == DTMFPause) {
      // The pause character sends nothing; it only delays the next digit.
      plat::Thread::Sleep(std::chrono::milliseconds(DTMFPauseMilliseconds));
      continue;
    }
    manager_->SendDTMF(digit, static_cast<unsigned>(duration.count()), rfc2833);
    // The caller's thread sleeps for the length of each digit, so the call returns only after the
    // whole string has been sent.
    plat::Thread::Sleep(duration);
  }
}

void SoftPhoneInterface::PlayDTMFTones(const std::string &digits) { CallProgressTones::PlayDTMFTones(digits); }

int SoftPhoneInterface::QuerySTUNServer(const std::string &server, int portBase, int portMax, int pairBase,
                                        int pairMax) {
  // Without an engine, the last result is returned unchanged.
  if (!settings_ || !manager_) return stunResult_;
  ArmPacketLog();
  // The settings lock is held through the query, so settings writers wait until it ends.
  plat::Lock lock(settings_->GetLock());
  if (server.empty()) {
    // An empty server clears the stored one and returns the previous result without querying.
    settings_->SetSTUNServer(server);
    return stunResult_;
  }
  // Asking again for the same server with a result already held returns that result without a new
  // query.
  if (stunResult_ != NoStunResult && server == settings_->GetSTUNServer()) return stunResult_;
  OnLogOutgoing(LogHeader() + "Querying STUN server at " + server + ".\r\nThis may take a while ... \r\n\r\n");
  settings_->SetSTUNServer(server);
  stunResult_ = manager_->QuerySTUNServer(server, PortBound(portBase), PortBound(portMax), PortBound(pairBase),
                                          PortBound(pairMax));
  return stunResult_;
}

// ---------------------------------------------------------------- tones

void SoftPhoneInterface::StartDialTone() {
  if (tones_) tones_->StartDialTone();
}
void SoftPhoneInterface::StopDialTone() {
  if (tones_) tones_->StopDialTone();
}
void SoftPhoneInterface::StartRingBackTone() {
  if (tones_) tones_->StartRingBackTone();
}
void SoftPhoneInterface::StopRingBackTone() {
  if (tones_) tones_->StopRingBackTone();
}
void SoftPhoneInterface::PlayBusyTone() {
  if (tones_) tones_->PlayBusyTone();
}
void SoftPhoneInterface::PlayDialTone() {
  if (tones_) tones_->PlayDialTone();
}
void SoftPhoneInterface::PlayRingBackTone() {
  if (tones_) tones_->PlayRingBackTone();
}

// ---------------------------------------------------------------- settings

std::vector<std::pair<std::string, std::string>> SoftPhoneInterface::GetCallHistory(int n) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!settings_) return out;
  // Each record becomes a (time, callee) pair.
  for (auto &record : settings_->GetCallHistory(n)) out.emplace_back(record.time, record.callee);
  return out;
}

// Each setter holds the configuration lock while it writes the file and
// tells the manager, so the two never disagree for a reader.
#define TLX_TEXT_SETTING(Name, ManagerSetter)                    \
  std::string SoftPhoneInterface::Get##Name() {                  \
    return settings_ ? settings_->Get##Name() : std::string();   \
  }                                                              \
  void SoftPhoneInterface::Set##Name(const std::string &value) { \
    if (!settings_) return;                                      \
    plat::Lock lock(settings_->GetLock());                       \
    settings_->Set##Name(value);                                 \
    if (manager_) manager_->ManagerSetter(value);                \
  }
TLX_TEXT_SETTING(AccountName, SetDisplayName)
TLX_TEXT_SETTING(ServerAddress, SetServerAddress)
TLX_TEXT_SETTING(AuthenticationUser, SetAuthUser)
TLX_TEXT_SETTING(AuthenticationPassword, SetAuthPassword)
TLX_TEXT_SETTING(ProxyAuthenticationUser, SetProxyAuthUser)
TLX_TEXT_SETTING(ProxyAuthenticationPassword, SetProxyAuthPassword)
#undef TLX_TEXT_SETTING

std::string SoftPhoneInterface::GetOutboundProxy() { return settings_ ? settings_->GetOutboundProxy() : ""; }
// The one setter that does not hold the configuration lock across both.
void SoftPhoneInterface::SetOutboundProxy(const std::string &proxy) {
  if (!settings_) return;
  // The file is written even when there is no manager.
  settings_->SetOutboundProxy(proxy);
  if (manager_) manager_->SetOutboundProxy(proxy);
}

std::string SoftPhoneInterface::GetAccountAddress() { return settings_ ? settings_->GetAccountAddress() : ""; }
void SoftPhoneInterface::SetAccountAddress(const std::string &address) {
  if (!settings_) return;
  plat::Lock lock(settings_->GetLock());
  settings_->SetAccountAddress(address);
  // The address is stored even when there is no manager to tell.
  if (!manager_) return;
  const SIPParser::SIPURI uri(address);
  manager_->SetUserName(uri.GetUser());
  // No fallback to the server's host here, unlike in Initialise.
  manager_->SetDomain(uri.GetHost());
}

std::string SoftPhoneInterface::GetSTUNServer() { return settings_ ? settings_->GetSTUNServer() : ""; }

bool SoftPhoneInterface::GetXORHash() { return settings_ ? settings_->GetXORHash() : SoftPhoneSettings::DefaultXORHash; }
void SoftPhoneInterface::SetXORHash(bool on) {
  if (!settings_) return;
  plat::Lock lock(settings_->GetLock());
  settings_->SetXORHash(on);
  if (manager_) manager_->SetXORHash(on);
}

std::chrono::milliseconds SoftPhoneInterface::GetRegistrarTTL() {
  // Without settings, the default is given in seconds and converted to milliseconds.
  return settings_ ? std::chrono::milliseconds(settings_->GetRegistrarTTL())
                   : std::chrono::seconds(SoftPhoneSettings::DefaultRegistrarTTL);
}
void SoftPhoneInterface::SetRegistrarTTL(std::chrono::milliseconds ttl) {
  if (!settings_) return;
  plat::Lock lock(settings_->GetLock());
  settings_->SetRegistrarTTL(ttl);
  if (!manager_) return;
  // Truncated to whole seconds before it reaches the manager and the endpoint.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ttl);
  manager_->SetRegistrationTTL(static_cast<std::int32_t>(seconds.count()));
  manager_->GetSIPEndPoint().SetRegistrationInterval(seconds);
}

std::string SoftPhoneInterface::GetMicrophone() { return settings_ ? settings_->GetMicrophone() : ""; }
void SoftPhoneInterface::SetMicrophone(const std::string &device) {
  if (!settings_) return;
  plat::Lock lock(settings_->GetLock());
  settings_->SetMicrophone(device);
  if (!manager_) return;
  manager_->SetRecordDevice(device);
  // The manager is reinitialised so the new device is used, which also reapplies the codec order.
  InitialiseManager();
}

std::string SoftPhoneInterface::GetSpeaker() { return settings_ ? settings_->GetSpeaker() : ""; }
void SoftPhoneInterface::SetSpeaker(const std::string &device) {
  if (!settings_) return;
  plat::Lock lock(settings_->GetLock());
  settings_->SetSpeaker(device);
  if (!manager_) return;
  manager_->SetPlayDevice(device);
  InitialiseManager();
}

bool SoftPhoneInterface::GetDTMFAsRFC2833() {
  return settings_ ? settings_->GetDTMFAsRFC2833() : SoftPhoneSettings::DefaultDTMFAsRFC2833;
}
void SoftPhoneInterface::SetDTMFAsRFC2833(bool on) {
  // Only stored; SendDTMF reads it again on each call.
  if (settings_) settings_->SetDTMFAsRFC2833(on);
}

std::string SoftPhoneInterface::GetCodec(int n) { return settings_ ? settings_->GetCodec(n) : ""; }
void SoftPhoneInterface::SetCodec(int n, const std::string &name) {
  // The new name takes effect the next time the codec order is applied, as when a call is made.
  if (settings_) settings_->SetCodec(n, name);
}

std::vector<std::string> SoftPhoneInterface::GetCodecsInUse() {
  if (!manager_ || !settings_) return {};
  return SoftPhoneSettings::CodecsInUse(settings_->GetCodecs(), manager_->GetCodecNames());
}

// Null when there are no settings.
plat::Config *SoftPhoneInterface::GetDefaultConfig() { return settings_ ? &settings_->GetDefaultConfig() : nullptr; }

std::vector<std::string> SoftPhoneInterface::TakeSettingsNotices() {
  return settings_ ? settings_->TakeNotices() : std::vector<std::string>();
}

std::vector<std::string> SoftPhoneInterface::GetMicrophoneDevices() {
  return plat::PSoundChannel::GetDeviceNames(plat::PSoundChannel::Recorder);
}
std::vector<std::string> SoftPhoneInterface::GetSpeakerDevices() {
  return plat::PSoundChannel::GetDeviceNames(plat::PSoundChannel::Player);
}
std::vector<std::string> SoftPhoneInterface::GetAudioCodecNames() {
  std::vector<std::string> names;
  if (!manager_) return names;
  for (const std::string &name : manager_->GetCodecNames())
    if (name.find(VideoCodecMark) == std::string::npos) names.push_back(name);
  return names;
}

}  // namespace Tlx
