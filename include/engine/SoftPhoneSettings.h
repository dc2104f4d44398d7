// The softphone's settings and call history, kept in four INI files in a
// working folder:
//   "default.ini"  [Account] and [Audio] (this class), [Custom] (the logon
//                  dialog's own, through GetDefaultConfig)
//   "calls.ini"    [Calls]: one entry per placed call
//   "contacts.ini", "accounts.ini": opened with the settings; nothing reads
//                  or writes them
// A file is created by its first change; a missing file or key reads as the
// key's default.
//
// Passwords are held in plain text only in memory. In the file they are in
// the protected form of plat::SecretProtection (the user's own key); a
// value in the older form, the plain Base64 of the password, still reads
// and is replaced by the protected form when that password is next written.
// A protected value that does not open (its key file lost or damaged) reads
// as empty, and is kept in the file until a new password is set: writing the
// empty text that was read back never erases it.
//
// What the user must hear of goes to the notices (TakeNotices), each
// distinct one once: a file that is damaged or cannot be read, a change that
// cannot be written, a password that cannot be read or protected.
//
// Every getter and setter and the history take the configuration lock, which
// callers may hold themselves across several of them (it is recursive).
// What a setter also tells the softphone manager is the caller's business.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/Config.h"
#include "platform/SecretProtection.h"
#include "platform/Sync.h"

namespace SIPParser {
class SIPURI;
}

namespace Tlx {

class SoftPhoneSettings {
 public:
  // Files and their default sections.
  static constexpr const char *DefaultFile = "default.ini";
  static constexpr const char *CallsFile = "calls.ini";
  static constexpr const char *ContactsFile = "contacts.ini";
  static constexpr const char *AccountsFile = "accounts.ini";
  static constexpr const char *AccountSection = "Account";
  static constexpr const char *AudioSection = "Audio";
  static constexpr const char *CallsSection = "Calls";
  static constexpr const char *ContactsSection = "Contacts";
  static constexpr const char *AccountsSection = "Accounts";

  // [Account] keys. Texts default to empty.
  static constexpr const char *AccountNameKey = "AccountName";
  static constexpr const char *AccountAddressKey = "AccountAddress";  // a SIP URI with user and host
  static constexpr const char *ServerAddressKey = "ServerAddress";
  static constexpr const char *OutboundProxyKey = "OutboundProxy";
  static constexpr const char *AuthenticationUserKey = "AuthenticationUser";
  static constexpr const char *AuthenticationPasswordKey = "AuthenticationPassword";  // protected
  static constexpr const char *ProxyAuthenticationUserKey = "ProxyAuthenticationUser";
  static constexpr const char *ProxyAuthenticationPasswordKey = "ProxyAuthenticationPassword";  // protected
  static constexpr const char *XORHashKey = "XORHash";            // boolean
  static constexpr const char *RegistrarTTLKey = "RegistrarTTL";  // integer, seconds
  static constexpr const char *STUNServerKey = "STUNServer";
  static constexpr bool DefaultXORHash = false;
  static constexpr long DefaultRegistrarTTL = 3600;

  // [Audio] keys. The devices default to the sound system's default
  // recorder and player.
  static constexpr const char *MicrophoneKey = "Microphone";
  static constexpr const char *SpeakerKey = "Speaker";
  static constexpr const char *DTMFAsRFC2833Key = "DTMFAsRFC2833";  // boolean
  static constexpr bool DefaultDTMFAsRFC2833 = true;
  // "Codec0" to "Codec19": media-format names in order of preference; empty
  // ones are skipped.
  static constexpr const char *CodecKeyPrefix = "Codec";
  static constexpr int CodecSlots = 20;
  // Written when no codec is set at all: a low and a high bit rate codec
  // (the two boxes of the configuration dialog) that every build has and
  // nearly every phone takes.
  static constexpr const char *DefaultCodec0 = "GSM-06.10";
  static constexpr const char *DefaultCodec1 = "G.711-uLaw-64k";

  // One call of the history: the key (when it was placed) and the printed
  // To header of the callee.
  struct CallRecord {
    std::string time;
    std::string callee;
    bool operator==(const CallRecord &) const = default;
  };

  // The files in the folder (the current one by default); protected values
  // use the key file given.
  explicit SoftPhoneSettings(const std::string &folder = ".",
                             std::string keyPath = plat::SecretProtection::DefaultKeyPath());
  SoftPhoneSettings(const SoftPhoneSettings &) = delete;
  SoftPhoneSettings &operator=(const SoftPhoneSettings &) = delete;

  // The configuration lock.
  plat::Mutex &GetLock() { return lock_; }
  // "default.ini", for the logon dialog's own section.
  plat::Config &GetDefaultConfig() { return default_; }

  // Setters return false when the file could not be written (a trace line
  // says why); for a password also when it could not be protected, in which
  // case the stored value is left as it was.
  std::string GetAccountName();
  bool SetAccountName(const std::string &name);
  std::string GetAccountAddress();
  bool SetAccountAddress(const std::string &address);
  std::string GetServerAddress();
  bool SetServerAddress(const std::string &address);
  std::string GetOutboundProxy();
  bool SetOutboundProxy(const std::string &proxy);
  std::string GetAuthenticationUser();
  bool SetAuthenticationUser(const std::string &user);
  std::string GetAuthenticationPassword();
  bool SetAuthenticationPassword(const std::string &password);
  std::string GetProxyAuthenticationUser();
  bool SetProxyAuthenticationUser(const std::string &user);
  std::string GetProxyAuthenticationPassword();
  bool SetProxyAuthenticationPassword(const std::string &password);
  bool GetXORHash();
  bool SetXORHash(bool on);
  std::chrono::seconds GetRegistrarTTL();
  // Stores the whole seconds (90.5 s is stored as 90).
  bool SetRegistrarTTL(std::chrono::milliseconds ttl);
  std::string GetSTUNServer();
  bool SetSTUNServer(const std::string &server);

  std::string GetMicrophone();
  bool SetMicrophone(const std::string &device);
  std::string GetSpeaker();
  bool SetSpeaker(const std::string &device);
  bool GetDTMFAsRFC2833();
  bool SetDTMFAsRFC2833(bool on);
  // "Codec" followed by n in decimal.
  std::string GetCodec(int n);
  bool SetCodec(int n, const std::string &name);
  // The non-empty values of "Codec0" to "Codec19", in that order.
  std::vector<std::string> GetCodecs();
  // Writes "Codec0" and "Codec1" with the default codecs when no codec is
  // set; true when it wrote them.
  bool ApplyDefaultCodecs();
  // The codecs in use for the stored ones, given the codecs this build has
  // (names without regard to case, each once, in the stored order, named as
  // the build names them). A stored name the build lacks never narrows what
  // the phone can do: when there is one, or none is stored, the default
  // codecs the build has follow those it has of the stored ones.
  static std::vector<std::string> CodecsInUse(const std::vector<std::string> &stored,
                                              const std::vector<std::string> &available);

  // Adds a call placed at the time given to the history and returns its key:
  // the time in RFC 1123 form in the local zone; when that key is already
  // taken (a second call within the same second, or the clock set back) a
  // blank and the first free number from 2 in parentheses are added, so no
  // call replaces another. The value is the printed To header of the callee.
  std::string AddCall(const SIPParser::SIPURI &callee,
                      std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
  // The last n calls, newest first; fewer when the history has fewer.
  std::vector<CallRecord> GetCallHistory(int n);

  // The notices for the user gathered since the last call, oldest first.
  std::vector<std::string> TakeNotices();

 private:
  // A notice, unless the same text was given before.
  void Notice(const std::string &text);
  // The notice of a change to the file that could not be written; ok as given.
  bool Written(const plat::Config &file, bool ok);
  std::string GetText(const char *section, const char *key);
  bool SetText(const char *section, const char *key, const std::string &value);
  std::string GetPassword(const char *key);
  bool SetPassword(const char *key, const std::string &password);
  std::string GetDevice(const char *key, bool recorder);

  plat::Mutex lock_;
  plat::SecretProtection protection_;
  plat::Config default_;
  plat::Config calls_;
  plat::Config contacts_;
  plat::Config accounts_;
  std::vector<std::string> notices_;     // under lock_
  std::vector<std::string> noticesGiven_;  // under lock_
};

}  // namespace Tlx
