// Opening a socket bound to an IPv4 address and port, shared by the UDP
// socket and the TCP listener.
#pragma once

#include "platform/ClosableDescriptor.h"
#include "platform/Socket.h"

#include <cstdint>
#include <optional>

namespace plat {

// Opens a socket of the type (SOCK_DGRAM or SOCK_STREAM with their flags),
// bound to the address and port (0: any) and, given a backlog, listening,
// and hands it to the descriptor; `boundAddress` and `boundPort` tell where
// it is bound. False with the descriptor's error set: EISCONN when it holds a
// socket already (even a closed one still in use).
bool OpenBoundSocket(ClosableDescriptor &descriptor, int type, const Address &bind, std::uint16_t port,
                     bool reuseAddress, std::optional<int> backlog, Address &boundAddress,
                     std::uint16_t &boundPort);

}  // namespace plat
