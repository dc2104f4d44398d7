#include "md5/MD5.h"

#include "parser/Identifiers.h"

#include <sys/random.h>

namespace MD5 {

Nonce::Nonce() { Generate(); }

bool Nonce::Compute() {
  if (!IsValid()) Generate();
  return true;
}

// A unique identifier, with random bytes from the kernel beside it so that
// the next nonce cannot be guessed from the last one.
void Nonce::Generate() {
  unsigned char random[16] = {};
  std::size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  Set({SIPParser::GenerateGUID() +
       std::string(reinterpret_cast<const char *>(random), got)});
}

}  // namespace MD5
