/*
 * Computes MD5 through OpenSSL's digest interface, with the context behind a pointer. Start begins
 * a digest, Process feeds data, and Complete finishes it and clears started_, so the next Process
 * or Complete begins a fresh digest.
 */
#include "platform/Md5.h"

#include <openssl/evp.h>

namespace plat {

struct Md5::Context {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Md5::Md5() : ctx_(new Context) { Start(); }

Md5::~Md5() { delete ctx_; }

void Md5::Start() { started_ = ctx_->ctx && EVP_DigestInit_ex(ctx_->ctx, EVP_md5(), nullptr) == 1; }

void Md5::Process(std::string_view text) { Process(text.data(), text.size()); }

void Md5::Process(const void *data, std::size_t length) {
  if (!started_) Start();
  if (started_ && length > 0) EVP_DigestUpdate(ctx_->ctx, data, length);
}

Md5::Digest Md5::Complete() {
  Digest d{};
  // Completing with no data fed gives the digest of empty input.
  if (!started_) Start();
  unsigned int len = 0;
  if (started_) EVP_DigestFinal_ex(ctx_->ctx, d.data(), &len);
  started_ = false;
  return d;
}

Md5::Digest Md5::Encode(std::string_view text) {
  Md5 md5;
  md5.Process(text);
  return md5.Complete();
}

std::string Md5::ToHex(const Digest &digest) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (auto b : digest) {
    // High nibble first: byte 0xa5 becomes "a5".
    out += hex[b >> 4];
    out += hex[b & 0x0f];
  }
  return out;
}

}  // namespace plat
