// A scripted STUN server on loopback for tests: it answers binding requests
// on a primary address (127.0.0.1), from another port of it when asked to
// change the port, and from a secondary address (127.0.0.2) when asked to
// change the address or when addressed there. What it maps and which tests
// it answers are set by the test; it can also send hostile datagrams.
#pragma once

#include "platform/Socket.h"
#include "transport/SIPSTUNClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

// An even port from which count ports are free right now, leaving headroom
// above them (for a scripted NAT that moves ports up); 0 when none was found.
inline std::uint16_t FreeEvenPortRange(unsigned count, unsigned headroom = 0) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    plat::UdpSocket probe;
    if (!probe.Listen(plat::Address(), 0)) return 0;
    const unsigned base = probe.GetPort() & ~1u;
    probe.Close();
    if (base < 1024 || base + count + headroom > 65535) continue;
    bool free = true;
    for (unsigned p = base; p < base + count && free; ++p) {
      plat::UdpSocket s;
      free = s.Listen(plat::Address(), std::uint16_t(p));
    }
    if (free) return std::uint16_t(base);
  }
  return 0;
}

class StunResponder {
 public:
  struct Script {
    // The mapped address; unset answers the requester's own address.
    plat::Address mappedAddress;
    // Added to the requester's port in the mapping (toward the primary address).
    int portOffset = 0;
    // When set, maps the requester's port in place of the offset.
    std::function<std::uint16_t(std::uint16_t)> mapPort;
    // Added once more toward the secondary address (a symmetric NAT).
    int secondaryOffset = 0;
    bool answerChangeAddress = true;  // test II
    bool answerChangePort = true;     // test III
    bool answerSecondary = true;      // test I toward the secondary address
    bool silent = false;
    bool withMapped = true;           // a MAPPED-ADDRESS in the answers
    bool withChanged = true;          // a CHANGED-ADDRESS in the answers
    // Datagrams sent before the answer (hostile ones); built from the request.
    std::function<std::vector<std::vector<std::uint8_t>>(const NAT::SIPSTUNMessage &request)> extra;
    bool answer = true;  // the real answer after the extra datagrams
  };

  StunResponder() {
    ok_ = primary_.Listen(plat::Address(127, 0, 0, 1), 0) && changedPort_.Listen(plat::Address(127, 0, 0, 1), 0) &&
          secondary_.Listen(plat::Address(127, 0, 0, 2), 0);
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~StunResponder() {
    primary_.Close();
    changedPort_.Close();
    secondary_.Close();
    if (thread_.joinable()) thread_.join();
  }

  bool IsOpen() const { return ok_; }
  std::uint16_t GetPort() const { return primary_.GetPort(); }
  std::string GetServer() const { return "127.0.0.1:" + std::to_string(GetPort()); }
  void SetScript(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
  }
  unsigned GetRequests() const { return requests_; }
  // Binding requests that asked for a change of address (test II).
  unsigned GetChangeAddressRequests() const { return changeAddressRequests_; }

 private:
  void Run() {
    std::vector<plat::UdpSocket *> sockets{&primary_, &secondary_};
    std::vector<plat::UdpSocket *> ready;
    std::uint8_t buffer[2048];
    while (plat::UdpSocket::Select(sockets, ready, -1)) {
      for (plat::UdpSocket *s : ready) {
        std::size_t received = 0;
        plat::Address from;
        std::uint16_t fromPort = 0;
        if (!s->ReadFrom(buffer, sizeof buffer, received, from, fromPort) || received > sizeof buffer) continue;
        ++requests_;
        NAT::SIPSTUNMessage request(buffer, received);
        if (!request.IsValid() || request.GetType() != NAT::SIPSTUNMessage::BindingRequest) continue;
        Answer(s == &secondary_, request, from, fromPort);
      }
    }
  }

  void Answer(bool toSecondary, const NAT::SIPSTUNMessage &request, const plat::Address &from,
              std::uint16_t fromPort) {
    Script script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      script = script_;
    }
    std::vector<std::uint8_t> change;
    std::uint8_t flags = 0;
    if (request.FindAttribute(NAT::SIPSTUNMessage::ChangeRequest, change) && change.size() == 4) flags = change[3];
    const bool changeIP = (flags & NAT::SIPSTUNMessage::ChangeIP) != 0;
    const bool changePort = (flags & NAT::SIPSTUNMessage::ChangePort) != 0;
    if (changeIP) ++changeAddressRequests_;
    if (script.silent) return;
    plat::UdpSocket *out = toSecondary ? &secondary_ : &primary_;
    if (changeIP) {
      if (!script.answerChangeAddress) return;
      out = &secondary_;
    } else if (changePort) {
      if (!script.answerChangePort) return;
      out = &changedPort_;
    } else if (toSecondary && !script.answerSecondary) {
      return;
    }
    if (script.extra)
      for (const auto &d : script.extra(request)) out->WriteTo(d.data(), d.size(), from, fromPort);
    if (!script.answer) return;
    NAT::SIPSTUNMessage response(NAT::SIPSTUNMessage::BindingResponse, request.GetTransactionId());
    const plat::Address mapped = script.mappedAddress.IsValid() ? script.mappedAddress : from;
    const int port = (script.mapPort ? script.mapPort(fromPort) : fromPort + script.portOffset) +
                     (toSecondary ? script.secondaryOffset : 0);
    if (script.withMapped) response.SetAddress(NAT::SIPSTUNMessage::MappedAddress, mapped, std::uint16_t(port));
    if (script.withChanged)
      response.SetAddress(NAT::SIPSTUNMessage::ChangedAddress, plat::Address(127, 0, 0, 2), secondary_.GetPort());
    out->WriteTo(response.GetBytes().data(), response.GetBytes().size(), from, fromPort);
  }

  plat::UdpSocket primary_;
  plat::UdpSocket changedPort_;
  plat::UdpSocket secondary_;
  bool ok_ = false;
  std::mutex mutex_;
  Script script_;
  std::atomic<unsigned> requests_{0};
  std::atomic<unsigned> changeAddressRequests_{0};
  std::thread thread_;
};

}  // namespace testsupport
