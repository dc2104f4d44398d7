/*
 * Accepts TCP connections and serves each one on its own HTTPServerThread, with one thread at a
 * time waiting in Accept. A thread that gets a socket is admitted against maxConnections_, spawns
 * a successor to take over accepting, serves the connection, releases its count and ends; if the
 * spawn fails, it goes back to accepting itself. Over the limit, the waiting thread answers 503
 * itself and keeps waiting. Close wakes the backoff, closes the listener and the live sockets,
 * then waits until every thread has left threads_.
 */
#include "engine/HTTPServer.h"

#include "platform/Trace.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace Tools {

namespace {

// Pauses after failed accepts (out of descriptors, out of memory): the first,
// doubling up to the last while the failures go on.
constexpr std::chrono::milliseconds kFirstAcceptPause{10};
// The pauses run 10, 20, 40, ..., 640 ms, then stay at 1000 ms.
constexpr std::chrono::milliseconds kLastAcceptPause{1000};
// Connections close lingering this long to deliver what is still unsent.
constexpr int kLingerSeconds = 5;
// A refused connection gets its 503 within this time or not at all.
constexpr int kRefusalWriteMs = 100;
// Refusal reads at most 64 KiB before answering.
constexpr std::size_t kRefusalDrainBytes = 64 * 1024;
// Close checks for remaining threads every millisecond.
constexpr std::chrono::milliseconds kCloseStep{1};

}  // namespace

HTTPServer::HTTPServer() = default;

HTTPServer::~HTTPServer() { Close(); }

void HTTPServer::SetListenAddress(const plat::Address &address) {
  plat::Lock lock(mutex_);
  listenAddress_ = address;
}

plat::Address HTTPServer::GetListenAddress() const {
  plat::Lock lock(mutex_);
  return listenAddress_;
}

std::string HTTPServer::GetErrorText() const {
  plat::Lock lock(mutex_);
  return errorText_;
}

std::uint16_t HTTPServer::GetPort() const {
  plat::Lock lock(mutex_);
  return listener_ ? listener_->GetPort() : 0;
}

bool HTTPServer::IsListening() const {
  plat::Lock lock(mutex_);
  return listener_ && listener_->IsOpen();
}

void HTTPServer::SetMaxConnections(std::size_t count) {
  plat::Lock lock(mutex_);
  // A count of 0 becomes 1.
  maxConnections_ = std::max<std::size_t>(count, 1);
}

void HTTPServer::SetLimits(const HTTPLimits &limits) {
  plat::Lock lock(mutex_);
  limits_ = limits;
}

HTTPLimits HTTPServer::GetLimits() const {
  plat::Lock lock(mutex_);
  return limits_;
}

std::size_t HTTPServer::GetThreadCount() const {
  plat::Lock lock(mutex_);
  return threads_.size();
}

std::size_t HTTPServer::GetConnectionCount() const {
  plat::Lock lock(mutex_);
  return connections_;
}

// Already listening on this port returns true without reopening. The lock is dropped before the
// other overload, which calls Close.
bool HTTPServer::Listen(std::uint16_t port, bool reuseAddress, int stackSize) {
  {
    plat::Lock lock(mutex_);
    if (listener_ && listener_->IsOpen() && listener_->GetPort() == port) return true;
  }
  return Listen(std::make_unique<plat::TcpListener>(port, GetListenAddress()), reuseAddress, stackSize);
}

// Any previous listener is closed first, and its threads are waited for. With stackSize at or
// below kMinimumThreadStack, no serving thread is started here. A failed thread start is traced,
// and the call still returns true.
bool HTTPServer::Listen(std::unique_ptr<plat::TcpListener> listener, bool reuseAddress, int stackSize) {
  Close();
  PLAT_ASSERT(listener != nullptr, "HTTP server given no listening socket");
  plat::Lock lock(mutex_);
  if (!listener || !listener->Listen(kListenBacklog, reuseAddress)) {
    errorText_ = listener ? listener->GetErrorText() : "no socket";
    return false;
  }
  listener_ = std::move(listener);
  if (stackSize > kMinimumThreadStack && !HTTPServerThread::Spawn(stackSize, *this))
    PLAT_TRACE(1, "HTTP server thread could not be started");
  return true;
}

// The pointer is used outside the lock so that Close can close the listener and end a blocked
// Accept. Returns null once the listener is closed or the server is closing.
std::shared_ptr<plat::TcpSocket> HTTPServer::Accept() {
  plat::TcpListener *listener;
  {
    plat::Lock lock(mutex_);
    listener = listener_.get();
  }
  if (!listener) return nullptr;
  auto pause = kFirstAcceptPause;
  for (;;) {
    if (auto socket = listener->Accept()) return socket;
    if (!listener->IsOpen()) return nullptr;
    PLAT_TRACE(1, "Accept failed for HTTP: " + listener->GetErrorText());
    // The cause (no descriptor left, say) usually outlasts a retry at once:
    // wait, but no longer than until the server closes.
    std::unique_lock<plat::Mutex> lock(mutex_);
    // The predicate makes the wait return true at once when Close sets isClosing_.
    if (closing_.wait_for(lock, pause, [this] { return isClosing_; })) return nullptr;
    pause = std::min(pause * 2, kLastAcceptPause);
  }
}

// Returns true on every path.
bool HTTPServer::ServeConnection(const std::shared_ptr<plat::TcpSocket> &socket) {
  if (!socket || !socket->IsOpen()) return true;
  std::unique_ptr<HTTPConnection> channel = OpenChannel(socket);
  if (!channel) {
    PLAT_TRACE(1, "HTTP server creation/open failed.");
    return true;
  }
  while (channel->ProcessCommand()) {
  }
  return true;
}

std::unique_ptr<HTTPConnection> HTTPServer::OpenChannel(const std::shared_ptr<plat::TcpSocket> &socket) {
  // Closing waits up to 5 s for unsent data.
  socket->SetLinger(true, kLingerSeconds);
  std::unique_ptr<HTTPConnection> channel = CreateServer();
  if (!channel || !channel->Open(socket)) return nullptr;
  return channel;
}

std::unique_ptr<HTTPConnection> HTTPServer::CreateServer() {
  return std::make_unique<HTTPConnection>(space_, GetLimits());
}

void HTTPServer::Close() {
  std::unique_lock<plat::Mutex> lock(mutex_);
  // A server that is not listening has nothing to close.
  if (!listener_) return;
  isClosing_ = true;
  closing_.notify_all();
  listener_->Close();
  // Closing each admitted socket ends the connection its thread is serving.
  for (HTTPServerThread *thread : threads_) {
    if (thread->connection_) thread->connection_->Close();
  }
  // Ending threads take the lock to leave the list.
  while (!threads_.empty()) {
    lock.unlock();
    plat::Thread::Sleep(kCloseStep);
    lock.lock();
  }
  listener_.reset();
  // Reset so that a later Listen can serve again.
  isClosing_ = false;
}

void HTTPServer::AddThread(HTTPServerThread *thread) {
  plat::Lock lock(mutex_);
  threads_.push_back(thread);
}

void HTTPServer::RemoveThread(HTTPServerThread *thread) {
  plat::Lock lock(mutex_);
  threads_.remove(thread);
}

// The socket is recorded on the thread so that Close can close it.
HTTPServer::Admission HTTPServer::Admit(HTTPServerThread *thread, const std::shared_ptr<plat::TcpSocket> &socket) {
  plat::Lock lock(mutex_);
  if (isClosing_) return Admission::Closing;
  if (connections_ >= maxConnections_) return Admission::Refuse;
  thread->connection_ = socket;
  ++connections_;
  return Admission::Serve;
}

void HTTPServer::Release(HTTPServerThread *thread) {
  plat::Lock lock(mutex_);
  // The guard makes the count drop only once per admitted connection.
  if (!thread->connection_) return;
  thread->connection_.reset();
  --connections_;
}

void HTTPServer::RefuseConnection(const std::shared_ptr<plat::TcpSocket> &socket) {
  plat::Address peer;
  std::uint16_t peerPort = 0;
  socket->GetPeerAddress(peer, peerPort);
  PLAT_TRACE(2, "HTTP connections at their limit, refusing " + peer.AsString() + ":" + std::to_string(peerPort));
  // Whatever the client sent already is read away, so that closing sends a
  // plain end of stream rather than a reset over the answer.
  char chunk[4096];
  std::size_t got = 0, drained = 0;
  while (drained < kRefusalDrainBytes && socket->ReadAvailable(chunk, sizeof chunk, got) && got > 0) drained += got;
  const std::string text = FormatHTTPResponse(HTTPResponse::Error(HTTPStatus::ServiceUnavailable), false, true);
  // The socket is shut down and closed whether or not the write succeeded.
  socket->Write(text.data(), text.size(), kRefusalWriteMs);
  socket->ShutdownWrite();
  socket->Close();
}

// ---------------------------------------------------------------- HTTPServerThread

namespace {

std::string ThreadName(const void *self) {
  char buf[40];
  // The thread's address in hex, as in "HTTP Service:7f12ab30". Forty bytes hold the 13-character
  // prefix plus 16 hex digits.
  std::snprintf(buf, sizeof buf, "HTTP Service:%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(self)));
  return buf;
}

}  // namespace

HTTPServerThread::HTTPServerThread(int stackSize, HTTPServer &server)
    : plat::Thread(ThreadName(this), std::size_t(stackSize)), stackSize_(stackSize), server_(server) {
  // Registered before it starts, so Close waits for it even before Main runs.
  server_.AddThread(this);
}

HTTPServerThread::~HTTPServerThread() { server_.RemoveThread(this); }

bool HTTPServerThread::Spawn(int stackSize, HTTPServer &server) {
  auto *thread = new HTTPServerThread(stackSize, server);
  // If the start fails, the thread is deleted here and its destructor takes it off the list.
  if (thread->Start()) return true;  // it deletes itself when it ends
  delete thread;
  return false;
}

void HTTPServerThread::Main() {
  // Set first, so that every return from Main ends with the thread deleting itself.
  SetAutoDelete();
  for (;;) {
    std::shared_ptr<plat::TcpSocket> socket = server_.Accept();
    if (!socket) return;
    switch (server_.Admit(this, socket)) {
      case HTTPServer::Admission::Closing:
        socket->Close();
        return;
      case HTTPServer::Admission::Refuse:
        // This thread stays the one waiting for connections.
        server_.RefuseConnection(socket);
        continue;
      case HTTPServer::Admission::Serve:
        break;
    }
    // Spawned before serving, so that accepting goes on during a long connection.
    const bool succeeded = Spawn(stackSize_, server_);
    if (!succeeded) PLAT_TRACE(1, "HTTP server thread could not be started");
    server_.ServeConnection(socket);
    server_.Release(this);
    // Without a successor this thread goes back to waiting itself.
    if (succeeded) return;
  }
}

}  // namespace Tools
