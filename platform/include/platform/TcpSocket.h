// TCP over IPv4: a listening socket and the connected sockets it accepts.
//
// Either kind may be closed from any thread: a thread blocked in Accept, Read
// or Write on it wakes at once with a failure, and the descriptor is released
// only when no other thread is using it, so its number is never reused under
// a thread that is still waiting on it. Every wait takes a time limit.
#pragma once

#include "platform/ClosableDescriptor.h"
#include "platform/Socket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace plat {

// A connected TCP socket.
class TcpSocket {
 public:
  TcpSocket() = default;
  TcpSocket(const TcpSocket &) = delete;
  TcpSocket &operator=(const TcpSocket &) = delete;

  bool IsOpen() const { return fd_.IsOpen(); }
  // Closes the socket and wakes every thread blocked on it. Safe from any thread, repeatable.
  void Close() { fd_.Close(); }

  // Reads what has arrived, at most size bytes, waiting up to timeoutMs for
  // the first byte (negative: no limit). True with received > 0 for data and
  // with received == 0 at the end of the stream; false on time-out
  // (ETIMEDOUT), on an error, or when the socket is or becomes closed.
  bool Read(void *buf, std::size_t size, std::size_t &received, int timeoutMs);
  // Reads only what is there already, never waiting; the same results, with
  // false and EAGAIN when nothing is waiting.
  bool ReadAvailable(void *buf, std::size_t size, std::size_t &received);
  // Writes all of data within timeoutMs altogether (negative: no limit).
  bool Write(const void *data, std::size_t len, int timeoutMs);
  // Sends the end of the stream after what was written; reading goes on.
  bool ShutdownWrite();

  // Integer socket options (level SOL_SOCKET and friends).
  bool SetOption(int level, int option, int value);
  // SO_LINGER: on close, wait up to seconds for unsent data to be delivered.
  bool SetLinger(bool on, int seconds);

  bool GetPeerAddress(Address &addr, std::uint16_t &port) const;

  int GetErrorNumber() const { return fd_.GetErrorNumber(); }
  std::string GetErrorText() const { return fd_.GetErrorText(); }

 private:
  friend class TcpListener;
  mutable ClosableDescriptor fd_;
};

// A listening TCP socket on one address and port.
class TcpListener {
 public:
  // The port to listen on (0: the kernel's choice) and the address to bind
  // (unset: every interface).
  explicit TcpListener(std::uint16_t port = 0, const Address &bind = Address());
  virtual ~TcpListener() = default;
  TcpListener(const TcpListener &) = delete;
  TcpListener &operator=(const TcpListener &) = delete;

  // Binds and listens. Without reuse, SO_REUSEADDR is left off.
  bool Listen(int backlog, bool reuseAddress);
  bool IsOpen() const { return fd_.IsOpen(); }
  // Closes the listener; a thread blocked in Accept returns at once. Safe from any thread.
  void Close() { fd_.Close(); }

  // The port given, or once listening the port bound.
  std::uint16_t GetPort() const;
  Address GetBindAddress() const { return bind_; }

  // Waits for the next connection, without limit. Null on failure; then the
  // error number tells why (EBADF once the listener is closed).
  virtual std::unique_ptr<TcpSocket> Accept();

  int GetErrorNumber() const { return fd_.GetErrorNumber(); }
  std::string GetErrorText() const { return fd_.GetErrorText(); }

 protected:
  void SetError(int err) const { fd_.SetError(err); }

 private:
  mutable ClosableDescriptor fd_;
  Address bind_;
  mutable std::mutex mutex_;
  std::uint16_t port_ = 0;
};

}  // namespace plat
