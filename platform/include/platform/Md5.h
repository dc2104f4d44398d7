// MD5 message digests (libcrypto underneath).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

class Md5 {
 public:
  using Digest = std::array<std::uint8_t, 16>;

  Md5();
  ~Md5();
  Md5(const Md5 &) = delete;
  Md5 &operator=(const Md5 &) = delete;

  // Begins a new digest, dropping anything processed so far.
  void Start();
  void Process(std::string_view text);
  void Process(const void *data, std::size_t length);
  // Finishes the digest; the next Process begins a new one.
  Digest Complete();

  static Digest Encode(std::string_view text);
  // Lower-case hexadecimal, two digits per byte.
  static std::string ToHex(const Digest &digest);

 private:
  struct Context;
  Context *ctx_;
  bool started_ = false;
};

}  // namespace plat
