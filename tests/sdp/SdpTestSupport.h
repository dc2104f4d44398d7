// Helpers of the SDP tests.
#pragma once

#include <sstream>
#include <string>

namespace sdptest {

// What a printable object writes to a stream.
template <class T>
std::string Printed(const T &x) {
  std::ostringstream out;
  out << x;
  return out.str();
}

}  // namespace sdptest
