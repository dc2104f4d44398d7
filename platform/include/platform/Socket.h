// IPv4 addresses and UDP sockets.
//
// A UdpSocket may be closed from any thread: a thread blocked in Select or
// ReadFrom on it wakes at once with a failure. The descriptor itself is
// released only when no other thread is using it, so a closed socket's number
// is never reused under a thread that is still waiting on it.
#pragma once

#include "platform/ClosableDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// One IPv4 address, 0.0.0.0 (unset) by default.
class Address {
 public:
  Address() = default;
  // From four dotted parts, a.b.c.d.
  Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) noexcept;
  // From dotted text; anything that is not a dotted IPv4 literal gives the unset address.
  explicit Address(std::string_view text) noexcept;

  // From an address in network byte order (as in struct in_addr).
  static Address FromNetwork(std::uint32_t net) noexcept;
  // True and the address when text is a dotted IPv4 literal.
  static bool Parse(std::string_view text, Address &out) noexcept;
  static Address Loopback() noexcept { return Address(127, 0, 0, 1); }

  std::uint32_t Network() const noexcept { return net_; }   // network byte order
  std::uint32_t Host() const noexcept;                      // host byte order
  std::uint8_t Byte(int i) const noexcept;                  // 0 is the first dotted part

  // Set: neither 0.0.0.0 nor 255.255.255.255.
  bool IsValid() const noexcept;
  bool IsAny() const noexcept { return net_ == 0; }
  bool IsLoopback() const noexcept;   // 127.0.0.0/8
  bool IsRFC1918() const noexcept;    // 10/8, 172.16/12, 192.168/16

  std::string AsString() const;
  Address operator&(const Address &mask) const noexcept { return FromNetwork(net_ & mask.net_); }
  bool operator==(const Address &o) const noexcept { return net_ == o.net_; }
  bool operator!=(const Address &o) const noexcept { return net_ != o.net_; }

 private:
  std::uint32_t net_ = 0;
};

std::ostream &operator<<(std::ostream &os, const Address &a);

// A UDP socket over IPv4.
class UdpSocket {
 public:
  UdpSocket();
  virtual ~UdpSocket();
  UdpSocket(const UdpSocket &) = delete;
  UdpSocket &operator=(const UdpSocket &) = delete;

  // Creates the socket and binds it to the address (unset: every interface)
  // and port (0: any). Without reuse, a port that another socket holds fails.
  bool Listen(const Address &bind, std::uint16_t port, bool reuseAddress = false);
  bool IsOpen() const;
  // Closes the socket and wakes every thread blocked on it. Safe from any thread, repeatable.
  void Close();

  // The bound address and port; virtual so a socket that learned its public
  // mapping can report that instead.
  virtual bool GetLocalAddress(Address &addr, std::uint16_t &port) const;
  virtual bool GetLocalAddress(Address &addr) const;
  virtual std::uint16_t GetPort() const;

  // Integer socket options (level SOL_SOCKET and friends).
  bool GetOption(int level, int option, int &value);
  bool SetOption(int level, int option, int value);

  // Read time-out for ReadFrom; negative waits without limit (the default).
  void SetReadTimeout(int milliseconds) { readTimeoutMs_ = milliseconds; }

  // Where WriteTo-less writes go.
  void SetSendAddress(const Address &addr, std::uint16_t port);
  void GetSendAddress(Address &addr, std::uint16_t &port) const;
  bool Write(const void *data, std::size_t len);

  // Sends one datagram.
  bool WriteTo(const void *data, std::size_t len, const Address &addr, std::uint16_t port);

  // Reads one datagram. `received` is its real length, which may exceed `size`
  // when the datagram was larger than the buffer (then only `size` bytes were
  // stored and the result is still true: callers compare the two).
  bool ReadFrom(void *buf, std::size_t size, std::size_t &received, Address &addr, std::uint16_t &port);
  // Reads one datagram already queued, as ReadFrom does, without waiting:
  // false at once when none is (which is not an error), on an error, or when
  // the socket is closed.
  bool ReadQueued(void *buf, std::size_t size, std::size_t &received, Address &addr, std::uint16_t &port);

  // Waits until one of the sockets is readable; `ready` receives the readable
  // ones in the order given. Negative time-out waits without limit. False on
  // time-out, on an error, or when any of the sockets is or becomes closed.
  static bool Select(const std::vector<UdpSocket *> &sockets, std::vector<UdpSocket *> &ready,
                     int timeoutMs = -1);

  // The last error of this socket, as errno and as text.
  int GetErrorNumber() const;
  std::string GetErrorText() const;

 private:
  friend class UdpSocketSet;

  mutable ClosableDescriptor fd_;
  mutable std::mutex mutex_;
  std::uint16_t port_ = 0;
  Address local_;
  Address sendAddr_;
  std::uint16_t sendPort_ = 0;
  int readTimeoutMs_ = -1;
};

// The descriptors of a few sockets, kept by the one thread that reads them
// (an RTP session keeps its data and control sockets so): each wait is one
// poll and each datagram one read, and neither takes a lock. Holding a
// socket counts as using it, so a Close from another thread wakes the wait
// and the descriptors stay valid until the holder lets them go.
class UdpSocketSet {
 public:
  static constexpr std::size_t MaxSockets = 2;
  enum class WaitResult { Ready, TimedOut, Closed, Failed };

  UdpSocketSet() = default;
  ~UdpSocketSet() { Release(); }
  UdpSocketSet(const UdpSocketSet &) = delete;
  UdpSocketSet &operator=(const UdpSocketSet &) = delete;

  // Holds the sockets (at most MaxSockets); false, holding none, when one of
  // them is closed.
  bool Hold(std::initializer_list<UdpSocket *> sockets);
  bool IsHeld() const { return count_ != 0; }
  // Lets the sockets go; a socket closed meanwhile releases its descriptors.
  void Release();

  // Waits until a held socket is readable (negative time-out: without
  // limit); readable[i] then tells whether the i-th is. Closed when one of
  // the sockets is or becomes closed; Failed on an error of poll.
  WaitResult Wait(bool (&readable)[MaxSockets], int timeoutMs = -1);
  // Reads one datagram from the i-th socket without waiting, as
  // UdpSocket::ReadFrom does; nothing there is a failure (EAGAIN).
  bool ReadFrom(std::size_t i, void *buf, std::size_t size, std::size_t &received, Address &addr,
                std::uint16_t &port);

 private:
  UdpSocket *sockets_[MaxSockets] = {};
  int fds_[MaxSockets * 2] = {};  // each socket's descriptor, then its wake descriptor
  std::size_t count_ = 0;
};

}  // namespace plat
