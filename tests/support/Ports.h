// Free UDP ports on loopback for tests that must name a port.
#pragma once

#include "platform/Socket.h"

#include <cstdint>

namespace testsupport {

// A port that nothing holds on loopback right now (the kernel's choice).
inline std::uint16_t FreeUdpPort() {
  plat::UdpSocket probe;
  if (!probe.Listen(plat::Address::Loopback(), 0)) return 0;
  return probe.GetPort();
}

}  // namespace testsupport
