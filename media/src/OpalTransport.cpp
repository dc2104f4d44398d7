/*
 * Holds transport addresses as text of the form "proto$host:port", together with the UDP transport
 * that sends to them. OpalTransportAddress builds and parses that text. OpalTransportIP keeps the
 * local and remote IP and port and converts them to and from addresses. OpalTransportUDP also
 * passes the remote end to its socket. A transport borrows its socket through Open and only drops
 * the pointer on Close.
 */
#include "media/OpalTransport.h"

#include "MediaTrace.h"
#include "platform/Strings.h"

// ---------------------------------------------------------------- OpalTransportAddress

OpalTransportAddress::OpalTransportAddress(const std::string &address) {
  // An empty string leaves the address empty. Text without '$' gets the "ip$" prefix, so
  // "host:5060" becomes "ip$host:5060".
  if (address.empty()) return;
  text_ = address.find('$') == std::string::npos ? "ip$" + address : address;
}

OpalTransportAddress::OpalTransportAddress(const char *address)
    : OpalTransportAddress(std::string(address ? address : "")) {}

OpalTransportAddress::OpalTransportAddress(const plat::Address &ip, std::uint16_t port, const std::string &proto) {
  text_ = proto + "$" + ip.AsString();
  // A port of 0 is left out of the text.
  if (port != 0) text_ += ":" + std::to_string(port);
}

std::string OpalTransportAddress::GetProtoPrefix() const {
  const auto dollar = text_.find('$');
  // Keeps the '$': "udp$host:5000" gives "udp$", and an address with no '$' gives an empty string.
  return dollar == std::string::npos ? std::string() : text_.substr(0, dollar + 1);
}

// Splits at the last ':' after the '$', and the tail must be decimal digits no greater than 65535.
// Without a colon the port is 0 and the whole remainder is parsed as the IP. Fails when there is
// no '$' or the host does not parse.
bool OpalTransportAddress::GetIpAndPort(plat::Address &ip, std::uint16_t &port) const {
  const auto dollar = text_.find('$');
  if (dollar == std::string::npos) return false;
  std::string host = text_.substr(dollar + 1);
  port = 0;
  const auto colon = host.rfind(':');
  if (colon != std::string::npos) {
    const std::string digits = host.substr(colon + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = plat::AsUnsigned(digits);
    if (value > 65535) return false;
    port = std::uint16_t(value);
    host.resize(colon);
  }
  return plat::Address::Parse(host, ip);
}

bool OpalTransportAddress::GetIpAddress(plat::Address &ip) const {
  std::uint16_t port = 0;
  return GetIpAndPort(ip, port);
}

std::ostream &operator<<(std::ostream &strm, const OpalTransportAddress &address) {
  address.PrintOn(strm);
  return strm;
}

// ---------------------------------------------------------------- OpalTransport

OpalTransport::OpalTransport(OpalEndPoint &endpoint) : endpoint_(endpoint) {}
OpalTransport::~OpalTransport() = default;

// Open only when a socket was given and that socket reports itself open.
bool OpalTransport::IsOpen() const { return socket_ != nullptr && socket_->IsOpen(); }

bool OpalTransport::Close() {
  // Only clears the pointer; the socket is neither closed nor deleted here.
  socket_ = nullptr;
  return true;
}

void OpalTransport::SetPromiscuous(PromisciousModes) {}

bool OpalTransport::Open(plat::UdpSocket *socket) {
  socket_ = socket;
  return socket_ != nullptr;
}

void OpalTransport::PrintOn(std::ostream &strm) const {
  strm << GetLocalAddress() << "<->" << GetRemoteAddress();
}

std::ostream &operator<<(std::ostream &strm, const OpalTransport &transport) {
  transport.PrintOn(strm);
  return strm;
}

// ---------------------------------------------------------------- OpalTransportIP

OpalTransportIP::OpalTransportIP(OpalEndPoint &endpoint, const plat::Address &binding, std::uint16_t port)
    : OpalTransport(endpoint), localAddress_(binding), localPort_(port) {}

namespace {
// Returns the prefix without its '$', or "ip" when the transport has no prefix.
std::string ProtoName(const OpalTransport &transport) {
  std::string proto = transport.GetProtoPrefix();
  if (proto.empty()) return "ip";
  proto.pop_back();  // the "$"
  return proto;
}
}  // namespace

OpalTransportAddress OpalTransportIP::GetLocalAddress() const {
  return OpalTransportAddress(localAddress_, localPort_, ProtoName(*this));
}

OpalTransportAddress OpalTransportIP::GetRemoteAddress() const {
  return OpalTransportAddress(remoteAddress_, remotePort_, ProtoName(*this));
}

bool OpalTransportIP::SetLocalAddress(const OpalTransportAddress &address) {
  return address.GetIpAndPort(localAddress_, localPort_);
}

// The remote fields change only for an accepted prefix and only after the whole address has
// parsed.
bool OpalTransportIP::SetRemoteAddress(const OpalTransportAddress &address) {
  if (!IsCompatibleTransport(address)) return false;
  plat::Address ip;
  std::uint16_t port = 0;
  if (!address.GetIpAndPort(ip, port)) return false;
  remoteAddress_ = ip;
  remotePort_ = port;
  return true;
}

// ---------------------------------------------------------------- OpalTransportUDP

OpalTransportUDP::OpalTransportUDP(OpalEndPoint &endpoint, const plat::Address &binding, std::uint16_t port)
    : OpalTransportIP(endpoint, binding, port) {}

bool OpalTransportUDP::SetRemoteAddress(const OpalTransportAddress &address) {
  if (!OpalTransportIP::SetRemoteAddress(address)) return false;
  // Without a socket, only the stored remote address changes.
  if (socket_) socket_->SetSendAddress(remoteAddress_, remotePort_);
  return true;
}

bool OpalTransportUDP::IsCompatibleTransport(const OpalTransportAddress &address) const {
  // Case-insensitive prefix match, so "UDP$" is also accepted.
  return plat::StartsWithNoCase(address.AsString(), "udp$") || plat::StartsWithNoCase(address.AsString(), "ip$");
}
