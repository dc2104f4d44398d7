#include "engine/SoftPhoneInterface.h"

#include "engine/CallProgressTones.h"
#include "engine/SoftPhoneManager.h"
#include "engine/SoftPhoneSIPEndPoint.h"
#include "platform/SoundChannel.h"
#include "transport/SIPTransport.h"

#include <algorithm>

// A first cut: every operation reaches the settings and the manager; the
// destination completion, the STUN cache, the packet logs and the DTMF
// pacing follow.

namespace Tlx {

SoftPhoneInterface::SoftPhoneInterface(const Options &options) {
  if (!options.buildEngine) return;
  settings_ = std::make_unique<SoftPhoneSettings>(
      options.folder, options.keyPath.empty() ? plat::SecretProtection::DefaultKeyPath() : options.keyPath);
  manager_ = std::make_unique<SoftPhoneManager>(this);
  tones_ = std::make_unique<CallProgressTones>();
}

SoftPhoneInterface::~SoftPhoneInterface() { SoftPhoneInterface::Shutdown(); }

void SoftPhoneInterface::Shutdown() {
  if (tones_) tones_->Shutdown();
  tones_.reset();
  manager_.reset();
  settings_.reset();
}

bool SoftPhoneInterface::Initialise() {
  if (!manager_ || !settings_) return false;
  manager_->SetDisplayName(settings_->GetAccountName());
  settings_->ApplyDefaultCodecs();
  manager_->Initialise();
  manager_->StartSIPStack();
  return true;
}

bool SoftPhoneInterface::Register() { return manager_ && manager_->Register(); }
bool SoftPhoneInterface::Unregister() { return manager_ && manager_->Unregister(); }

void SoftPhoneInterface::MakeCall(const std::string &destination) {
  if (destination.empty() || !manager_) return;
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
  for (char digit : digits)
    if (digit != ',') manager_->SendDTMF(digit, std::max(durationMs, MinDTMFMilliseconds), rfc2833);
}

void SoftPhoneInterface::PlayDTMFTones(const std::string &digits) { CallProgressTones::PlayDTMFTones(digits); }

int SoftPhoneInterface::QuerySTUNServer(const std::string &server, int portBase, int portMax, int pairBase,
                                        int pairMax) {
  if (!manager_) return stunResult_;
  stunResult_ = manager_->QuerySTUNServer(server, static_cast<std::uint16_t>(portBase),
                                          static_cast<std::uint16_t>(portMax), static_cast<std::uint16_t>(pairBase),
                                          static_cast<std::uint16_t>(pairMax));
  return stunResult_;
}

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

void SoftPhoneInterface::_OnWritePacketLog(const std::string &packet) {
  if (!packet.empty()) OnLogOutgoing(packet);
}
void SoftPhoneInterface::_OnReadPacketLog(const std::string &packet) {
  if (!packet.empty()) OnLogIncoming(packet);
}

std::vector<std::pair<std::string, std::string>> SoftPhoneInterface::GetCallHistory(int n) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!settings_) return out;
  for (auto &record : settings_->GetCallHistory(n)) out.emplace_back(record.time, record.callee);
  return out;
}

#define TLX_TEXT_SETTING(Name, ManagerSetter)                         \
  std::string SoftPhoneInterface::Get##Name() {                       \
    return settings_ ? settings_->Get##Name() : std::string();        \
  }                                                                   \
  void SoftPhoneInterface::Set##Name(const std::string &value) {      \
    if (!settings_) return;                                           \
    settings_->Set##Name(value);                                      \
    if (manager_) manager_->ManagerSetter(value);                     \
  }
TLX_TEXT_SETTING(AccountName, SetDisplayName)
TLX_TEXT_SETTING(ServerAddress, SetServerAddress)
TLX_TEXT_SETTING(OutboundProxy, SetOutboundProxy)
TLX_TEXT_SETTING(AuthenticationUser, SetAuthUser)
TLX_TEXT_SETTING(AuthenticationPassword, SetAuthPassword)
TLX_TEXT_SETTING(ProxyAuthenticationUser, SetProxyAuthUser)
TLX_TEXT_SETTING(ProxyAuthenticationPassword, SetProxyAuthPassword)
#undef TLX_TEXT_SETTING

std::string SoftPhoneInterface::GetAccountAddress() { return settings_ ? settings_->GetAccountAddress() : ""; }
void SoftPhoneInterface::SetAccountAddress(const std::string &address) {
  if (settings_) settings_->SetAccountAddress(address);
}
std::string SoftPhoneInterface::GetSTUNServer() { return settings_ ? settings_->GetSTUNServer() : ""; }
bool SoftPhoneInterface::GetXORHash() { return settings_ && settings_->GetXORHash(); }
void SoftPhoneInterface::SetXORHash(bool on) {
  if (settings_) settings_->SetXORHash(on);
  if (manager_) manager_->SetXORHash(on);
}
std::chrono::milliseconds SoftPhoneInterface::GetRegistrarTTL() {
  return settings_ ? std::chrono::milliseconds(settings_->GetRegistrarTTL())
                   : std::chrono::seconds(SoftPhoneSettings::DefaultRegistrarTTL);
}
void SoftPhoneInterface::SetRegistrarTTL(std::chrono::milliseconds ttl) {
  if (settings_) settings_->SetRegistrarTTL(ttl);
  if (manager_) manager_->SetRegistrationTTL(static_cast<std::int32_t>(ttl.count() / 1000));
}
std::string SoftPhoneInterface::GetMicrophone() { return settings_ ? settings_->GetMicrophone() : ""; }
void SoftPhoneInterface::SetMicrophone(const std::string &device) {
  if (settings_) settings_->SetMicrophone(device);
  if (manager_) {
    manager_->SetRecordDevice(device);
    manager_->Initialise();
  }
}
std::string SoftPhoneInterface::GetSpeaker() { return settings_ ? settings_->GetSpeaker() : ""; }
void SoftPhoneInterface::SetSpeaker(const std::string &device) {
  if (settings_) settings_->SetSpeaker(device);
  if (manager_) {
    manager_->SetPlayDevice(device);
    manager_->Initialise();
  }
}
bool SoftPhoneInterface::GetDTMFAsRFC2833() {
  return settings_ ? settings_->GetDTMFAsRFC2833() : SoftPhoneSettings::DefaultDTMFAsRFC2833;
}
void SoftPhoneInterface::SetDTMFAsRFC2833(bool on) {
  if (settings_) settings_->SetDTMFAsRFC2833(on);
}
std::string SoftPhoneInterface::GetCodec(int n) { return settings_ ? settings_->GetCodec(n) : ""; }
void SoftPhoneInterface::SetCodec(int n, const std::string &name) {
  if (settings_) settings_->SetCodec(n, name);
}
plat::Config *SoftPhoneInterface::GetDefaultConfig() { return settings_ ? &settings_->GetDefaultConfig() : nullptr; }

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
    if (name.find("H.26") == std::string::npos) names.push_back(name);
  return names;
}

}  // namespace Tlx
