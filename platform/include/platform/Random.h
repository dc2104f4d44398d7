// Unpredictable bytes from the kernel (getrandom), for keys and nonces.
#pragma once

#include <cstddef>

namespace plat {

// Fills the buffer; false when the kernel could not give every byte (the
// buffer's content is then not to be used).
bool RandomBytes(void *buffer, std::size_t length) noexcept;

}  // namespace plat
