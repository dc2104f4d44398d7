// A small multi-threaded HTTP server on one TCP port. One thread at a time
// waits for the next connection; a thread that gets one starts its successor
// and then serves that connection on its own. Connections are capped: at the
// cap a new one is answered 503 at once and closed, and every connection is
// read within the time limits of its HTTPLimits, so idle or slow clients
// cannot hold threads for long.
#pragma once

#include "engine/HTTPConnection.h"
#include "engine/HTTPSpace.h"
#include "engine/RouteTable.h"
#include "platform/Sync.h"
#include "platform/TcpSocket.h"
#include "platform/Thread.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <sys/socket.h>
#include <string>

namespace Tools {

class HTTPServerThread;

// A derived server whose connections use its own parts closes the server in
// its own destructor, before those parts go.
class HTTPServer : public RouteTable {
 public:
  // As many waiting connections as the system allows: a burst of clients is
  // taken in and answered (or refused with 503) at once instead of being
  // left to retry their connection for seconds.
  static constexpr int kListenBacklog = SOMAXCONN;
  static constexpr std::size_t kDefaultMaxConnections = 32;
  // Threads are started only with a stack size above this.
  static constexpr int kMinimumThreadStack = 1000;

  HTTPServer();
  ~HTTPServer() override;

  // A concrete server fills its URL space and listens.
  virtual bool Open() = 0;

  // Listens on port (0: the kernel's choice) of the listen address; true at
  // once when a listener is already open on that port.
  bool Listen(std::uint16_t port, bool reuseAddress, int stackSize);
  // Listens on the socket given, closing the previous listener first; with a
  // stack size above kMinimumThreadStack the first server thread starts.
  bool Listen(std::unique_ptr<plat::TcpListener> listener, bool reuseAddress, int stackSize);

  // The next connection; null once the listener is closed. A failed accept
  // is traced and retried after a pause that grows while failures go on.
  std::shared_ptr<plat::TcpSocket> Accept();
  // Serves the connection until the client goes away; true.
  bool ServeConnection(const std::shared_ptr<plat::TcpSocket> &socket);
  // Closes the listener and every connection, and waits for every server thread to end.
  void Close();

  // The address the next Listen binds (127.0.0.1 unless set otherwise).
  void SetListenAddress(const plat::Address &address);
  plat::Address GetListenAddress() const;
  // The port listened on, or 0 without a listener.
  std::uint16_t GetPort() const;
  bool IsListening() const;
  // Why the last Listen failed.
  std::string GetErrorText() const;

  void SetMaxConnections(std::size_t count);
  void SetLimits(const HTTPLimits &limits);
  HTTPLimits GetLimits() const;
  // Threads alive (the waiting one included) and connections being served.
  std::size_t GetThreadCount() const;
  std::size_t GetConnectionCount() const;

  HTTPSpace &GetSpace() { return space_; }

 protected:
  virtual std::unique_ptr<HTTPConnection> OpenChannel(const std::shared_ptr<plat::TcpSocket> &socket);
  virtual std::unique_ptr<HTTPConnection> CreateServer();

 private:
  friend class HTTPServerThread;
  enum class Admission { Serve, Refuse, Closing };

  void AddThread(HTTPServerThread *thread);
  void RemoveThread(HTTPServerThread *thread);
  // Records the connection as the thread's, unless the server is closing or full.
  Admission Admit(HTTPServerThread *thread, const std::shared_ptr<plat::TcpSocket> &socket);
  void Release(HTTPServerThread *thread);
  // Answers 503 and closes, without waiting on the client.
  void RefuseConnection(const std::shared_ptr<plat::TcpSocket> &socket);

  HTTPSpace space_;
  mutable plat::Mutex mutex_;
  std::condition_variable_any closing_;
  std::unique_ptr<plat::TcpListener> listener_;
  std::list<HTTPServerThread *> threads_;
  bool isClosing_ = false;
  plat::Address listenAddress_ = plat::Address::Loopback();
  std::size_t maxConnections_ = kDefaultMaxConnections;
  std::size_t connections_ = 0;
  HTTPLimits limits_;
  std::string errorText_;
};

// One connection's thread: accepts, starts its successor, serves, ends, and
// deletes itself.
class HTTPServerThread : public plat::Thread {
 public:
  // Starts a thread for the server; false when the system could not start one.
  static bool Spawn(int stackSize, HTTPServer &server);
  ~HTTPServerThread() override;

 protected:
  void Main() override;

 private:
  friend class HTTPServer;
  HTTPServerThread(int stackSize, HTTPServer &server);

  int stackSize_;
  HTTPServer &server_;
  std::shared_ptr<plat::TcpSocket> connection_;  // guarded by the server's lock
};

}  // namespace Tools
