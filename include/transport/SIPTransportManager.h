// The stack's single entry to the network: one transport per kind, the
// listeners, the routing of every outgoing message, the events passed on to
// the stack, the STUN client with the public address it learned, and the
// choice of local interfaces from the route and interface tables.
#pragma once

#include "platform/NatMethod.h"
#include "platform/Socket.h"
#include "tools/Logger.h"
#include "transport/SIPResolver.h"
#include "transport/SIPTransport.h"
#include "transport/SIPTransportEvent.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace SIPTransports {

class SIPSrvRecord;

class SIPTransportManager : public Tools::Logger {
 public:
  // Receives every transport event; the callee owns the event.
  using StackNotifier = std::function<void(SIPTransportManager &, std::unique_ptr<SIPTransportEvent>)>;
  // Builds the STUN client for a server text and the single and paired port
  // ranges in place of the built-in NAT::SIPSTUNClient (an empty one restores it).
  using STUNClientFactory = std::function<std::unique_ptr<plat::NatMethod>(
      const std::string &server, std::uint16_t base, std::uint16_t max, std::uint16_t pairBase,
      std::uint16_t pairMax)>;

  // NAT types the manager acts on.
  static constexpr int kNatUnknown = 0;
  static constexpr int kNatOpen = 1;
  static constexpr int kNatBlocked = 7;

  explicit SIPTransportManager(StackNotifier notifier);
  virtual ~SIPTransportManager();
  SIPTransportManager(const SIPTransportManager &) = delete;
  SIPTransportManager &operator=(const SIPTransportManager &) = delete;

  // Kind 0 (UDP) gives a new UDP transport; every other kind null.
  virtual std::unique_ptr<SIPTransport> CreateTransport(std::int32_t kind);

  // A first listen that fails keeps no transport of that kind.
  bool Listen(std::int32_t kind, const std::string &interfaceText, std::uint16_t port, bool relisten);
  bool ListenOn(std::int32_t kind, const plat::Address &address, std::uint16_t port, bool relisten);
  std::int32_t IsUDPListening() const;

  // Routes one outgoing event to a transport; the event is always consumed.
  // A message for a transport that does not exist is reported to the stack as
  // a write error of that kind, and the result is false. A message whose
  // target is a name not known yet waits for it on a resolver thread; the
  // calling thread never waits for a name server.
  bool EnqueueWrite(std::unique_ptr<SIPTransportEvent> event);
  // The threads that look names up for the stack; sessions whose next step
  // needs a look-up hand it over here. A new one replaces it at Terminate.
  std::shared_ptr<SIPResolver> GetResolver() const;
  void PostTransportEvent(std::unique_ptr<SIPTransportEvent> event);
  // 0 udp, 1 tcp, 2 tls, 3 anything else: the request URI's "transport"
  // parameter, or a response's top Via transport.
  static std::int32_t GetTransportType(const SIPTransportEvent &event);
  static std::int32_t GetTransportType(const SIPParser::SIPMessage &message);

  // Sets (or with an empty text, drops) the STUN server; the NAT type found,
  // tested once. The external address learnt from an earlier server is
  // dropped first.
  int SetSTUNServer(const std::string &server, std::uint16_t base, std::uint16_t max, std::uint16_t pairBase,
                    std::uint16_t pairMax);
  static void SetSTUNClientFactory(STUNClientFactory factory);
  plat::NatMethod *GetNatMethod(const plat::Address &remote);
  bool TranslateAddress(plat::Address &local, const plat::Address &remote);
  bool GetListenerAddress(std::int32_t kind, const plat::Address &destination, plat::Address &address,
                          std::uint16_t &port);
  plat::Address GetExternalAddress() const { return externalAddress_; }

  // Closes and deletes the transports (their queued messages are written
  // first) and drops the STUN client. Every call closes the transports
  // opened since the previous one; always true.
  bool Terminate();

  SIPTransport *GetTransport(std::int32_t kind) const;

  static plat::Address GetDefaultInterfaceAddress();
  static plat::Address GetRouteInterfaceAddress(const plat::Address &destination, bool allowLoopback);

 private:
  // The transport the message goes on, with the first UDP target of the
  // record; the event is consumed.
  bool Route(std::unique_ptr<SIPTransportEvent> event, const SIPSrvRecord &record);
  static plat::Address DefaultInterface(int depth);
  static plat::Address RouteInterface(const plat::Address &destination, bool allowLoopback, int depth);

  std::unique_ptr<plat::NatMethod> stunClient_;
  std::atomic<plat::Address> externalAddress_{plat::Address()};  // read by the sending threads
  mutable std::recursive_mutex transportsMutex_;  // guards the table, not the transports' work
  std::array<std::unique_ptr<SIPTransport>, 3> transports_;
  std::shared_ptr<SIPResolver> resolver_ = std::make_shared<SIPResolver>();  // under transportsMutex_
  StackNotifier notifier_;
};

}  // namespace SIPTransports
