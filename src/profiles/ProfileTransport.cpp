/*
 * Records the UDP listening address and port and marks UDP as enabled.
 */
#include "profiles/ProfileTransport.h"

namespace Profiles {

void ProfileTransport::SetUDPListener(const plat::Address &address, std::uint16_t port) {
  udpAddress_ = address;
  udpPort_ = port;
  udpEnabled_ = true;
}

}  // namespace Profiles
