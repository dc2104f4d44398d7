#include "transport/SIPTransportManager.h"

#include "parser/SIPMessage.h"
#include "parser/SIPURI.h"
#include "parser/StartLine.h"
#include "parser/Via.h"
#include "platform/Dns.h"
#include "platform/Strings.h"
#include "platform/Trace.h"
#include "transport/NetworkTables.h"
#include "transport/PacketLog.h"
#include "transport/SIPSTUNClient.h"
#include "transport/SIPSrvRecord.h"
#include "transport/SIPUDPTransport.h"

#include <chrono>
#include <mutex>

namespace SIPTransports {

namespace {

std::mutex g_factoryMutex;
SIPTransportManager::STUNClientFactory g_stunFactory;

std::int32_t WriteErrorFor(std::int32_t kind) {
  switch (kind) {
    case SIPTransport::TCP: return SIPTransportEvent::TCPWriteError;
    case SIPTransport::TLS: return SIPTransportEvent::TLSWriteError;
    default: return SIPTransportEvent::UDPWriteError;
  }
}

}  // namespace

SIPTransportManager::SIPTransportManager(StackNotifier notifier) : notifier_(std::move(notifier)) {
  SIPTransport::InstallURIResolver();
}

SIPTransportManager::~SIPTransportManager() { Terminate(); }

std::unique_ptr<SIPTransport> SIPTransportManager::CreateTransport(std::int32_t kind) {
  if (kind == SIPTransport::UDP) return std::make_unique<SIPUDPTransport>(this);
  return nullptr;
}

SIPTransport *SIPTransportManager::GetTransport(std::int32_t kind) const {
  std::lock_guard<std::recursive_mutex> lock(transportsMutex_);
  if (kind < 0 || kind > 2) return nullptr;
  return transports_[std::size_t(kind)].get();
}

bool SIPTransportManager::Listen(std::int32_t kind, const std::string &interfaceText, std::uint16_t port,
                                 bool relisten) {
  std::lock_guard<std::recursive_mutex> lock(transportsMutex_);
  if (relisten) {
    SIPTransport *t = GetTransport(kind);
    return t != nullptr && t->Listen(interfaceText, port, true);
  }
  std::unique_ptr<SIPTransport> t = CreateTransport(kind);
  if (!t) return false;
  if (kind > 2 || transports_[std::size_t(kind)]) {
    t->Close();
    return false;
  }
  if (!t->Listen(interfaceText, port, false)) {
    // A transport without sockets or threads would accept every send and
    // write none: it is not kept, so sends are write errors and a later
    // Listen can try again.
    t->Close();
    return false;
  }
  transports_[std::size_t(kind)] = std::move(t);
  return true;
}

bool SIPTransportManager::ListenOn(std::int32_t kind, const plat::Address &address, std::uint16_t port,
                                   bool relisten) {
  return Listen(kind, address.IsAny() ? std::string("*") : address.AsString(), port, relisten);
}

std::int32_t SIPTransportManager::IsUDPListening() const {
  std::lock_guard<std::recursive_mutex> lock(transportsMutex_);
  const SIPTransport *t = transports_[SIPTransport::UDP].get();
  return t != nullptr ? t->GetListenResult() : 0;
}

std::int32_t SIPTransportManager::GetTransportType(const SIPParser::SIPMessage &source) {
  SIPParser::SIPMessage message(source);
  std::string transport;
  if (message.IsRequest()) {
    SIPParser::RequestLine line;
    if (message.GetRequestLine(line)) line.GetRequestURI().GetParameter("transport", transport);
  } else {
    SIPParser::Via via;
    if (message.GetViaAt(0, via)) transport = via.GetTransport();
  }
  if (plat::EqualNoCase(transport, "udp")) return 0;
  if (plat::EqualNoCase(transport, "tcp")) return 1;
  if (plat::EqualNoCase(transport, "tls")) return 2;
  return 3;
}

std::int32_t SIPTransportManager::GetTransportType(const SIPTransportEvent &event) {
  return event.GetMessage() != nullptr ? GetTransportType(*event.GetMessage()) : 3;
}

bool SIPTransportManager::EnqueueWrite(std::unique_ptr<SIPTransportEvent> event) {
  if (!event || event->GetMessage() == nullptr) return false;
  switch (event->GetType()) {
    case SIPTransportEvent::Send:
    case SIPTransportEvent::UDPSend:
    case SIPTransportEvent::TCPSend:
    case SIPTransportEvent::TLSSend:
      break;
    default:
      return false;
  }
  // The targets, from what is known at once; a name not known yet is looked
  // up on a resolver thread, so no thread that sends ever waits for a name
  // server.
  auto record = std::make_shared<SIPSrvRecord>();
  bool known = true;
  {
    plat::DnsCacheOnly cacheOnly;
    record->ResolveMessage(*event->GetMessage());
    known = !cacheOnly.Missed();
  }
  if (known) return Route(std::move(event), *record);

  std::shared_ptr<SIPResolver> resolver;
  {
    std::lock_guard<std::recursive_mutex> lock(transportsMutex_);
    resolver = resolver_;
  }
  auto message = std::make_shared<const SIPParser::SIPMessage>(*event->GetMessage());
  std::shared_ptr<SIPTransportEvent> pending(event.release());
  const bool submitted = resolver->Submit([message, record] { record->ResolveMessage(*message); },
                                          [this, pending, record] {
                                            Route(std::make_unique<SIPTransportEvent>(
                                                      pending->GetType(), pending->ReleaseMessage(),
                                                      pending->GetExtra()),
                                                  *record);
                                          });
  if (submitted) return true;
  if (pending->GetMessage() == nullptr || pending->GetMessage()->IsKeepAlive()) return false;
  PLAT_TRACE(2, "No resolver to look up where the message goes");
  PostTransportEvent(std::make_unique<SIPTransportEvent>(SIPTransportEvent::UDPWriteError, pending->ReleaseMessage()));
  return false;
}

bool SIPTransportManager::Route(std::unique_ptr<SIPTransportEvent> event, const SIPSrvRecord &record) {
  if (!event || event->GetMessage() == nullptr) return false;
  SIPParser::SIPMessage &message = *event->GetMessage();
  const std::int32_t selector = event->GetType();

  std::int32_t kind = SIPTransport::UDP;
  if (selector == SIPTransportEvent::TCPSend) {
    kind = SIPTransport::TCP;
  } else if (selector == SIPTransportEvent::TLSSend) {
    kind = SIPTransport::TLS;
  } else if (selector == SIPTransportEvent::Send && !message.IsKeepAlive()) {
    const std::int32_t type = GetTransportType(message);
    if (type == 1 && record.GetCount("TCP") > 0)
      kind = SIPTransport::TCP;
    else if (type == 2 && record.GetCount("TLS") > 0)
      kind = SIPTransport::TLS;
  }
  plat::Address target;
  std::uint16_t targetPort = 0;
  if (kind == SIPTransport::UDP) {
    if (const SIPSrvRecord::HostRecord *r = record.GetRecord(0, "UDP")) {
      target = r->address;
      targetPort = r->port;
    }
  }

  // Held while the message is queued, so Terminate cannot delete the transport under it.
  std::unique_lock<std::recursive_mutex> lock(transportsMutex_);
  SIPTransport *transport = GetTransport(kind);
  if (transport == nullptr) {
    lock.unlock();
    if (message.IsKeepAlive()) return false;
    PLAT_TRACE(2, "No transport of kind " + std::to_string(kind) + " to write the message");
    PostTransportEvent(std::make_unique<SIPTransportEvent>(WriteErrorFor(kind), event->ReleaseMessage()));
    return false;
  }
  if (kind == SIPTransport::UDP) {
    // Resolved once, before it was queued: the writer sends to this target
    // (or reports that there is none) without a look-up of its own.
    transport->EnqueueWrite(message, target, targetPort);
    return true;
  }
  transport->EnqueueWrite(message);
  return true;
}

std::shared_ptr<SIPResolver> SIPTransportManager::GetResolver() const {
  std::lock_guard<std::recursive_mutex> lock(transportsMutex_);
  return resolver_;
}

void SIPTransportManager::PostTransportEvent(std::unique_ptr<SIPTransportEvent> event) {
  if (notifier_) notifier_(*this, std::move(event));
}

void SIPTransportManager::SetSTUNClientFactory(STUNClientFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_stunFactory = std::move(factory);
}

int SIPTransportManager::SetSTUNServer(const std::string &server, std::uint16_t base, std::uint16_t max,
                                       std::uint16_t pairBase, std::uint16_t pairMax) {
  // What the previous server taught is forgotten with it: a server that finds
  // no NAT, or no server at all, leaves the host's own addresses in use.
  stunClient_.reset();
  externalAddress_ = plat::Address();
  if (server.empty()) return kNatUnknown;
  STUNClientFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    factory = g_stunFactory;
  }
  if (factory)
    stunClient_ = factory(server, base, max, pairBase, pairMax);
  else
    stunClient_ = std::make_unique<NAT::SIPSTUNClient>(server, base, max, pairBase, pairMax);
  if (!stunClient_) return kNatUnknown;
  // One test per server: the name comes from the type found, since asking
  // the client for its name would test again when the type is still unknown.
  const int type = stunClient_->GetNatType(false);
  const std::string typeName = NAT::SIPSTUNClient::GetNatTypeString(type);
  if (type == kNatBlocked || type == kNatOpen) {
    stunClient_.reset();
  } else {
    plat::Address external;
    if (stunClient_->GetExternalAddress(external, std::chrono::milliseconds(1000))) externalAddress_ = external;
  }
  NotifyReadPacketLog("STUN server \"" + server + "\" replies " + typeName + ", external IP " +
                      externalAddress_.load().AsString() + "\r\n");
  return type;
}

plat::NatMethod *SIPTransportManager::GetNatMethod(const plat::Address &remote) {
  if (remote.IsValid() && SIPTransport::IsLocalAddress(remote)) return nullptr;
  return stunClient_.get();
}

bool SIPTransportManager::TranslateAddress(plat::Address &local, const plat::Address &remote) {
  const plat::Address external = externalAddress_;
  if (!external.IsValid() || external.IsLoopback()) return false;
  if (!SIPTransport::IsLocalAddress(local) || SIPTransport::IsLocalAddress(remote)) return false;
  local = external;
  return true;
}

bool SIPTransportManager::GetListenerAddress(std::int32_t kind, const plat::Address &destination,
                                             plat::Address &address, std::uint16_t &port) {
  bool result = false;
  {
    std::lock_guard<std::recursive_mutex> lock(transportsMutex_);
    SIPTransport *udp = transports_[SIPTransport::UDP].get();
    if (kind == SIPTransport::UDP && udp != nullptr) result = udp->GetListenerAddress(destination, address, port);
  }
  TranslateAddress(address, destination);
  return result;
}

bool SIPTransportManager::Terminate() {
  // Every call closes what the table holds: a user agent initialised again
  // after a terminate listens anew, and that transport must not outlive the
  // stack it reports to.
  // Taken out of the table first: a send from now on finds no transport and
  // reports a write error. Closing waits for the transport threads, whose
  // events may send again, so it runs without the table's lock.
  std::array<std::unique_ptr<SIPTransport>, 3> closing;
  std::shared_ptr<SIPResolver> resolver = std::make_shared<SIPResolver>();
  {
    std::lock_guard<std::recursive_mutex> lock(transportsMutex_);
    closing.swap(transports_);
    resolver.swap(resolver_);
  }
  // Look-ups still under way are dropped: nothing they would send has a
  // transport any more.
  resolver->Close();
  for (auto &t : closing) {
    if (t) {
      t->Close();
      t.reset();
    }
  }
  stunClient_.reset();
  return true;
}

plat::Address SIPTransportManager::GetDefaultInterfaceAddress() { return DefaultInterface(0); }

plat::Address SIPTransportManager::GetRouteInterfaceAddress(const plat::Address &destination, bool allowLoopback) {
  return RouteInterface(destination, allowLoopback, 0);
}

plat::Address SIPTransportManager::DefaultInterface(int depth) {
  plat::Address gateway;
  if (!ReadGatewayAddress(gateway)) {
    PLAT_TRACE(1, "Unable to retrieve gateway address");
    return plat::Address();
  }
  return RouteInterface(gateway, false, depth + 1);
}

plat::Address SIPTransportManager::RouteInterface(const plat::Address &destination, bool allowLoopback, int depth) {
  if (destination.IsLoopback()) return destination;

  std::vector<plat::InterfaceEntry> interfaces;
  if (!ReadInterfaceTable(interfaces)) {
    PLAT_TRACE(1, "Unable to retrieve interface table");
    return plat::Address();
  }
  std::vector<plat::RouteEntry> routes;
  if (!ReadRouteTable(routes)) {
    PLAT_TRACE(1, "Unable to retrieve route table");
    const bool wantPrivate = destination.IsRFC1918();
    for (const auto &i : interfaces) {
      if (i.address.IsLoopback()) continue;
      if (i.address.IsRFC1918() == wantPrivate) return i.address;
    }
    return plat::Address();
  }

  plat::Address candidate = plat::Address::Loopback();
  for (const auto &r : routes) {
    if (r.netMask.IsAny()) continue;
    if (r.destination.IsLoopback() && !allowLoopback) continue;
    if (!(r.destination == destination || (destination & r.netMask) == r.network)) continue;
    candidate = r.destination;
    if (candidate.IsAny()) {
      for (const auto &i : interfaces)
        if (i.name == r.interface) candidate = i.address;
    }
    if (!candidate.IsLoopback() || allowLoopback) return candidate;
  }
  if (candidate.IsLoopback() && !allowLoopback) {
    // The default interface is the route toward the gateway; when even that
    // ends on loopback, there is no answer rather than an endless round.
    if (depth > 0) return plat::Address();
    return DefaultInterface(depth);
  }
  return candidate;
}

}  // namespace SIPTransports
