// Starting a benchmark's user agent on a free loopback port.
#pragma once

#include "platform/Socket.h"
#include "stack/SIPUserAgent.h"
#include "support/Ports.h"

#include <cstdint>

namespace bench {

// Initializes the agent with one worker on a loopback port that nothing
// holds, trying again (up to 20 times) when another process takes the port
// between the probe and the bind. The port, or 0 when none would do.
inline std::uint16_t InitializeOnFreePort(SIP::SIPUserAgent &agent) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::uint16_t port = testsupport::FreeUdpPort();
    if (port == 0) continue;
    agent.GetProfile().GetTransport().SetUDPListener(plat::Address::Loopback(), port);
    if (agent.Initialize(1)) return port;
  }
  return 0;
}

}  // namespace bench
