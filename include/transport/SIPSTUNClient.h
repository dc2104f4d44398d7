// The STUN client (classic RFC 3489 procedure): finds the kind of NAT between
// this host and the Internet and the public address and port a local socket
// is mapped to, and opens sockets and RTP socket pairs that report their
// mapping as their local address.
#pragma once

#include "platform/NatMethod.h"
#include "platform/Socket.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace NAT {

// A UDP socket that knows its public mapping: both forms of GetLocalAddress
// (and GetPort) answer the mapping once it is set.
class SIPSTUNUDPSocket : public plat::UdpSocket {
 public:
  SIPSTUNUDPSocket() = default;

  bool GetLocalAddress(plat::Address &addr, std::uint16_t &port) const override;
  bool GetLocalAddress(plat::Address &addr) const override;
  std::uint16_t GetPort() const override;

  void SetExternalAddress(const plat::Address &addr) { externalAddress_ = addr; }
  const plat::Address &GetExternalAddress() const { return externalAddress_; }
  // The public port; 0 keeps the bound port (a symmetric NAT maps each
  // destination to its own port, so no single mapped port is right).
  void SetExternalPort(std::uint16_t port) { externalPort_ = port; }
  // The port the socket is really bound to.
  std::uint16_t GetBoundPort() const { return UdpSocket::GetPort(); }

 private:
  plat::Address externalAddress_;
  std::uint16_t externalPort_ = 0;
};

// One RFC 3489 message in network byte order: type, attribute length,
// 16-byte transaction id, attributes (type, length, value).
class SIPSTUNMessage {
 public:
  enum MessageType : std::uint16_t { BindingRequest = 0x0001, BindingResponse = 0x0101, BindingError = 0x0111 };
  enum AttributeType : std::uint16_t { MappedAddress = 1, ChangeRequest = 3, ChangedAddress = 5 };
  enum ChangeFlags : std::uint32_t { ChangePort = 0x02, ChangeIP = 0x04 };
  static constexpr std::size_t HeaderSize = 20;
  using TransactionId = std::array<std::uint8_t, 16>;

  // An empty (invalid) message.
  SIPSTUNMessage() = default;
  // A header of that type with the given id, or with 16 unpredictable bytes.
  explicit SIPSTUNMessage(std::uint16_t type);
  SIPSTUNMessage(std::uint16_t type, const TransactionId &id);
  // A received datagram, taken as it is (check IsValid).
  SIPSTUNMessage(const std::uint8_t *data, std::size_t length);

  // The header is whole, the attributes lie inside the datagram and their
  // lengths, each with its 4-byte header, add up exactly to the length field.
  bool IsValid() const;
  std::uint16_t GetType() const;
  TransactionId GetTransactionId() const;

  // Adds an attribute, or replaces the value of the first one of that type
  // when its length is the same.
  void SetAttribute(std::uint16_t type, const std::vector<std::uint8_t> &value);
  void SetChangeRequest(bool changeIP, bool changePort);
  // The value of the first attribute of that type; false when there is none
  // (or the message is not valid).
  bool FindAttribute(std::uint16_t type, std::vector<std::uint8_t> &value) const;
  // A MAPPED-ADDRESS or CHANGED-ADDRESS value: an IPv4 address and port;
  // false when absent, too short or of another family.
  bool GetAddress(std::uint16_t type, plat::Address &address, std::uint16_t &port) const;
  // Writes an address attribute (for answers).
  void SetAddress(std::uint16_t type, const plat::Address &address, std::uint16_t port);

  const std::vector<std::uint8_t> &GetBytes() const { return bytes_; }

  // 16 bytes from the system's random source.
  static TransactionId RandomTransactionId();

 private:
  std::vector<std::uint8_t> bytes_;
};

class SIPSTUNClient : public plat::NatMethod {
 public:
  enum NatTypes {
    UnknownNat,
    OpenNat,
    ConeNat,
    RestrictedNat,
    PortRestrictedNat,
    SymmetricNat,
    SymmetricFirewall,
    BlockedNat,
    PartialBlockedNat,
    NumNatTypes
  };
  static constexpr std::uint16_t DefaultPort = 3478;

  SIPSTUNClient(const std::string &server, std::uint16_t portBase, std::uint16_t portMax, std::uint16_t pairBase,
                std::uint16_t pairMax);
  ~SIPSTUNClient() override;

  // "host" or "host:port" (a number, or a service name looked up for udp).
  bool SetServer(const std::string &server);
  bool GetServer(plat::Address &address, std::uint16_t &port) const;
  // A base of 0 means any port; an odd pair base is raised by one.
  virtual void SetPortRanges(std::uint16_t portBase, std::uint16_t portMax, std::uint16_t pairBase,
                             std::uint16_t pairMax);

  // How long each poll waits for an answer, and how often it asks.
  void SetTimeout(std::chrono::milliseconds timeout) { replyTimeout_ = timeout; }
  std::chrono::milliseconds GetTimeout() const { return replyTimeout_; }
  void SetRetries(unsigned retries) { pollRetries_ = retries == 0 ? 1 : retries; }
  unsigned GetRetries() const { return pollRetries_; }

  int GetNatType(bool force) override;
  std::string GetNatTypeName(bool force) override;
  static std::string GetNatTypeString(int type);

  bool GetExternalAddress(plat::Address &external, std::chrono::milliseconds maxAge) override;
  bool CreateSocket(std::unique_ptr<plat::UdpSocket> &socket, const plat::Address &iface,
                    std::uint16_t port) override;
  bool CreateSocketPair(std::unique_ptr<plat::UdpSocket> &first, std::unique_ptr<plat::UdpSocket> &second) override;
  bool IsAvailable() override;
  std::string GetMethodName() const { return std::string(); }

 private:
  struct PortRange {
    std::mutex mutex;
    unsigned base = 0;
    unsigned max = 0;
    unsigned current = 0;
  };

  // Opens a socket from a range on the interface (unset: every interface).
  bool OpenSocket(SIPSTUNUDPSocket &socket, PortRange &range, const plat::Address &iface = plat::Address());
  // Opens a socket on the interface and port (port 0: from the single range).
  bool OpenSocket(SIPSTUNUDPSocket &socket, const plat::Address &iface, std::uint16_t port);
  void PrepareSocket(SIPSTUNUDPSocket &socket);
  // Writes the request to the socket's send address and waits for the
  // answer; writeFailed tells whether the last write failed.
  bool Poll(SIPSTUNUDPSocket &socket, const SIPSTUNMessage &request, SIPSTUNMessage &response,
            bool *writeFailed = nullptr);
  // Test I on a fresh socket; false with the traces of a silent or unhelpful server.
  bool MapSocket(SIPSTUNUDPSocket &socket, plat::Address &mapped, std::uint16_t &mappedPort);
  bool IsValidRange(PortRange &range);
  // Whether the NAT type (given back) lets sockets be made from the range.
  bool CanCreate(PortRange &range, const char *what, int &type);
  std::string ServerText() const;
  int RunNatTest();

  plat::Address serverAddress_;
  std::uint16_t serverPort_ = DefaultPort;
  std::chrono::milliseconds replyTimeout_{1000};
  unsigned pollRetries_ = 5;
  unsigned numSocketsForPairing_ = 4;

  std::mutex testMutex_;  // one NAT test at a time
  std::atomic<int> natType_{UnknownNat};

  mutable std::mutex externalMutex_;
  plat::Address cachedExternalAddress_;
  std::chrono::steady_clock::time_point timeAddressObtained_;

  PortRange singlePorts_;
  PortRange pairedPorts_;
};

}  // namespace NAT
