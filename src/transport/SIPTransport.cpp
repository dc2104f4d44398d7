/*
 * Base of the SIP transports: it owns a write queue drained by a writer thread and a reader
 * thread, each repeating one step that calls the derived Read or Write. EnqueueWrite copies a
 * message onto the queue. ProcessWrite takes it, writes it and reports the outcome to the manager,
 * while ProcessRead reports each message read. Close drains and stops the writer before stopping
 * the reader. Static helpers decide whether an address is local and resolve URIs and messages
 * through SIPSrvRecord, taking the first UDP target, else the first TCP one.
 */
#include "transport/SIPTransport.h"

#include "parser/ProtocolDefaults.h"
#include "parser/SIPMessage.h"
#include "platform/Trace.h"
#include "transport/NetworkTables.h"
#include "transport/SIPSrvRecord.h"
#include "transport/SIPTransportEvent.h"
#include "transport/SIPTransportManager.h"

#include "platform/Dns.h"
#include "platform/Strings.h"

#include <chrono>
#include <optional>
#include <sys/socket.h>

namespace SIPTransports {

namespace {

constexpr std::size_t kThreadStackSize = 100000;
// How long Stop and StopWriter wait for a thread before asserting or moving on.
constexpr std::chrono::milliseconds kThreadStopLimit{5000};

}  // namespace

// The reader and writer threads: each repeats one step of its transport until
// stopped or until the step says there is nothing more to do. The final
// classes below start the thread in their own constructor and join it in
// their own destructor, so the running thread never sees a half-built or
// half-destroyed object.
class TransportStepThread : public plat::Thread {
 public:
  using Step = bool (SIPTransport::*)();

 protected:
  TransportStepThread(SIPTransport &transport, Step step, const char *name, const char *failure)
      : plat::Thread(name, kThreadStackSize, HighestPriority), transport_(transport), step_(step), failure_(failure) {}

  // The assert only reports the overrun; the unbounded wait after it still keeps the destructor
  // from returning while the thread runs.
  void Stop() {
    stop_ = true;
    if (!WaitForTermination(kThreadStopLimit)) PLAT_ASSERT(false, failure_);
    WaitForTermination();
  }

  // stop_ is checked before each step, so a step in progress finishes first; a step returning
  // false ends the thread even when no stop was asked.
  void Main() override {
    while (!stop_)
      if (!(transport_.*step_)()) break;
  }

 private:
  SIPTransport &transport_;
  Step step_;
  const char *failure_;
  // Atomic because Stop sets it from another thread while Main reads it.
  std::atomic<bool> stop_{false};
};

class SIPTransport::ReadThread final : public TransportStepThread {
 public:
  explicit ReadThread(SIPTransport &t)
      : TransportStepThread(t, &SIPTransport::ProcessRead, "Transport( READ )", "Transport Reader Thread failed to terminate!") {
    Start();
  }
  ~ReadThread() override { Stop(); }
};

class SIPTransport::WriteThread final : public TransportStepThread {
 public:
  explicit WriteThread(SIPTransport &t)
      : TransportStepThread(t, &SIPTransport::ProcessWrite, "Transport( WRITE )",
                            "Transport Writer Thread failed to terminate!") {
    Start();
  }
  ~WriteThread() override { Stop(); }
};

SIPTransport::SIPTransport(SIPTransportManager *manager, std::int32_t transportType)
    : manager_(manager), transportType_(transportType) {}

SIPTransport::~SIPTransport() {
  // A derived transport closes itself first; this only makes sure no thread
  // outlives the object.
  SIPTransport::Close();
}

// Creates only the threads that are missing, so calling it again never starts a second reader or
// writer.
void SIPTransport::StartThreads() {
  if (!readThread_) readThread_ = std::make_unique<ReadThread>(*this);
  if (!writeThread_) writeThread_ = std::make_unique<WriteThread>(*this);
}

void SIPTransport::StopWriter() {
  closing_ = true;
  // Once the queue is drained the writer dequeues nothing and ends by
  // itself. Only then is it told to stop, so nothing queued before the
  // close is left behind.
  writeQueue_.Stop();
  // Waits only up to the limit; reset then runs the WriteThread destructor, whose Stop sets stop_
  // and waits again, asserting if the writer is still running.
  if (writeThread_) writeThread_->WaitForTermination(kThreadStopLimit);
  writeThread_.reset();
}

void SIPTransport::StopReader() {
  closing_ = true;
  // The ReadThread destructor stops and joins the reader, which ends at its next check of stop_ or
  // when ProcessRead returns false.
  readThread_.reset();
}

void SIPTransport::Close() {
  StopWriter();
  StopReader();
}

// The message is copied, so the caller keeps its own. The entry is not marked resolved, so Write
// gets the entry's default target and port.
void SIPTransport::EnqueueWrite(const SIPParser::SIPMessage &message) {
  Entry e;
  e.message = std::make_unique<SIPParser::SIPMessage>(message);
  Enqueue(std::move(e));
}

void SIPTransport::EnqueueWrite(const SIPParser::SIPMessage &message, const plat::Address &target,
                                std::uint16_t port) {
  Entry e;
  e.message = std::make_unique<SIPParser::SIPMessage>(message);
  // A resolved entry whose target is invalid is reported as a write error without Write being
  // called.
  e.resolved = true;
  e.target = target;
  e.port = port;
  Enqueue(std::move(e));
}

void SIPTransport::Enqueue(Entry e) { writeQueue_.Push(std::move(e)); }

bool SIPTransport::DequeueWrite(Entry &entry) {
  // Nothing is taken once the queue is stopped and empty; ProcessWrite then returns false and the
  // writer ends.
  std::optional<Entry> next = writeQueue_.Take();
  if (!next) return false;
  entry = std::move(*next);
  return true;
}

bool SIPTransport::ProcessRead() {
  auto message = std::make_unique<SIPParser::SIPMessage>();
  plat::Address source, local;
  std::uint16_t sourcePort = 0, localPort = 0;
  std::size_t length = 0;
  const bool ok = Read(*message, source, sourcePort, local, localPort, length);
  // Only a failed read on closed sockets ends the reader; other failures, and messages under 20
  // bytes, are dropped while reading goes on.
  if (!ok && IsReadClosed()) return false;  // the sockets are closed: the reader ends
  if (!ok || length < 20) return true;
  {
    // The interface fields are set under the global message lock, since SIPMessage objects share
    // it.
    std::lock_guard messageLock(SIPParser::SIPMessage::GetMessageLock());
    message->SetInterfaceAddress(local.AsString());
    message->SetInterfacePort(localPort);
  }
  if (manager_ != nullptr)
    manager_->PostTransportEvent(
        std::make_unique<SIPTransportEvent>(SIPTransportEvent::UDPReceived, std::move(message)));
  return true;
}

bool SIPTransport::ProcessWrite() {
  Entry entry;
  if (!DequeueWrite(entry)) return false;
  const bool keepAlive = entry.message->IsKeepAlive();
  // Unresolved entries always reach Write; only a resolved entry with an invalid target fails
  // here.
  const bool ok = entry.resolved && !entry.target.IsValid()
                      ? false
                      : Write(*entry.message, entry.target, entry.port, std::string());
  // Keep-alives are written silently: neither success nor failure is posted.
  if (keepAlive) return true;
  if (manager_ != nullptr)
    manager_->PostTransportEvent(std::make_unique<SIPTransportEvent>(
        ok ? SIPTransportEvent::UDPWritten : SIPTransportEvent::UDPWriteError, std::move(entry.message)));
  return true;
}

void SIPTransport::SetMinBufferSize(plat::UdpSocket &socket, int option, int size) {
  int value = 0;
  // Only raises the buffer: if the current value reads as 65536 and size is 32768, nothing
  // changes. A failed set is only traced.
  if (socket.GetOption(SOL_SOCKET, option, value) && value >= size) return;
  if (!socket.SetOption(SOL_SOCKET, option, size))
    PLAT_TRACE(1, "SIPTransport\tSetMinBufferSize(" + std::to_string(option) + ") failed: " + socket.GetErrorText());
}

bool SIPTransport::IsLocalAddress(const plat::Address &address) {
  if (address.IsLoopback()) return true;
  if (!address.IsValid()) return false;
  std::vector<plat::InterfaceEntry> table;
  // If the interface table cannot be read, any non-loopback address counts as not local.
  if (!ReadInterfaceTable(table)) return false;
  for (const auto &e : table)
    if (e.address == address) return true;
  return false;
}

bool SIPTransport::IsLocalAddress(const std::string &host) {
  if (host.empty()) return false;
  if (plat::EqualNoCase(host, "localhost")) return true;
  plat::Address a;
  // Tried as a literal address first, then looked up as a name; a name that resolves nowhere is
  // not local.
  if (!plat::Address::Parse(host, a) && !plat::GetHostAddress(host, a)) return false;
  return IsLocalAddress(a);
}

plat::Address SIPTransport::GetDefaultInterfaceAddress() { return SIPTransportManager::GetDefaultInterfaceAddress(); }

namespace {

// The first UDP target, else the first TCP target.
bool FirstTarget(const SIPSrvRecord &record, plat::Address &address, std::uint16_t &port) {
  const SIPSrvRecord::HostRecord *r = record.GetRecord(0, "UDP");
  if (r == nullptr) r = record.GetRecord(0, "TCP");
  if (r == nullptr) {
    // With no target, port is set to 0 and address is left as it was.
    port = 0;
    return false;
  }
  address = r->address;
  port = r->port;
  return true;
}

}  // namespace

bool SIPTransport::ResolveURI(const SIPParser::SIPURI &uri, plat::Address &address, std::uint16_t &port) {
  // Builds a fresh record on each call, so every call may query the resolver again.
  return FirstTarget(SIPSrvRecord(uri), address, port);
}

bool SIPTransport::ResolveMessageTarget(const SIPParser::SIPMessage &message, plat::Address &address,
                                        std::uint16_t &port) {
  return FirstTarget(SIPSrvRecord(message), address, port);
}

void SIPTransport::InstallURIResolver() {
  static std::once_flag once;
  // Installed once per process however many times it is called. The resolver returns the first
  // target's address text, drops the port, and gives an empty string when nothing resolves.
  std::call_once(once, [] {
    SIPParser::SIPURI::SetHostResolver([](const SIPParser::SIPURI &uri) {
      plat::Address address;
      std::uint16_t port = 0;
      return ResolveURI(uri, address, port) ? address.AsString() : std::string();
    });
  });
}

bool SIPTransport::IsSameTarget(const SIPParser::SIPURI &a, const SIPParser::SIPURI &b, bool defaultPort) {
  plat::Address addrA, addrB;
  std::uint16_t portA = 0, portB = 0;
  if (!ResolveURI(a, addrA, portA) || !ResolveURI(b, addrB, portB)) return false;
  // With defaultPort, a port of 0 counts as DefaultPort, so targets at 5060 and 0 compare equal
  // when DefaultPort is 5060.
  if (defaultPort) {
    if (portA == 0) portA = SIPParser::DefaultPort;
    if (portB == 0) portB = SIPParser::DefaultPort;
  }
  return addrA == addrB && portA == portB;
}

}  // namespace SIPTransports
