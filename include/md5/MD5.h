// The hashes of HTTP digest authentication without qop: H(A1) of user name,
// realm and password, H(A2) of method and request URI, server nonces, and
// the expected response MD5(H(A1) ":" nonce ":" H(A2)). Nothing here ever
// writes a password or an H(A1) to a log or trace.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace MD5 {

class MD5Hash {
 public:
  using Digest = std::array<std::uint8_t, 16>;

  MD5Hash() = default;
  virtual ~MD5Hash() = default;
  MD5Hash(const MD5Hash &) = default;
  MD5Hash &operator=(const MD5Hash &) = default;

  // Makes sure the digest is computed; whether it is valid.
  virtual bool Compute();

  // 32 lower-case hexadecimal digits, or empty when Compute fails.
  std::string AsString();
  // AsString between double quotes.
  std::string AsQuotedString();

  bool IsValid() const { return valid_; }
  const Digest &GetDigest() const { return digest_; }

 protected:
  // MD5 of the parts joined by ":" becomes the digest, valid.
  void Set(std::initializer_list<std::string_view> parts);
  void Invalidate();

 private:
  Digest digest_{};
  bool valid_ = false;
};

class A1Hash : public MD5Hash {
 public:
  A1Hash() = default;
  // Quotes enclosing the user name or the realm are dropped; the password
  // is taken as given. Computed at once.
  A1Hash(const std::string &userName, const std::string &realm, const std::string &password);

  bool Compute() override;

  const std::string &GetUserName() const { return userName_; }
  const std::string &GetRealm() const { return realm_; }

 private:
  std::string userName_;
  std::string realm_;
  std::string password_;
};

class A2Hash : public MD5Hash {
 public:
  A2Hash() = default;
  // The method is upper-cased; double quotes are removed from both parts.
  // Computed at once.
  A2Hash(const std::string &method, const std::string &uri);

  bool Compute() override;

  const std::string &GetMethod() const { return method_; }
  const std::string &GetURI() const { return uri_; }

 private:
  std::string method_;
  std::string uri_;
};

// A fresh, unique and unpredictable nonce; its hexadecimal form is the nonce
// text sent to clients.
class Nonce : public MD5Hash {
 public:
  Nonce();
  bool Compute() override;

 private:
  void Generate();
};

class MD5Authorization : public MD5Hash {
 public:
  // Empty A1 and A2 and a fresh nonce; not valid.
  MD5Authorization() = default;
  // The expected response for H(A1) given as hexadecimal text. Not valid
  // when that text is empty or the nonce or the A2 hash cannot be computed.
  MD5Authorization(const std::string &a1Hex, const Nonce &nonce, const A2Hash &a2);

  bool Compute() override;

  const A1Hash &GetA1() const { return a1_; }
  const A2Hash &GetA2() const { return a2_; }
  const Nonce &GetNonce() const { return nonce_; }

 private:
  A1Hash a1_;
  A2Hash a2_;
  Nonce nonce_;
};

// Hexadecimal MD5(a ":" b ":" c), the parts taken as they are.
std::string DigestHex(const std::string &a, const std::string &b, const std::string &c);

}  // namespace MD5
