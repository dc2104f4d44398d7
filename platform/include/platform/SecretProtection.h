// Per-user protection of secrets kept in settings files (passwords).
//
// A secret is sealed with AES-256-GCM under a key that belongs to the user:
// 32 random bytes (getrandom) written as one line of Base64 to a file only
// the user may read (mode 0600, its folder 0700), by default
// $XDG_CONFIG_HOME/tallix/secret.key, or ~/.config/tallix/secret.key. The
// key file is made by the first Protect; a key file that others may read is
// narrowed to 0600, one owned by somebody else is refused.
//
// The protected text is printable and tells itself apart by its prefix:
// "enc1:" followed by the Base64 of nonce (12 bytes), ciphertext and tag
// (16 bytes). A fresh nonce is drawn for every Protect, so the same secret
// never gives the same text twice.
//
// Failures (no key, a damaged or foreign text, a wrong key) give no value
// and a trace line that never holds the secret. Every method may be called
// from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

class SecretProtection {
 public:
  static constexpr std::string_view Prefix = "enc1:";
  static constexpr std::size_t KeyLength = 32;
  static constexpr std::size_t NonceLength = 12;
  static constexpr std::size_t TagLength = 16;
  // The longest secret sealed or opened.
  static constexpr std::size_t MaxSecretLength = 16 * 1024;
  static constexpr const char *FolderName = "tallix";
  static constexpr const char *KeyFileName = "secret.key";
  static constexpr unsigned KeyFileMode = 0600;
  static constexpr unsigned FolderMode = 0700;

  // The key file's place for the user running the process.
  static std::string DefaultKeyPath();

  explicit SecretProtection(std::string keyPath = DefaultKeyPath());
  ~SecretProtection();
  SecretProtection(const SecretProtection &) = delete;
  SecretProtection &operator=(const SecretProtection &) = delete;

  const std::string &GetKeyPath() const { return keyPath_; }

  // Whether the text has the protected form's prefix.
  static bool IsProtected(std::string_view text);

  // The protected text of the secret; none when no key could be read or made.
  std::optional<std::string> Protect(std::string_view secret);
  // The secret of a protected text; none when the text is damaged, was made
  // with another key, or no key can be read (a missing key file is not made).
  std::optional<std::string> Unprotect(std::string_view text);

 private:
  bool LoadKey(bool create);
  bool ReadKeyFile(bool &missing);
  bool CreateKeyFile(bool &taken);

  const std::string keyPath_;
  std::mutex mutex_;
  bool haveKey_ = false;
  std::array<unsigned char, KeyLength> key_{};
};

}  // namespace plat
