// The base of the transports: a write queue served by a writer thread, a
// reader thread that reads and parses one datagram at a time, and the events
// both report to the transport manager.
#pragma once

#include "parser/SIPMessage.h"
#include "parser/SIPURI.h"
#include "platform/Socket.h"
#include "tools/Logger.h"
#include "platform/Thread.h"
#include "tools/HandOffQueue.h"
#include "transport/PacketLog.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace SIPTransports {

class SIPTransportManager;

class SIPTransport : public Tools::Logger {
 public:
  enum Kind : std::int32_t { UDP = 0, TCP = 1, TLS = 2 };

  SIPTransport(SIPTransportManager *manager, std::int32_t transportType);
  virtual ~SIPTransport();
  SIPTransport(const SIPTransport &) = delete;
  SIPTransport &operator=(const SIPTransport &) = delete;

  // Opens the listener(s); the first success without the re-listen flag starts the threads.
  virtual bool Listen(const std::string &interfaceText, std::uint16_t port, bool relisten) = 0;
  virtual bool GetListenerAddress(const plat::Address &destination, plat::Address &address, std::uint16_t &port) = 0;
  // Writes every message queued so far, then stops both threads.
  virtual void Close();
  // One datagram read and parsed into message; false when nothing usable was read.
  virtual bool Read(SIPParser::SIPMessage &message, plat::Address &source, std::uint16_t &sourcePort,
                    plat::Address &local, std::uint16_t &localPort, std::size_t &length) = 0;
  // Writes the message to the destination (unset: resolved from the message).
  virtual bool Write(SIPParser::SIPMessage &message, const plat::Address &destination, std::uint16_t port,
                     const std::string &interfaceText) = 0;

  // Queues a copy of the message for the writer thread. With a target that
  // was already resolved, the writer sends there without resolving the message
  // again; an unset target then means there is none and the write fails.
  void EnqueueWrite(const SIPParser::SIPMessage &message);
  void EnqueueWrite(const SIPParser::SIPMessage &message, const plat::Address &target, std::uint16_t port);

  // One step of the reader and of the writer thread; false ends the thread.
  bool ProcessRead();
  bool ProcessWrite();

  std::int32_t GetListenResult() const { return listenResult_; }
  std::int32_t GetTransportType() const { return transportType_; }
  const std::string &GetInterfaceText() const { return interfaceText_; }
  std::uint16_t GetListenPort() const { return listenPort_; }
  SIPTransportManager *GetManager() const { return manager_; }
  bool IsClosing() const { return closing_; }
  // True once reads can no longer succeed, so the reader thread ends.
  virtual bool IsReadClosed() const { return closing_; }

  // Raises a socket's integer option to at least size.
  static void SetMinBufferSize(plat::UdpSocket &socket, int option, int size);
  // The packet log of the front end.
  static void SetReadPacketLogNotifier(PacketLogNotifier notifier) { SetReadPacketLog(std::move(notifier)); }
  static void SetWritePacketLogNotifier(PacketLogNotifier notifier) { SetWritePacketLog(std::move(notifier)); }
  // "localhost", a loopback address, one of this host's addresses or a name that resolves to one.
  static bool IsLocalAddress(const plat::Address &address);
  static bool IsLocalAddress(const std::string &host);
  static bool IsPrivateAddress(const plat::Address &address) { return address.IsRFC1918(); }
  static plat::Address GetDefaultInterfaceAddress();

  // One address and port for a URI or a message: the first UDP target, else the first TCP target.
  static bool ResolveURI(const SIPParser::SIPURI &uri, plat::Address &address, std::uint16_t &port);
  static bool ResolveMessageTarget(const SIPParser::SIPMessage &message, plat::Address &address, std::uint16_t &port);
  // Makes SIP URIs resolve their host through ResolveURI (IP literals,
  // address look-ups and SRV records). The transport manager does it when built.
  static void InstallURIResolver();
  // Whether two URIs resolve to the same address and port; with the flag a missing port counts as 5060.
  static bool IsSameTarget(const SIPParser::SIPURI &a, const SIPParser::SIPURI &b, bool defaultPort);

 protected:
  // Starts the reader and writer threads (they must not run yet).
  void StartThreads();
  // Waits for the writer to send what is queued and end.
  void StopWriter();
  void StopReader();
  void SetClosing() { closing_ = true; }

  std::int32_t listenResult_ = 0;
  std::string interfaceText_;
  std::uint16_t listenPort_ = 0;

 private:
  struct Entry {
    std::unique_ptr<SIPParser::SIPMessage> message;
    bool resolved = false;
    plat::Address target;
    std::uint16_t port = 0;
  };
  class ReadThread;
  class WriteThread;

  void Enqueue(Entry entry);
  bool DequeueWrite(Entry &entry);

  SIPTransportManager *manager_;
  std::int32_t transportType_;
  // The writer sleeps only while nothing is queued, and is woken only then.
  Tools::HandOffQueue<Entry> writeQueue_;
  std::unique_ptr<ReadThread> readThread_;
  std::unique_ptr<WriteThread> writeThread_;
  std::atomic<bool> closing_{false};
};

}  // namespace SIPTransports
