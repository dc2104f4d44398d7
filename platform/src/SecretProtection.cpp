/*
 * Seals secrets with AES-256-GCM under a per-user key kept as one line of Base64 in a key file,
 * producing Prefix followed by Base64 of nonce, ciphertext and tag. LoadKey reads the key file
 * and, when sealing, makes one if it is missing, then caches the key; Protect always reloads it,
 * Unprotect uses the cached one. mutex_ guards the key across both. Key material and plaintext go
 * through Wiped strings or explicit cleanses so they are zeroed before release.
 */
#include "platform/SecretProtection.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "AtomicFile.h"
#include "platform/Base64.h"
#include "platform/Random.h"
#include "platform/Strings.h"
#include "platform/Trace.h"

namespace plat {

namespace {

constexpr const char *TraceTag = "Secret\t";
// The key file holds one line of Base64; anything much longer is not a key.
constexpr std::size_t MaxKeyFileSize = 256;

// Frees the OpenSSL cipher context on every return path.
struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// A string that is wiped when it goes.
struct Wiped {
  std::string text;
  // Zeroes the bytes before the string releases its memory.
  ~Wiped() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

const unsigned char *Bytes(std::string_view s) { return reinterpret_cast<const unsigned char *>(s.data()); }
unsigned char *Bytes(std::string &s) { return reinterpret_cast<unsigned char *>(s.data()); }

}  // namespace

// Prefers XDG_CONFIG_HOME if absolute; otherwise HOME/.config, then the passwd entry's home for
// the effective user, then ./.config. With no XDG and HOME=/home/u the result is
// /home/u/.config/FolderName/KeyFileName.
std::string SecretProtection::DefaultKeyPath() {
  std::filesystem::path base;
  const char *xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char *home = std::getenv("HOME");
    std::string homeDir = home && home[0] == '/' ? home : "";
    if (homeDir.empty()) {
      struct passwd pw {};
      struct passwd *found = nullptr;
      char buf[4096];
      if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        homeDir = found->pw_dir;
    }
    base = std::filesystem::path(homeDir.empty() ? "." : homeDir) / ".config";
  }
  return (base / FolderName / KeyFileName).string();
}

SecretProtection::SecretProtection(std::string keyPath) : keyPath_(std::move(keyPath)) {}

SecretProtection::~SecretProtection() { OPENSSL_cleanse(key_.data(), key_.size()); }

// substr clamps to the text's length, so text shorter than Prefix compares false.
bool SecretProtection::IsProtected(std::string_view text) { return text.substr(0, Prefix.size()) == Prefix; }

bool SecretProtection::ReadKeyFile(bool &missing) {
  missing = false;
  // O_NOFOLLOW refuses a key path whose last component is a symbolic link.
  int fd = ::open(keyPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT counts as missing; other errors, such as denied access, are traced and never
    // lead to a new key being made.
    missing = errno == ENOENT;
    if (!missing) PLAT_TRACE(1, TraceTag + keyPath_ + ": cannot read the key file: " + std::strerror(errno));
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) {
    PLAT_TRACE(1, TraceTag + keyPath_ + ": the key file is not a regular file");
  } else if (st.st_uid != ::geteuid()) {
    PLAT_TRACE(1, TraceTag + keyPath_ + ": the key file belongs to another user; it is not used");
    ok = false;
  } else if ((st.st_mode & 077) != 0) {
    PLAT_TRACE(1, TraceTag + keyPath_ + ": the key file was open to other users; narrowed to owner only");
    if (::fchmod(fd, KeyFileMode) != 0) {
      PLAT_TRACE(1, TraceTag + keyPath_ + ": cannot narrow the key file's mode: " + std::strerror(errno));
      ok = false;
    }
  }
  Wiped text;
  if (ok) {
    // One byte more than the largest accepted size, so a file that fills the buffer is seen as too
    // long at the size check below.
    char buf[MaxKeyFileSize + 1];
    std::size_t got = 0;
    while (got < sizeof buf) {
      ssize_t n = ::read(fd, buf + got, sizeof buf - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.text.assign(buf, got);
    OPENSSL_cleanse(buf, sizeof buf);
  }
  ::close(fd);
  if (!ok) return false;
  Wiped raw;
  if (text.text.size() > MaxKeyFileSize || !Base64Decode(text.text, raw.text) || raw.text.size() != KeyLength) {
    PLAT_TRACE(1, TraceTag + keyPath_ + ": the key file is damaged; secrets cannot be protected or read");
    return false;
  }
  std::memcpy(key_.data(), raw.text.data(), KeyLength);
  return true;
}

bool SecretProtection::CreateKeyFile(bool &taken) {
  taken = false;
  std::filesystem::path folder = std::filesystem::path(keyPath_).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    // Errors making the grandparents are ignored; mkdir then makes the key folder itself with
    // FolderMode, and an existing folder is accepted with its mode unchanged.
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), FolderMode) != 0 && errno != EEXIST) {
      PLAT_TRACE(1, TraceTag + folder.string() + ": cannot make the key folder: " + std::strerror(errno));
      return false;
    }
  }
  std::array<unsigned char, KeyLength> fresh{};
  if (!RandomBytes(fresh.data(), fresh.size())) {
    PLAT_TRACE(1, TraceTag + std::string("no random bytes for a new key"));
    return false;
  }
  Wiped content{Base64Encode(std::string_view(reinterpret_cast<const char *>(fresh.data()), fresh.size())) + "\n"};
  OPENSSL_cleanse(fresh.data(), fresh.size());
  std::string error;
  // taken reports that the file already existed; the caller reads that file instead, so that is
  // not traced as an error.
  if (files::CreateExclusive(keyPath_, content.text, KeyFileMode, taken, error)) {
    PLAT_TRACE(2, TraceTag + keyPath_ + ": new key file made");
    return true;
  }
  if (!taken) PLAT_TRACE(1, TraceTag + keyPath_ + ": " + error);
  return false;
}

bool SecretProtection::LoadKey(bool create) {
  if (haveKey_) return true;
  bool missing = false;
  // The assignment yields true, caching the key for later calls.
  if (ReadKeyFile(missing)) return haveKey_ = true;
  if (!missing || !create) return false;
  bool taken = false;
  // Fails only when creation failed for a reason other than the file being taken.
  if (!CreateKeyFile(taken) && !taken) return false;
  // Read back what is on disk: ours, or the key of a writer that came first.
  return haveKey_ = ReadKeyFile(missing);
}

std::optional<std::string> SecretProtection::Protect(std::string_view secret) {
  if (secret.size() > MaxSecretLength) {
    PLAT_TRACE(1, TraceTag + std::string("secret too long to protect"));
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  // The key is read afresh for sealing, so that nothing is sealed under a key
  // that is no longer on disk (a key file removed while the program runs).
  haveKey_ = false;
  if (!LoadKey(true)) return std::nullopt;
  Wiped sealed;
  // Layout is nonce, then ciphertext of the secret's length, then tag.
  sealed.text.resize(NonceLength + secret.size() + TagLength);
  if (!RandomBytes(sealed.text.data(), NonceLength)) {
    PLAT_TRACE(1, TraceTag + std::string("no random bytes for a nonce"));
    return std::nullopt;
  }
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0, fin = 0;
  unsigned char *out = Bytes(sealed.text) + NonceLength;
  // The cipher is set first so the nonce length can be changed before key and nonce, the first
  // NonceLength bytes of sealed, are given; GCM output matches input length, which the length
  // check confirms.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceLength, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), Bytes(sealed.text)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out, &len, Bytes(secret), static_cast<int>(secret.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out + len, &fin) == 1 &&
            static_cast<std::size_t>(len + fin) == secret.size() &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagLength, out + secret.size()) == 1;
  if (!ok) {
    PLAT_TRACE(1, TraceTag + std::string("encryption failed"));
    return std::nullopt;
  }
  return std::string(Prefix) + Base64Encode(sealed.text);
}

std::optional<std::string> SecretProtection::Unprotect(std::string_view text) {
  if (!IsProtected(text)) return std::nullopt;
  std::string sealed;
  // Bounds are checked before taking the lock: shorter than nonce plus tag cannot hold a value,
  // longer than the largest sealed size is refused.
  if (!Base64Decode(text.substr(Prefix.size()), sealed) || sealed.size() < NonceLength + TagLength ||
      sealed.size() > NonceLength + MaxSecretLength + TagLength) {
    PLAT_TRACE(1, TraceTag + std::string("a protected value is damaged; it reads as empty"));
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  // Never creates a key: a value sealed under a missing key cannot be opened.
  if (!LoadKey(false)) {
    PLAT_TRACE(1, TraceTag + std::string("no key for a protected value; it reads as empty"));
    return std::nullopt;
  }
  const std::size_t length = sealed.size() - NonceLength - TagLength;
  Wiped plain;
  plain.text.resize(length);
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0, fin = 0;
  unsigned char tag[TagLength];
  // The tag is the last TagLength bytes.
  std::memcpy(tag, sealed.data() + NonceLength + length, TagLength);
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceLength, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), Bytes(sealed)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), Bytes(plain.text), &len, Bytes(sealed) + NonceLength,
                              static_cast<int>(length)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagLength, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), Bytes(plain.text) + len, &fin) == 1 &&
            static_cast<std::size_t>(len + fin) == length;
  if (!ok) {
    PLAT_TRACE(1, TraceTag + std::string("a protected value does not open with this user's key; it reads as empty"));
    return std::nullopt;
  }
  // The plaintext is copied out so the Wiped buffer can be zeroed on return.
  std::string result = plain.text;
  return result;
}

}  // namespace plat
