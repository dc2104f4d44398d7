/*
 * Presents an already bound UDP socket, which belongs to another user, as an OPAL IP transport.
 * The constructor copies the socket's local address and port into the transport and opens on that
 * socket. Close only detaches it, so the socket stays open for its other user.
 */
#include "engine/DummyOpalTransport.h"

#include "platform/Trace.h"

#include <algorithm>
#include <cctype>
#include <sstream>

DummyOpalTransport::DummyOpalTransport(OpalEndPoint &endpoint, plat::UdpSocket &socket)
    : OpalTransportIP(endpoint, plat::Address(), 0) {
  socket.GetLocalAddress(localAddress_, localPort_);
  Open(&socket);
  if (plat::Trace::CanTrace(3)) {
    std::ostringstream line;
    line << "OpalUDP\tPre-bound to interface: " << localAddress_.AsString() << ":" << localPort_;
    plat::Trace::Write(3, __FILE__, __LINE__, line.str());
  }
}

DummyOpalTransport::~DummyOpalTransport() {
  if (plat::Trace::CanTrace(4)) {
    std::ostringstream line;
    line << "Opal\tDeleted transport " << *this;
    plat::Trace::Write(4, __FILE__, __LINE__, line.str());
  }
}

bool DummyOpalTransport::Close() {
  if (plat::Trace::CanTrace(4)) plat::Trace::Write(4, __FILE__, __LINE__, "OpalUDP\tClose");
  // SIP goes on using the socket: it is only let go of.
  Detach();
  return true;
}

bool DummyOpalTransport::SetRemoteAddress(const OpalTransportAddress &address) {
  return OpalTransportIP::SetRemoteAddress(address);
}

bool DummyOpalTransport::IsCompatibleTransport(const OpalTransportAddress &address) const {
  std::string prefix = address.AsString().substr(0, 4);
  std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return prefix == "udp$" || prefix.compare(0, 3, "ip$") == 0;
}
