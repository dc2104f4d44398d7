/*
 * Probes the NAT in front of this host over UDP and hands out sockets that report their mapped
 * external address. SIPSTUNMessage builds and parses the binary message: a header with type, body
 * length and transaction id, followed by type-length-value attributes. SIPSTUNClient binds sockets
 * in local port ranges and exchanges requests through Poll with retries. It classifies the NAT
 * with a chain of tests whose result GetNatType caches. It uses the mapped address from a binding
 * answer to set up SIPSTUNUDPSocket objects, whose getters then report that external address
 * instead of the bound one.
 */
#include "transport/SIPSTUNClient.h"

#include "platform/Dns.h"
#include "platform/Strings.h"
#include "platform/Trace.h"
#include "transport/SIPTransport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace NAT {

namespace {

// Reads a big-endian 16-bit value at offset at; callers must make sure at + 1 lies inside b.
std::uint16_t Get16(const std::vector<std::uint8_t> &b, std::size_t at) {
  return std::uint16_t((unsigned(b[at]) << 8) | b[at + 1]);
}

// Writes v big-endian, high byte first; the vector must already hold at + 2 bytes.
void Put16(std::vector<std::uint8_t> &b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v >> 8);
  b[at + 1] = std::uint8_t(v & 0xFF);
}

// Size of the receive buffer that Poll reads each answer into.
constexpr std::size_t kMaxAnswer = 1000;

}  // namespace

// ---------------------------------------------------------------- socket

bool SIPSTUNUDPSocket::GetLocalAddress(plat::Address &addr, std::uint16_t &port) const {
  // Until an external address is set, the socket reports its real bound address and port.
  // Afterwards the external address is paired with GetPort, which is still the bound port when no
  // external port was set, as CreateSocket does under a symmetric NAT.
  if (!externalAddress_.IsValid()) return UdpSocket::GetLocalAddress(addr, port);
  addr = externalAddress_;
  port = GetPort();
  return true;
}

bool SIPSTUNUDPSocket::GetLocalAddress(plat::Address &addr) const {
  if (!externalAddress_.IsValid()) return UdpSocket::GetLocalAddress(addr);
  addr = externalAddress_;
  return true;
}

// An external port of 0 means none was set, so the bound port is reported.
std::uint16_t SIPSTUNUDPSocket::GetPort() const {
  return externalPort_ != 0 ? externalPort_ : UdpSocket::GetPort();
}

// ---------------------------------------------------------------- message

SIPSTUNMessage::TransactionId SIPSTUNMessage::RandomTransactionId() {
  TransactionId id{};
  std::size_t got = 0;
  // Loops because one getrandom call may return fewer bytes than asked. An interrupted call
  // (EINTR) is simply retried, and any other failure fills all remaining bytes from
  // std::random_device.
  while (got < id.size()) {
    const ssize_t n = getrandom(id.data() + got, id.size() - got, 0);
    if (n > 0) {
      got += std::size_t(n);
    } else if (n < 0 && errno != EINTR) {
      // No getrandom: the system's other random device.
      std::random_device device;
      // Each device() result is cut down to its low byte.
      for (; got < id.size(); ++got) id[got] = std::uint8_t(device());
    }
  }
  return id;
}

SIPSTUNMessage::SIPSTUNMessage(std::uint16_t type) : SIPSTUNMessage(type, RandomTransactionId()) {}

// Starts as a bare header: type in bytes 0-1, body length 0 in bytes 2-3, and the id from byte 4
// on.
SIPSTUNMessage::SIPSTUNMessage(std::uint16_t type, const TransactionId &id) : bytes_(HeaderSize, 0) {
  Put16(bytes_, 0, type);
  std::copy(id.begin(), id.end(), bytes_.begin() + 4);
}

// Copies raw bytes without checking them; IsValid must pass before the layout can be trusted.
SIPSTUNMessage::SIPSTUNMessage(const std::uint8_t *data, std::size_t length) : bytes_(data, data + length) {}

// Valid when the header fits, the declared body length fits in the bytes, and the body splits
// exactly into attributes made of a 4-byte type-and-length head plus value. Example: body length
// 12 holding one attribute of value length 8 ends exactly at HeaderSize + 12 and passes, while
// value length 9 fails. Bytes beyond the declared length are allowed.
bool SIPSTUNMessage::IsValid() const {
  if (bytes_.size() < HeaderSize) return false;
  const std::size_t length = Get16(bytes_, 2);
  if (HeaderSize + length > bytes_.size()) return false;
  std::size_t at = HeaderSize;
  const std::size_t end = HeaderSize + length;
  while (at < end) {
    // A leftover of 1 to 3 bytes cannot hold an attribute head.
    if (end - at < 4) return false;
    const std::size_t valueLength = Get16(bytes_, at + 2);
    // Compared by subtraction so the sum can neither pass end nor overflow.
    if (valueLength > end - at - 4) return false;
    at += 4 + valueLength;
  }
  return at == end;
}

// A message shorter than two bytes reports type 0.
std::uint16_t SIPSTUNMessage::GetType() const { return bytes_.size() < 2 ? 0 : Get16(bytes_, 0); }

SIPSTUNMessage::TransactionId SIPSTUNMessage::GetTransactionId() const {
  TransactionId id{};
  // Bytes 4 up to 20 hold the id; a message shorter than the header leaves the id
  // value-initialized.
  if (bytes_.size() >= HeaderSize) std::copy(bytes_.begin() + 4, bytes_.begin() + 20, id.begin());
  return id;
}

bool SIPSTUNMessage::FindAttribute(std::uint16_t type, std::vector<std::uint8_t> &value) const {
  // The walk below relies on IsValid having checked every head and length, so it reads without
  // bounds checks. The first attribute of the wanted type wins.
  if (!IsValid()) return false;
  const std::size_t end = HeaderSize + Get16(bytes_, 2);
  for (std::size_t at = HeaderSize; at < end;) {
    const std::size_t valueLength = Get16(bytes_, at + 2);
    if (Get16(bytes_, at) == type) {
      value.assign(bytes_.begin() + std::ptrdiff_t(at + 4), bytes_.begin() + std::ptrdiff_t(at + 4 + valueLength));
      return true;
    }
    at += 4 + valueLength;
  }
  return false;
}

// Overwrites in place only when an attribute of the same type has exactly the new value length.
// Otherwise it appends, which can leave two of one type, and FindAttribute then returns the
// earlier one.
void SIPSTUNMessage::SetAttribute(std::uint16_t type, const std::vector<std::uint8_t> &value) {
  // A value longer than 0xFFFF cannot be described by the 16-bit length field, and a buffer
  // shorter than the header has no length field, so both are ignored without notice.
  if (bytes_.size() < HeaderSize || value.size() > 0xFFFF) return;
  if (IsValid()) {
    const std::size_t end = HeaderSize + Get16(bytes_, 2);
    for (std::size_t at = HeaderSize; at < end;) {
      const std::size_t valueLength = Get16(bytes_, at + 2);
      if (Get16(bytes_, at) == type && valueLength == value.size()) {
        std::copy(value.begin(), value.end(), bytes_.begin() + std::ptrdiff_t(at + 4));
        return;
      }
      at += 4 + valueLength;
    }
  }
  // The new attribute raises the body length by 4 plus the value size, for example 8 + 4 + 4 = 16.
  // An append that would push the body past 0xFFFF is dropped.
  const std::size_t length = Get16(bytes_, 2) + 4 + value.size();
  if (length > 0xFFFF) return;
  const std::size_t at = bytes_.size();
  bytes_.resize(at + 4 + value.size());
  Put16(bytes_, at, type);
  Put16(bytes_, at + 2, std::uint16_t(value.size()));
  std::copy(value.begin(), value.end(), bytes_.begin() + std::ptrdiff_t(at + 4));
  Put16(bytes_, 2, std::uint16_t(length));
}

void SIPSTUNMessage::SetChangeRequest(bool changeIP, bool changePort) {
  // The value is four bytes with both flags ORed into the last one.
  const unsigned flags = (changeIP ? unsigned(ChangeIP) : 0u) | (changePort ? unsigned(ChangePort) : 0u);
  SetAttribute(ChangeRequest, {0, 0, 0, std::uint8_t(flags)});
}

bool SIPSTUNMessage::GetAddress(std::uint16_t type, plat::Address &address, std::uint16_t &port) const {
  std::vector<std::uint8_t> v;
  // Needs at least 8 value bytes with the second byte equal to 1. Byte 0 is skipped, bytes 2-3
  // give the port big-endian, and bytes 4-7 give the four address bytes.
  if (!FindAttribute(type, v) || v.size() < 8 || v[1] != 1) return false;
  port = std::uint16_t((unsigned(v[2]) << 8) | v[3]);
  address = plat::Address(v[4], v[5], v[6], v[7]);
  return true;
}

void SIPSTUNMessage::SetAddress(std::uint16_t type, const plat::Address &address, std::uint16_t port) {
  // Writes the same 8-byte layout that GetAddress reads, so a value set here reads back unchanged.
  SetAttribute(type, {0, 1, std::uint8_t(port >> 8), std::uint8_t(port & 0xFF), address.Byte(0), address.Byte(1),
                      address.Byte(2), address.Byte(3)});
}

// ---------------------------------------------------------------- client

SIPSTUNClient::SIPSTUNClient(const std::string &server, std::uint16_t portBase, std::uint16_t portMax,
                             std::uint16_t pairBase, std::uint16_t pairMax) {
  // A failed server lookup is not reported here; GetServer tells whether a usable server was set.
  SetServer(server);
  SetPortRanges(portBase, portMax, pairBase, pairMax);
}

SIPSTUNClient::~SIPSTUNClient() = default;

// Accepts "host" or "host:service"; without a colon the port is DefaultPort. "h:3478" gives port
// 3478, while "h:70000", more than five digits, or an unknown service name all give port 0, and
// the call then returns false although the address is stored.
bool SIPSTUNClient::SetServer(const std::string &server) {
  // Only the first colon splits, so everything after it becomes the service.
  const std::size_t colon = server.find(':');
  const std::string host = server.substr(0, colon);
  std::uint16_t port = DefaultPort;
  if (colon != std::string::npos) {
    const std::string service = server.substr(colon + 1);
    port = 0;
    if (!service.empty() && std::all_of(service.begin(), service.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const unsigned long n = service.size() <= 5 ? plat::AsUnsigned(service) : 0;
      port = n <= 0xFFFF ? std::uint16_t(n) : 0;
    } else if (!service.empty()) {
      servent entry{};
      servent *result = nullptr;
      char buffer[1024];
      // Names are looked up as UDP services; s_port comes in network order, hence ntohs.
      if (getservbyname_r(service.c_str(), "udp", &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr)
        port = ntohs(std::uint16_t(result->s_port));
    }
  }
  plat::Address address;
  // On a failed lookup the previous server address and port stay in place.
  if (host.empty() || !plat::GetHostAddress(host, address)) {
    PLAT_TRACE(2, "STUN\tCould not look up server \"" + server + "\"");
    return false;
  }
  serverAddress_ = address;
  serverPort_ = port;
  // Address and port are stored even when the port is 0; GetServer applies the same test later.
  return serverAddress_.IsValid() && serverPort_ != 0;
}

bool SIPSTUNClient::GetServer(plat::Address &address, std::uint16_t &port) const {
  address = serverAddress_;
  port = serverPort_;
  return serverAddress_.IsValid() && serverPort_ != 0;
}

void SIPSTUNClient::SetPortRanges(std::uint16_t portBase, std::uint16_t portMax, std::uint16_t pairBase,
                                  std::uint16_t pairMax) {
  {
    std::lock_guard<std::mutex> lock(singlePorts_.mutex);
    singlePorts_.base = portBase;
    // A base of 0 disables the range and also sets max to 0. A max below the base is raised to the
    // base, giving a one-port range.
    singlePorts_.max = portBase == 0 ? 0 : std::max<unsigned>(portMax, portBase);
    // OpenSocket advances current before binding, so the first port tried is base + 1, and base
    // itself comes last when the range wraps.
    singlePorts_.current = singlePorts_.base;
  }
  std::lock_guard<std::mutex> lock(pairedPorts_.mutex);
  unsigned base = pairBase;
  // The paired range must start on an even port: an odd base moves up by one, for example 5001 to
  // 5002, or down by one at 0xFFFF.
  if (base % 2 != 0) base = base + 1 > 0xFFFF ? base - 1 : base + 1;
  pairedPorts_.base = base;
  pairedPorts_.max = base == 0 ? 0 : std::max<unsigned>(pairMax, base);
  pairedPorts_.current = pairedPorts_.base;
}

std::string SIPSTUNClient::ServerText() const { return serverAddress_.AsString() + ":" + std::to_string(serverPort_); }

std::string SIPSTUNClient::GetNatTypeString(int type) {
  static const char *const names[NumNatTypes] = {"Unknown NAT",         "Open NAT",           "Cone NAT",
                                                 "Restricted NAT",      "Port Restricted NAT", "Symmetric NAT",
                                                 "Symmetric Firewall",  "Blocked",            "Partially Blocked"};
  if (type >= 0 && type < NumNatTypes) return names[type];
  // A negative type is printed through unsigned, so it shows as a large number.
  return "<NATType " + std::to_string(unsigned(type)) + ">";
}

std::string SIPSTUNClient::GetNatTypeName(bool force) { return GetNatTypeString(GetNatType(force)); }

// Takes the range lock because SetPortRanges can change the range from another thread.
bool SIPSTUNClient::IsValidRange(PortRange &range) {
  std::lock_guard<std::mutex> lock(range.mutex);
  return range.base != 0 && range.max >= range.base;
}

// Aims every socket at the primary server, so Poll and MapSocket need no address of their own.
void SIPSTUNClient::PrepareSocket(SIPSTUNUDPSocket &socket) {
  socket.SetSendAddress(serverAddress_, serverPort_);
  socket.SetReadTimeout(int(replyTimeout_.count()));
}

// Binds under the range lock, so concurrent callers step through different ports. Base 0 lets the
// system pick. Otherwise each port is tried at most once, round robin from after the last one
// tried: with base 5000, max 5002 and current 5001, it tries 5002, then 5000, then 5001.
bool SIPSTUNClient::OpenSocket(SIPSTUNUDPSocket &socket, PortRange &range, const plat::Address &iface) {
  std::lock_guard<std::mutex> lock(range.mutex);
  if (range.base == 0) {
    if (!socket.Listen(iface, 0)) {
      PLAT_TRACE(1, "STUN\tFailed to bind to local UDP port in range 0-0");
      return false;
    }
    PrepareSocket(socket);
    return true;
  }
  const unsigned count = range.max - range.base + 1;
  for (unsigned tries = 0; tries < count; ++tries) {
    range.current = range.current >= range.max ? range.base : range.current + 1;
    if (socket.Listen(iface, std::uint16_t(range.current))) {
      PrepareSocket(socket);
      return true;
    }
  }
  PLAT_TRACE(1, "STUN\tFailed to bind to local UDP port in range " + std::to_string(range.current) + "-" +
                    std::to_string(range.max));
  return false;
}

bool SIPSTUNClient::OpenSocket(SIPSTUNUDPSocket &socket, const plat::Address &iface, std::uint16_t port) {
  // Port 0 here means a port from the single-port range, which is system-chosen only when that
  // range is disabled.
  if (port == 0) return OpenSocket(socket, singlePorts_, iface);
  if (!socket.Listen(iface, port)) {
    PLAT_TRACE(1, "STUN\tFailed to bind to local UDP interface " + iface.AsString() + ":" + std::to_string(port));
    return false;
  }
  PrepareSocket(socket);
  return true;
}

// Each attempt writes the request and does one read, up to pollRetries_ attempts. A failed write,
// a read timeout, or an oversized, malformed or unrelated datagram each use up one attempt; only a
// closed socket ends the loop early. writeFailed reflects the last write only.
bool SIPSTUNClient::Poll(SIPSTUNUDPSocket &socket, const SIPSTUNMessage &request, SIPSTUNMessage &response,
                         bool *writeFailed) {
  const auto &out = request.GetBytes();
  const SIPSTUNMessage::TransactionId id = request.GetTransactionId();
  std::uint8_t buffer[kMaxAnswer];
  for (unsigned attempt = 0; attempt < pollRetries_; ++attempt) {
    const bool written = socket.Write(out.data(), out.size());
    if (writeFailed != nullptr) *writeFailed = !written;
    if (!written) continue;
    std::size_t received = 0;
    plat::Address from;
    std::uint16_t fromPort = 0;
    if (!socket.ReadFrom(buffer, sizeof buffer, received, from, fromPort)) {
      if (!socket.IsOpen()) return false;
      continue;
    }
    if (received > sizeof buffer) {
      PLAT_TRACE(2, "STUN\tAnswer of " + std::to_string(received) + " bytes from " + from.AsString() + " too large");
      continue;
    }
    SIPSTUNMessage answer(buffer, received);
    if (!answer.IsValid()) {
      PLAT_TRACE(2, "STUN\tMalformed answer of " + std::to_string(received) + " bytes from " + from.AsString() +
                        ":" + std::to_string(fromPort));
      continue;
    }
    // Only a binding answer to this very request counts: an error answer
    // (a server that cannot change its address) counts as no answer.
    if (answer.GetTransactionId() != id || answer.GetType() != SIPSTUNMessage::BindingResponse) {
      PLAT_TRACE(3, "STUN\tIgnored answer from " + from.AsString() + ":" + std::to_string(fromPort) +
                        " of another transaction or type");
      continue;
    }
    response = std::move(answer);
    return true;
  }
  return false;
}

// testMutex_ makes concurrent callers wait for one test instead of running several. An UnknownNat
// result compares as not known, so the next call tests again.
int SIPSTUNClient::GetNatType(bool force) {
  std::lock_guard<std::mutex> lock(testMutex_);
  if (!force && natType_ != UnknownNat) return natType_;
  const int type = RunNatTest();
  natType_ = type;
  return type;
}

int SIPSTUNClient::RunNatTest() {
  SIPSTUNUDPSocket socket;
  // Each run binds a fresh socket from the single-port range.
  if (!OpenSocket(socket, singlePorts_)) return UnknownNat;

  // Test I
  SIPSTUNMessage requestI(SIPSTUNMessage::BindingRequest);
  requestI.SetChangeRequest(false, false);
  SIPSTUNMessage responseI;
  bool writeFailed = false;
  // A write failure means nothing left this host, so the type stays unknown rather than blocked.
  if (!Poll(socket, requestI, responseI, &writeFailed)) {
    if (writeFailed) {
      PLAT_TRACE(1, "STUN\tError writing to server " + ServerText() + " - " + socket.GetErrorText());
      return UnknownNat;
    }
    PLAT_TRACE(3, "STUN\tNo response to server " + ServerText() + " - " + socket.GetErrorText());
    return BlockedNat;
  }
  plat::Address mappedI;
  std::uint16_t mappedPortI = 0;
  if (!responseI.GetAddress(SIPSTUNMessage::MappedAddress, mappedI, mappedPortI)) {
    PLAT_TRACE(2, "STUN\tExpected mapped address attribute from server " + ServerText());
    return UnknownNat;
  }
  // Example: bound to port 5001 and mapped to a local address at port 5001 means the server saw
  // the packet with its source unchanged.
  const bool notNAT = mappedPortI == socket.GetBoundPort() && SIPTransports::SIPTransport::IsLocalAddress(mappedI);

  // Test II
  SIPSTUNMessage requestII(SIPSTUNMessage::BindingRequest);
  // Test II asks for the answer to come from a changed address and port; its outcome decides Open
  // against Symmetric Firewall, and Cone, below.
  requestII.SetChangeRequest(true, true);
  SIPSTUNMessage responseII;
  const bool answeredII = Poll(socket, requestII, responseII);

  if (notNAT) return answeredII ? OpenNat : SymmetricFirewall;
  if (answeredII) return ConeNat;

  plat::Address secondary;
  std::uint16_t secondaryPort = 0;
  // The changed address comes from the first answer; without it the remaining tests cannot run.
  if (!responseI.GetAddress(SIPSTUNMessage::ChangedAddress, secondary, secondaryPort)) return UnknownNat;

  // Test I again, to the secondary address. A fresh transaction id: a late
  // answer to an earlier test must not be taken for this one.
  socket.SetSendAddress(secondary, secondaryPort);
  SIPSTUNMessage requestI2(SIPSTUNMessage::BindingRequest);
  requestI2.SetChangeRequest(false, false);
  SIPSTUNMessage responseI2;
  if (!Poll(socket, requestI2, responseI2)) {
    PLAT_TRACE(2, "STUN\tPoll of secondary server " + secondary.AsString() + ":" + std::to_string(secondaryPort) +
                      " failed, NAT partially blocked by firwall rules.");
    return PartialBlockedNat;
  }
  plat::Address mappedI2;
  std::uint16_t mappedPortI2 = 0;
  if (!responseI2.GetAddress(SIPSTUNMessage::MappedAddress, mappedI2, mappedPortI2)) {
    PLAT_TRACE(2, "STUN\tExpected mapped address attribute from server " + ServerText());
    return UnknownNat;
  }
  // A different mapping for a second destination means each destination gets its own mapping.
  if (mappedI2 != mappedI || mappedPortI2 != mappedPortI) return SymmetricNat;

  // Test III, back to the primary server, asking for a change of port only.
  socket.SetSendAddress(serverAddress_, serverPort_);
  // The socket was aimed at the secondary server above and has just been aimed back at the
  // primary.
  SIPSTUNMessage requestIII(SIPSTUNMessage::BindingRequest);
  requestIII.SetChangeRequest(false, true);
  SIPSTUNMessage responseIII;
  // Only an answer to Test III makes the NAT Restricted rather than Port Restricted.
  return Poll(socket, requestIII, responseIII) ? RestrictedNat : PortRestrictedNat;
}

// Sends one binding request without change flags to wherever the socket was aimed, and reads the
// mapped address from the answer.
bool SIPSTUNClient::MapSocket(SIPSTUNUDPSocket &socket, plat::Address &mapped, std::uint16_t &mappedPort) {
  SIPSTUNMessage request(SIPSTUNMessage::BindingRequest);
  request.SetChangeRequest(false, false);
  SIPSTUNMessage response;
  if (!Poll(socket, request, response)) {
    PLAT_TRACE(1, "STUN\tServer " + ServerText() + " unexpectedly went offline.");
    return false;
  }
  if (!response.GetAddress(SIPSTUNMessage::MappedAddress, mapped, mappedPort)) {
    PLAT_TRACE(2, "STUN\tExpected mapped address attribute from server " + ServerText());
    return false;
  }
  return true;
}

// A cached address is served while it is younger than maxAge. On a miss the output is cleared
// first, so a failure leaves an invalid address. The lock is not held during the exchange, so two
// callers may both query, and the later write wins.
bool SIPSTUNClient::GetExternalAddress(plat::Address &external, std::chrono::milliseconds maxAge) {
  {
    std::lock_guard<std::mutex> lock(externalMutex_);
    if (cachedExternalAddress_.IsValid() && std::chrono::steady_clock::now() - timeAddressObtained_ < maxAge) {
      external = cachedExternalAddress_;
      return true;
    }
  }
  external = plat::Address();
  SIPSTUNUDPSocket socket;
  if (!OpenSocket(socket, singlePorts_)) return false;
  plat::Address mapped;
  std::uint16_t mappedPort = 0;
  if (!MapSocket(socket, mapped, mappedPort)) return false;
  external = mapped;
  std::lock_guard<std::mutex> lock(externalMutex_);
  cachedExternalAddress_ = mapped;
  timeAddressObtained_ = std::chrono::steady_clock::now();
  return true;
}

// Fills type even when it returns false, so callers can reuse it. Cone and both restricted types
// pass; every other type, including Open NAT and unknown, fails.
bool SIPSTUNClient::CanCreate(PortRange &range, const char *what, int &type) {
  type = GetNatType(false);
  switch (type) {
    case ConeNat:
    case RestrictedNat:
    case PortRestrictedNat: return true;
    case SymmetricNat: {
      // Each destination gets its own mapping: only the local ports of a
      // known range can be used.
      if (IsValidRange(range)) return true;
      // The lock is taken again only to read the fields for the message, since IsValidRange has
      // already released it.
      std::lock_guard<std::mutex> lock(range.mutex);
      PLAT_TRACE(1, "STUN\tInvalid local UDP port range " + std::to_string(range.current) + "-" +
                        std::to_string(range.max));
      return false;
    }
    default:
      PLAT_TRACE(1, std::string("STUN\tCannot create ") + what + " using NAT type " + GetNatTypeString(type));
      return false;
  }
}

// Checks the type, binds, then maps through that same socket, so the mapping belongs to its port.
// The send address is then cleared and reads block (-1) for normal use. On any failure the out
// parameter is left untouched.
bool SIPSTUNClient::CreateSocket(std::unique_ptr<plat::UdpSocket> &socket, const plat::Address &iface,
                                 std::uint16_t port) {
  int type = UnknownNat;
  if (!CanCreate(singlePorts_, "socket", type)) return false;
  auto stunSocket = std::make_unique<SIPSTUNUDPSocket>();
  if (!OpenSocket(*stunSocket, iface, port)) return false;
  plat::Address mapped;
  std::uint16_t mappedPort = 0;
  if (!MapSocket(*stunSocket, mapped, mappedPort)) return false;
  stunSocket->SetExternalAddress(mapped);
  // Under a symmetric NAT the mapped port holds only toward the STUN server, so the socket keeps
  // reporting its bound port.
  if (type != SymmetricNat) stunSocket->SetExternalPort(mappedPort);
  stunSocket->SetSendAddress(plat::Address(), 0);
  stunSocket->SetReadTimeout(-1);
  socket = std::move(stunSocket);
  return true;
}

// Binds numSocketsForPairing_ sockets from the paired range and maps each. It then looks for a
// socket on an even port p and another on p + 1, using GetPort, which is the external port except
// under a symmetric NAT. Example: ports 6002, 6005 and 6003 pair 6002 with 6003; the sockets left
// over go with the vector.
bool SIPSTUNClient::CreateSocketPair(std::unique_ptr<plat::UdpSocket> &first, std::unique_ptr<plat::UdpSocket> &second) {
  int type = UnknownNat;
  if (!CanCreate(pairedPorts_, "socket pair", type)) return false;

  std::vector<std::unique_ptr<SIPSTUNUDPSocket>> sockets;
  for (unsigned i = 0; i < numSocketsForPairing_; ++i) {
    auto s = std::make_unique<SIPSTUNUDPSocket>();
    // A failure to bind or map abandons every socket opened so far.
    if (!OpenSocket(*s, pairedPorts_)) return false;
    sockets.push_back(std::move(s));
  }
  for (auto &s : sockets) {
    plat::Address mapped;
    std::uint16_t mappedPort = 0;
    if (!MapSocket(*s, mapped, mappedPort)) return false;
    s->SetExternalAddress(mapped);
    if (type != SymmetricNat) s->SetExternalPort(mappedPort);
  }
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    const unsigned port = sockets[i]->GetPort();
    // Port 0 cannot start a pair.
    if (port % 2 != 0 || port == 0) continue;
    for (std::size_t j = 0; j < sockets.size(); ++j) {
      if (j == i || sockets[j]->GetPort() != port + 1) continue;
      for (std::size_t k : {i, j}) {
        sockets[k]->SetSendAddress(plat::Address(), 0);
        sockets[k]->SetReadTimeout(-1);
      }
      first = std::move(sockets[i]);
      second = std::move(sockets[j]);
      return true;
    }
  }
  PLAT_TRACE(2, "STUN\tCould not get a pair of adjacent port numbers from NAT");
  return false;
}

// Accepts the same types as CanCreate, but checks a symmetric NAT against the paired range only,
// so it can disagree with CreateSocket, which checks the single-port range.
bool SIPSTUNClient::IsAvailable() {
  switch (GetNatType(false)) {
    case ConeNat:
    case RestrictedNat:
    case PortRestrictedNat: return true;
    case SymmetricNat: return IsValidRange(pairedPorts_);
    default: return false;
  }
}

}  // namespace NAT
