/*
 * Keeps the UDP sockets a SIP transport listens on, one per interface address and port, and picks
 * among them for reading and sending. Listen and ListenAll open sockets, either through the
 * manager's NAT method or as plain sockets. Each socket is owned by sockets_ and looked up by an
 * "address:port" key in socketsByKey_, and one of them is chosen as defaultListener_. Read polls
 * every owned socket round-robin with a burst limit. Sends pick a socket by the given interface,
 * then by the route to the destination, then fall back to the default listener. Close marks the
 * list closed and closes the sockets without releasing them, so the stored pointers stay valid
 * until destruction.
 */
#include "transport/SIPUDPSocketList.h"

#include "platform/NatMethod.h"
#include "platform/Trace.h"
#include "transport/NetworkTables.h"
#include "transport/PacketLog.h"
#include "transport/SIPTransport.h"
#include "transport/SIPTransportManager.h"

#include <algorithm>
#include <sys/socket.h>

namespace SIPTransports {

namespace {

// Substituted by Listen for a port of 0, so a stored key never ends in ":0".
constexpr std::uint16_t kDefaultSIPPort = 5060;
// Raised to at least this size only on sockets this class binds itself, not on those the NAT
// method creates.
constexpr int kMinReceiveBuffer = 32768;

// The address a socket reports as its own (a STUN socket: its public mapping).
bool LocalOf(const plat::UdpSocket *s, plat::Address &addr, std::uint16_t &port) {
  // A null socket reports false, so callers skip it instead of dereferencing it.
  return s != nullptr && s->GetLocalAddress(addr, port);
}

}  // namespace

SIPUDPSocketList::SIPUDPSocketList(SIPTransportManager *manager) : manager_(manager) {}

SIPUDPSocketList::~SIPUDPSocketList() { Close(); }

std::string SIPUDPSocketList::MakeKey(const std::string &address, std::uint16_t port) {
  return address + ":" + std::to_string(port);
}

plat::UdpSocket *SIPUDPSocketList::GetSocket(const std::string &key) const {
  const auto it = socketsByKey_.find(key);
  return it == socketsByKey_.end() ? nullptr : it->second;
}

bool SIPUDPSocketList::Listen(bool makeDefault, const plat::Address &address, std::uint16_t port, bool relisten) {
  // Nothing is opened for the any-address, yet it counts as success, so ListenAll can return true
  // without a socket.
  if (address.IsAny()) return true;
  if (port == 0) port = kDefaultSIPPort;
  const std::string key = MakeKey(address.AsString(), port);
  // With relisten set, a new socket is opened and the key is pointed at it, while the earlier
  // socket stays in sockets_.
  if (socketsByKey_.count(key) != 0 && !relisten) {
    PLAT_TRACE(2, "Skipping Listener at " + key);
    return true;
  }
  PLAT_TRACE(2, "Opening Listener at " + key);

  std::unique_ptr<plat::UdpSocket> socket;
  plat::NatMethod *nat = manager_ != nullptr ? manager_->GetNatMethod(plat::Address()) : nullptr;
  // The NAT method gets the first chance to make the socket; a plain bound socket is used when it
  // declines or yields nothing.
  if (nat == nullptr || !nat->CreateSocket(socket, address, port) || !socket) {
    socket = std::make_unique<plat::UdpSocket>();
    if (socket->Listen(address, port, false)) {
      SIPTransport::SetMinBufferSize(*socket, SO_RCVBUF, kMinReceiveBuffer);
    } else {
      PLAT_TRACE(1, "*** LISTENER FAILED *** " + address.AsString() + ":" + std::to_string(port) +
                        " error=" + socket->GetErrorText());
      return false;
    }
  }

  plat::UdpSocket *raw = socket.get();
  socketsByKey_[key] = raw;
  sockets_.push_back(std::move(socket));
  // A successful Listen reopens the list for Read after a Close.
  closed_ = false;
  std::string entry = "*** LISTENER STARTED *** " + address.AsString() + ":" + std::to_string(port);
  if (!relisten) {
    const std::string defaultKey =
        MakeKey(SIPTransportManager::GetDefaultInterfaceAddress().AsString(), port);
    // Set at most once: to the first socket either requested as default or bound to the default
    // interface at this port. A relisten never changes it.
    if ((makeDefault || plat::EqualNoCase(defaultKey, key)) && defaultListener_ == nullptr) {
      defaultListener_ = raw;
      entry += " [*** DEFAULT LISTENER ***]";
    }
  }
  PLAT_TRACE(1, entry);
  NotifyReadPacketLog(entry + "\r\n");
  return true;
}

bool SIPUDPSocketList::ListenAll(std::uint16_t port, bool relisten) {
  if (relisten && sockets_.empty()) return false;
  // A fresh listen forgets the old keys, but the sockets already in sockets_ are kept and still
  // polled.
  if (!relisten) socketsByKey_.clear();

  std::vector<plat::InterfaceEntry> table;
  if (!ReadInterfaceTable(table)) {
    PLAT_TRACE(1, "Unable to retrieve interface table");
    return false;
  }
  PLAT_TRACE(2, "Found " + std::to_string(table.size()) + " interfaces");
  bool result = false;
  for (const auto &e : table) {
    PLAT_TRACE(2, "Found Interface " + e.name + " addr=" + e.address.AsString());
    // Succeeds if any single interface succeeded, including one skipped as the any-address.
    if (Listen(false, e.address, port, relisten)) result = true;
  }

  if (!relisten && result && defaultListener_ == nullptr) {
    // No listener on the default route's interface: prefer a public address,
    // then a private one, and on a host that has nothing but loopback, the
    // loopback listener, so sends and listener addresses always have a socket.
    plat::UdpSocket *publicSocket = nullptr, *privateSocket = nullptr, *loopbackSocket = nullptr;
    for (const auto &[key, s] : socketsByKey_) {
      plat::Address a;
      std::uint16_t p;
      // For a STUN socket this is its public mapping, so classification uses that address.
      if (!LocalOf(s, a, p)) continue;
      if (a.IsLoopback()) {
        // The first loopback socket is kept, while for private and public addresses the last one
        // met in the iteration wins.
        if (loopbackSocket == nullptr) loopbackSocket = s;
      } else if (a.IsRFC1918()) {
        privateSocket = s;
      } else {
        publicSocket = s;
      }
    }
    defaultListener_ = publicSocket != nullptr ? publicSocket : privateSocket != nullptr ? privateSocket : loopbackSocket;
    if (defaultListener_ != nullptr) {
      plat::Address a;
      std::uint16_t p = 0;
      LocalOf(defaultListener_, a, p);
      PLAT_TRACE(1, "Default listener is " + a.AsString() + ":" + std::to_string(p));
    }
  }
  return result;
}

bool SIPUDPSocketList::Read(void *buffer, std::size_t size, plat::Address &source, std::uint16_t &sourcePort,
                            plat::Address &local, std::uint16_t &localPort, std::size_t &length) {
  length = 0;
  if (closed_) return false;
  // Under traffic the datagrams queue up: the socket that gave the last one
  // is read again at once, and only an empty queue costs a wait in poll.
  // After a burst the wait comes anyway, so that every listener gets its
  // turn while one of them is flooded.
  plat::UdpSocket *s = nullptr;
  std::size_t got = 0;
  bool ok = false;
  // Fast path: the socket that gave the last datagram is read again without polling until burst_
  // reaches MaxBurst.
  if (lastRead_ < sockets_.size() && burst_ < MaxBurst) {
    ok = sockets_[lastRead_]->ReadQueued(buffer, size, got, source, sourcePort);
    if (ok) {
      s = sockets_[lastRead_].get();
      ++burst_;
    }
  }
  if (!ok) {
    burst_ = 0;
    std::vector<plat::UdpSocket *> all;
    all.reserve(sockets_.size());
    for (const auto &socket : sockets_) all.push_back(socket.get());
    std::vector<plat::UdpSocket *> ready;
    // A failed or empty poll ends the call with length 0; the transport's reader then sleeps
    // unless the list is closed.
    if (!plat::UdpSocket::Select(all, ready)) return false;
    if (ready.empty()) return false;
    // The first ready socket after the one read last, so that none waits
    // behind a busy one.
    std::size_t index = 0;
    // With three sockets and lastRead_ 1, indices 2, 0 and then 1 are tried, so the last-read
    // socket comes last.
    for (std::size_t turn = 1; turn <= all.size() && s == nullptr; ++turn) {
      index = (lastRead_ + turn) % all.size();
      if (std::find(ready.begin(), ready.end(), all[index]) != ready.end()) s = all[index];
    }
    if (s == nullptr) return false;
    lastRead_ = index;
    ok = s->ReadQueued(buffer, size, got, source, sourcePort);
  }
  // Reports which of our addresses received the datagram, or the public mapping for a STUN socket.
  LocalOf(s, local, localPort);
  length = ok ? got : 0;
  return ok;
}

plat::UdpSocket *SIPUDPSocketList::GetSocketForDestination(const plat::Address &destination, std::uint16_t port) {
  if (sockets_.empty()) return nullptr;
  plat::Address iface;
  if (destination.IsLoopback()) {
    iface = plat::Address::Loopback();
  } else {
    iface = SIPTransportManager::GetRouteInterfaceAddress(destination, false);
    // A route that resolves to loopback for a remote destination is replaced by the default
    // interface.
    if (!iface.IsValid() || iface.IsLoopback()) iface = SIPTransportManager::GetDefaultInterfaceAddress();
  }
  // Port 0 means the default listener's port, so the key matches a socket opened by ListenAll.
  if (port == 0 && defaultListener_ != nullptr) port = defaultListener_->GetPort();
  PLAT_TRACE(4, "Using Iface: " + iface.AsString() + " to send to Dest: " + destination.AsString());
  if (plat::UdpSocket *s = GetSocket(MakeKey(iface.AsString(), port))) return s;
  // No socket on the routed interface: the default listener sends instead.
  if (defaultListener_ != nullptr) return defaultListener_;
  return GetSocket(std::string());
}

bool SIPUDPSocketList::SendDatagram(const void *data, std::size_t len, const plat::Address &destination,
                                    std::uint16_t port, const std::string &interfaceText, std::uint16_t localPort) {
  if (len == 0 || sockets_.empty()) return false;
  // Resolved before the key lookup, because keys never carry port 0.
  if (localPort == 0 && defaultListener_ != nullptr) localPort = defaultListener_->GetPort();
  plat::UdpSocket *socket = nullptr;
  // Matches only if the text is the same address text that Listen stored.
  if (!interfaceText.empty()) socket = GetSocket(MakeKey(interfaceText, localPort));
  if (socket == nullptr) socket = GetSocketForDestination(destination, localPort);

  // The port is compared first: the address test reads the interface table.
  const std::uint16_t own = socket != nullptr ? socket->GetPort() : localPort;
  // A datagram to our own port on a local address would come straight back to our listener.
  if (port == own && SIPTransport::IsLocalAddress(destination)) {
    PLAT_TRACE(1, "UDP Transport LOOP Detected!!!");
    return false;
  }
  if (socket != nullptr) return socket->WriteTo(data, len, destination, port);

  // With no socket chosen, every keyed socket sends a copy, and the send succeeds if any write
  // does.
  bool any = false;
  for (const auto &[key, s] : socketsByKey_)
    if (s->WriteTo(data, len, destination, port)) any = true;
  return any;
}

bool SIPUDPSocketList::Write(const std::string &text, const plat::Address &destination, std::uint16_t port,
                             const std::string &interfaceText, std::uint16_t localPort) {
  return SendDatagram(text.data(), text.size(), destination, port, interfaceText, localPort);
}

bool SIPUDPSocketList::WriteBytes(const std::vector<std::uint8_t> &bytes, const plat::Address &destination,
                                  std::uint16_t port, const std::string &interfaceText, std::uint16_t localPort) {
  return SendDatagram(bytes.data(), bytes.size(), destination, port, interfaceText, localPort);
}

bool SIPUDPSocketList::GetListenerAddress(const plat::Address &destination, plat::Address &address,
                                          std::uint16_t &port) {
  if (sockets_.empty()) return false;
  // A single socket is reported whatever the destination.
  if (sockets_.size() == 1) {
    plat::UdpSocket *s = defaultListener_ != nullptr ? defaultListener_ : sockets_.front().get();
    std::uint16_t localPort = 0;
    const bool ok = LocalOf(s, address, localPort);
    port = localPort;
    return ok;
  }
  plat::Address iface;
  if (destination.IsLoopback()) {
    iface = plat::Address::Loopback();
  } else {
    iface = SIPTransportManager::GetRouteInterfaceAddress(destination, false);
    // Unlike the send path, there is no fallback to the default interface here: a destination with
    // no usable route fails.
    if (!iface.IsValid() || iface.IsLoopback()) return false;
  }
  // Without a default listener the key ends in ":0", which Listen never stores, so the method
  // returns false.
  const std::uint16_t listenPort = defaultListener_ != nullptr ? defaultListener_->GetPort() : 0;
  plat::UdpSocket *s = GetSocket(MakeKey(iface.AsString(), listenPort));
  if (s == nullptr) s = defaultListener_;
  if (s == nullptr) return false;
  std::uint16_t localPort = 0;
  const bool ok = LocalOf(s, address, localPort);
  port = localPort;
  return ok;
}

bool SIPUDPSocketList::Close() {
  closed_ = true;
  // The sockets are closed but stay owned, so socketsByKey_ and defaultListener_ keep valid
  // pointers.
  for (const auto &s : sockets_) s->Close();
  return true;
}

bool SIPUDPSocketList::IsClosed() const { return closed_; }

std::uint16_t SIPUDPSocketList::FindFirstFreePort(std::uint16_t first, std::uint16_t last, std::uint16_t fallback) {
  // The counter is unsigned so that a last of 65535 ends the loop instead of wrapping. If first
  // exceeds last, or no port binds, the fallback is returned.
  for (unsigned p = first; p <= last; ++p) {
    plat::UdpSocket probe;
    if (probe.Listen(plat::Address(), std::uint16_t(p), false)) return std::uint16_t(p);
  }
  return fallback;
}

}  // namespace SIPTransports
