/*
 * Opens four config files in one folder and reads and writes the softphone's settings in them,
 * almost always under one lock. The default file holds the account and audio values, and another
 * file holds the call log. Typed getters fall back to defaults when a key is absent. Setters
 * report a failed write through their result and through a queued notice. Passwords are sealed
 * with the key-file protection before they are stored and unsealed when read, and an older base64
 * form is still accepted. Notices wait for the front end to collect them with TakeNotices, and
 * each distinct text is queued only once.
 */
#include "engine/SoftPhoneSettings.h"

#include <algorithm>
#include <filesystem>

#include "parser/Headers.h"
#include "parser/SIPURI.h"
#include "platform/Base64.h"
#include "platform/SoundChannel.h"
#include "platform/Strings.h"
#include "platform/Time.h"
#include "platform/Trace.h"

namespace Tlx {

namespace {

constexpr const char *TraceTag = "Settings\t";

// Joins a file name onto the folder, with an empty folder standing for the current directory, so
// ("", name) gives a path like "./name".
std::string InFolder(const std::string &folder, const char *file) {
  return (std::filesystem::path(folder.empty() ? "." : folder) / file).string();
}

// Key of codec slot n is the prefix with the decimal number appended, so slot 3 gets the prefix
// followed by "3".
std::string CodecKey(int n) { return SoftPhoneSettings::CodecKeyPrefix + std::to_string(n); }

}  // namespace

// Each file is read as it is constructed. A read problem does not stop construction: it becomes a
// notice, and the readable part of the file is still used.
SoftPhoneSettings::SoftPhoneSettings(const std::string &folder, std::string keyPath)
    : protection_(std::move(keyPath)),
      default_(InFolder(folder, DefaultFile), AccountSection),
      calls_(InFolder(folder, CallsFile), CallsSection),
      contacts_(InFolder(folder, ContactsFile), ContactsSection),
      accounts_(InFolder(folder, AccountsFile), AccountsSection) {
  for (const plat::Config *file : {&default_, &calls_, &contacts_, &accounts_}) {
    const std::string problem = file->GetReadProblem();
    if (!problem.empty())
      Notice("The settings file \"" + file->GetPath() + "\" is damaged (" + problem +
             "); what it holds otherwise is used, and settings it lost take their defaults.");
  }
}

// Queues a message for the front end unless the same text was ever queued before. noticesGiven_
// remembers every text for the object's whole life, even after TakeNotices empties notices_, so a
// failure that repeats is told only once.
void SoftPhoneSettings::Notice(const std::string &text) {
  plat::Lock lock(lock_);
  if (std::find(noticesGiven_.begin(), noticesGiven_.end(), text) != noticesGiven_.end()) return;
  noticesGiven_.push_back(text);
  notices_.push_back(text);
}

// Hands over the pending notices and clears them by swapping with an empty vector under the lock.
// A second call with nothing new returns empty.
std::vector<std::string> SoftPhoneSettings::TakeNotices() {
  plat::Lock lock(lock_);
  std::vector<std::string> taken;
  taken.swap(notices_);
  return taken;
}

// Passes a write result through unchanged, adding a notice with the file's path and any write
// problem when the write failed. This lets setters return Written(file, file.Set...(...)) in one
// step.
bool SoftPhoneSettings::Written(const plat::Config &file, bool ok) {
  if (!ok) {
    const std::string problem = file.GetWriteProblem();
    Notice("Settings cannot be saved in \"" + file.GetPath() + "\"" + (problem.empty() ? "" : " (" + problem + ")") +
           "; they hold only until the softphone ends.");
  }
  return ok;
}

// Plain text from the default file; a missing key reads as empty.
std::string SoftPhoneSettings::GetText(const char *section, const char *key) {
  plat::Lock lock(lock_);
  return default_.GetString(section, key, "");
}

bool SoftPhoneSettings::SetText(const char *section, const char *key, const std::string &value) {
  plat::Lock lock(lock_);
  return Written(default_, default_.SetString(section, key, value));
}

// An empty stored value stays empty. An unprotected value is taken as the older base64 form and
// decoded leniently. A protected value is unsealed with the key file.
std::string SoftPhoneSettings::GetPassword(const char *key) {
  plat::Lock lock(lock_);
  std::string stored = default_.GetString(AccountSection, key, "");
  if (stored.empty()) return stored;
  if (!plat::SecretProtection::IsProtected(stored)) return plat::Base64DecodeLenient(stored);  // the older form
  if (auto password = protection_.Unprotect(stored)) return *password;
  // When unsealing fails, the caller gets an empty password and a notice, and the stored value is
  // left untouched.
  PLAT_TRACE(1, TraceTag + std::string(key) + ": the stored password cannot be read; it reads as empty");
  Notice("The stored password (" + std::string(key) + ") cannot be read: its key file \"" +
         protection_.GetKeyPath() + "\" is missing, damaged or not the one it was saved with. Enter the password " +
         "again; the stored one is kept until then.");
  return {};
}

bool SoftPhoneSettings::SetPassword(const char *key, const std::string &password) {
  plat::Lock lock(lock_);
  if (password.empty()) {
    // The empty text a password that cannot be read gave back is no new
    // password: the stored one stays for its key file to come back.
    const std::string stored = default_.GetString(AccountSection, key, "");
    // Only a protected value that cannot be unsealed is kept; an empty, older-form or readable
    // value is cleared.
    if (plat::SecretProtection::IsProtected(stored) && !protection_.Unprotect(stored)) return true;
    return Written(default_, default_.SetString(AccountSection, key, ""));
  }
  // A non-empty password is sealed first. If sealing fails, nothing is written, the earlier stored
  // value survives and false is returned.
  auto sealed = protection_.Protect(password);
  if (!sealed) {
    PLAT_TRACE(1, TraceTag + std::string(key) + ": the password cannot be protected; the stored value is kept");
    Notice("The password (" + std::string(key) + ") cannot be saved: its key file \"" + protection_.GetKeyPath() +
           "\" cannot be read or made. The password entered holds only until the softphone ends.");
    return false;
  }
  return Written(default_, default_.SetString(AccountSection, key, *sealed));
}

std::string SoftPhoneSettings::GetDevice(const char *key, bool recorder) {
  plat::Lock lock(lock_);
  // HasKey is used rather than an empty check, so a device stored as empty text is returned as
  // such. Only a key never set falls back to the system default player or recorder.
  if (default_.HasKey(AudioSection, key)) return default_.GetString(AudioSection, key, "");
  return plat::PSoundChannel::GetDefaultDevice(recorder ? plat::PSoundChannel::Recorder
                                                        : plat::PSoundChannel::Player);
}

// Each account accessor below maps to one key of the account section. The two passwords go through
// GetPassword and SetPassword, and the rest go through GetText and SetText.
std::string SoftPhoneSettings::GetAccountName() { return GetText(AccountSection, AccountNameKey); }
bool SoftPhoneSettings::SetAccountName(const std::string &name) {
  return SetText(AccountSection, AccountNameKey, name);
}
std::string SoftPhoneSettings::GetAccountAddress() { return GetText(AccountSection, AccountAddressKey); }
bool SoftPhoneSettings::SetAccountAddress(const std::string &address) {
  return SetText(AccountSection, AccountAddressKey, address);
}
std::string SoftPhoneSettings::GetServerAddress() { return GetText(AccountSection, ServerAddressKey); }
bool SoftPhoneSettings::SetServerAddress(const std::string &address) {
  return SetText(AccountSection, ServerAddressKey, address);
}
std::string SoftPhoneSettings::GetOutboundProxy() { return GetText(AccountSection, OutboundProxyKey); }
bool SoftPhoneSettings::SetOutboundProxy(const std::string &proxy) {
  return SetText(AccountSection, OutboundProxyKey, proxy);
}
std::string SoftPhoneSettings::GetAuthenticationUser() { return GetText(AccountSection, AuthenticationUserKey); }
bool SoftPhoneSettings::SetAuthenticationUser(const std::string &user) {
  return SetText(AccountSection, AuthenticationUserKey, user);
}
std::string SoftPhoneSettings::GetAuthenticationPassword() { return GetPassword(AuthenticationPasswordKey); }
bool SoftPhoneSettings::SetAuthenticationPassword(const std::string &password) {
  return SetPassword(AuthenticationPasswordKey, password);
}
std::string SoftPhoneSettings::GetProxyAuthenticationUser() {
  return GetText(AccountSection, ProxyAuthenticationUserKey);
}
bool SoftPhoneSettings::SetProxyAuthenticationUser(const std::string &user) {
  return SetText(AccountSection, ProxyAuthenticationUserKey, user);
}
std::string SoftPhoneSettings::GetProxyAuthenticationPassword() {
  return GetPassword(ProxyAuthenticationPasswordKey);
}
bool SoftPhoneSettings::SetProxyAuthenticationPassword(const std::string &password) {
  return SetPassword(ProxyAuthenticationPasswordKey, password);
}
std::string SoftPhoneSettings::GetSTUNServer() { return GetText(AccountSection, STUNServerKey); }
bool SoftPhoneSettings::SetSTUNServer(const std::string &server) {
  return SetText(AccountSection, STUNServerKey, server);
}

bool SoftPhoneSettings::GetXORHash() {
  plat::Lock lock(lock_);
  return default_.GetBoolean(AccountSection, XORHashKey, DefaultXORHash);
}

bool SoftPhoneSettings::SetXORHash(bool on) {
  plat::Lock lock(lock_);
  return Written(default_, default_.SetBoolean(AccountSection, XORHashKey, on));
}

// Stored as whole seconds; an absent key gives DefaultRegistrarTTL.
std::chrono::seconds SoftPhoneSettings::GetRegistrarTTL() {
  plat::Lock lock(lock_);
  return std::chrono::seconds(default_.GetInteger(AccountSection, RegistrarTTLKey, DefaultRegistrarTTL));
}

bool SoftPhoneSettings::SetRegistrarTTL(std::chrono::milliseconds ttl) {
  plat::Lock lock(lock_);
  // duration_cast truncates toward zero, so 1500 ms stores 1 and 999 ms stores 0.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ttl).count();
  return Written(default_, default_.SetInteger(AccountSection, RegistrarTTLKey, static_cast<long>(seconds)));
}

// A device that was never set reads as the system default; see GetDevice.
std::string SoftPhoneSettings::GetMicrophone() { return GetDevice(MicrophoneKey, true); }
bool SoftPhoneSettings::SetMicrophone(const std::string &device) {
  return SetText(AudioSection, MicrophoneKey, device);
}
std::string SoftPhoneSettings::GetSpeaker() { return GetDevice(SpeakerKey, false); }
bool SoftPhoneSettings::SetSpeaker(const std::string &device) { return SetText(AudioSection, SpeakerKey, device); }

bool SoftPhoneSettings::GetDTMFAsRFC2833() {
  plat::Lock lock(lock_);
  return default_.GetBoolean(AudioSection, DTMFAsRFC2833Key, DefaultDTMFAsRFC2833);
}

bool SoftPhoneSettings::SetDTMFAsRFC2833(bool on) {
  plat::Lock lock(lock_);
  return Written(default_, default_.SetBoolean(AudioSection, DTMFAsRFC2833Key, on));
}

// Slot n holds one codec name, and an absent slot reads as empty.
std::string SoftPhoneSettings::GetCodec(int n) {
  plat::Lock lock(lock_);
  return default_.GetString(AudioSection, CodecKey(n), "");
}

bool SoftPhoneSettings::SetCodec(int n, const std::string &name) {
  plat::Lock lock(lock_);
  return Written(default_, default_.SetString(AudioSection, CodecKey(n), name));
}

// Scans slots 0 to CodecSlots-1 and keeps the non-empty names in slot order, so gaps close up:
// with slots 0 and 2 set, the result has two entries.
std::vector<std::string> SoftPhoneSettings::GetCodecs() {
  plat::Lock lock(lock_);
  std::vector<std::string> codecs;
  for (int n = 0; n < CodecSlots; ++n) {
    std::string name = GetCodec(n);
    if (!name.empty()) codecs.push_back(std::move(name));
  }
  return codecs;
}

// Writes the two default codecs into slots 0 and 1 only when no slot holds a name, and returns
// whether it did, so a list the user set is never replaced.
bool SoftPhoneSettings::ApplyDefaultCodecs() {
  plat::Lock lock(lock_);
  if (!GetCodecs().empty()) return false;
  SetCodec(0, DefaultCodec0);
  SetCodec(1, DefaultCodec1);
  return true;
}

// Picks the codecs to offer. Each stored name found in available is taken in available's spelling,
// matched without regard to case, in stored order and without repeats. When nothing is stored, or
// any stored name is unavailable, the two defaults are appended if available. Example: stored
// {"abc","xyz"} with available {"ABC","def"} gives {"ABC"}, plus any default present in available.
std::vector<std::string> SoftPhoneSettings::CodecsInUse(const std::vector<std::string> &stored,
                                                        const std::vector<std::string> &available) {
  std::vector<std::string> inUse;
  bool lacking = stored.empty();
  // Returns whether name is available. A name already in inUse still counts as found but is not
  // added again, so a duplicate never marks the list as lacking.
  const auto add = [&](const std::string &name) {
    const auto found = std::find_if(available.begin(), available.end(),
                                    [&](const std::string &a) { return plat::EqualNoCase(a, name); });
    if (found == available.end()) return false;
    if (std::find(inUse.begin(), inUse.end(), *found) == inUse.end()) inUse.push_back(*found);
    return true;
  };
  for (const std::string &name : stored)
    if (!add(name)) lacking = true;
  if (lacking)
    for (const char *name : {DefaultCodec0, DefaultCodec1}) add(name);
  return inUse;
}

// Logs a call under a key made from its RFC 1123 time, with the callee written as a To header. The
// time is formatted before the lock is taken.
std::string SoftPhoneSettings::AddCall(const SIPParser::SIPURI &callee, std::chrono::system_clock::time_point when) {
  const std::string value = SIPParser::To(callee, std::string()).AsString();
  const std::string time = plat::FormatRFC1123Time(when);
  plat::Lock lock(lock_);
  std::string key = time;
  // Two calls in the same second get keys with " (2)", " (3)" and so on appended, so neither
  // overwrites the other. The key is returned even when the write failed, which only raises a
  // notice.
  for (unsigned n = 2; calls_.HasKey(CallsSection, key); ++n) key = time + " (" + std::to_string(n) + ")";
  Written(calls_, calls_.SetString(CallsSection, key, value));
  return key;
}

// Returns up to n entries from the end of the calls section, last key first; an n of 0 or less
// gives none. With 5 keys and n = 3, it reads the keys at positions 4, 3 and 2.
std::vector<SoftPhoneSettings::CallRecord> SoftPhoneSettings::GetCallHistory(int n) {
  plat::Lock lock(lock_);
  std::vector<CallRecord> history;
  if (n <= 0) return history;
  const std::vector<std::string> keys = calls_.GetKeys(CallsSection);
  const std::size_t count = std::min(keys.size(), static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string &key = keys[keys.size() - 1 - i];
    history.push_back({key, calls_.GetString(CallsSection, key, "")});
  }
  return history;
}

}  // namespace Tlx
