#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>

namespace plat {

// Fills the buffer from getrandom, looping over short reads and retrying on EINTR; any other error
// gives false.
bool RandomBytes(void *buffer, std::size_t length) noexcept {
  auto *p = static_cast<unsigned char *>(buffer);
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = getrandom(p + got, length - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace plat
