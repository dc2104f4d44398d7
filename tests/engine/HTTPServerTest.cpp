/*
 * Tests an HTTP server by subclassing it as TestServer, which has one /echo resource, and driving
 * it over loopback sockets with the httptest helpers and, in one test, curl. The tests check that
 * each connection gets its own thread while one more thread waits to accept the next, that Close
 * ends every connection and thread without waiting on clients, and that malformed or over-limit
 * requests get a complete refusal while the server keeps serving. Timeouts, the connection cap and
 * the backoff after failed accepts are checked too. ScriptedListener is handed to Listen in place
 * of the real listener, so a test can make accepts fail or hold an accepted socket and so reach
 * error paths and races on demand. Each test owns its server, and the destructor closes it.
 */
#include "engine/HTTPServer.h"

#include "HttpTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sys/resource.h>
#include <thread>

using namespace std::chrono_literals;
using httptest::Connect;
using httptest::Received;
using httptest::SendAll;
using httptest::StatusOf;
using httptest::WaitFor;

namespace {

// The answer body joins method, path and body with spaces, so a test can tell which request an
// answer belongs to by searching for text such as "POST /echo ping".
class EchoResource : public Tools::HTTPResource {
 public:
  void OnRequest(const Tools::HTTPRequest &request, Tools::HTTPResponse &response) override {
    response.contentType = "text/plain";
    response.body = request.method + " " + request.path + " " + request.body;
  }
};

// The constructor registers the echo resource before any Open. The destructor calls Close, so a
// test that leaves early through a failed ASSERT still stops the server's threads.
class TestServer : public Tools::HTTPServer {
 public:
  // The stack size goes to Listen unchanged. The 1000 case below shows that a size of 1000 or less
  // listens but starts no thread.
  explicit TestServer(int stackSize = 65536) : stackSize_(stackSize) { GetSpace().AddResource("/echo", echo_); }
  ~TestServer() override { Close(); }

  // Port 0 lets the system pick a free port, which tests read back with GetPort and check is not
  // 0.
  bool Open() override { return Listen(0, false, stackSize_); }
  // Opens with other time limits.
  bool Open(int idleTimeoutMs, int requestTimeoutMs) {
    // Starting from GetLimits keeps every other limit at its present value and changes only the
    // two timeouts.
    Tools::HTTPLimits limits = GetLimits();
    limits.idleTimeoutMs = idleTimeoutMs;
    limits.requestTimeoutMs = requestTimeoutMs;
    SetLimits(limits);
    return Open();
  }

 private:
  EchoResource echo_;
  int stackSize_;
};

// Content-Length is the body's byte count, so EchoRequest("ping") sends "Content-Length: 4". With
// close the server ends the connection after one answer. Without it the socket stays open for more
// requests.
std::string EchoRequest(const std::string &body, bool close = true) {
  return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n" + body;
}

// The server still answers a plain request.
void ExpectServing(std::uint16_t port) {
  // Used after refusals, timeouts and cap hits to show that the server still answers a fresh
  // connection.
  const Received r = httptest::Exchange(port, EchoRequest("ping"));
  EXPECT_EQ(StatusOf(r.data), 200) << r.data;
  EXPECT_NE(r.data.find("POST /echo ping"), std::string::npos) << r.data;
}

TEST(HTTPServer, ServesEachConnectionOnItsOwnThreadWhileOneWaits) {
  TestServer server;
  ASSERT_TRUE(server.Open());
  EXPECT_EQ(server.GetListenAddress(), plat::Address::Loopback());
  const std::uint16_t port = server.GetPort();
  ASSERT_NE(port, 0);

  // Three connections held open at once, so three serving threads exist at the same time.
  int clients[3];
  for (int &c : clients) ASSERT_GE(c = Connect(port), 0);
  // Three connections being served and one thread waiting for the next.
  EXPECT_TRUE(WaitFor([&] { return server.GetConnectionCount() == 3 && server.GetThreadCount() == 4; }))
      << server.GetConnectionCount() << " " << server.GetThreadCount();

  // Each is served, several requests on one connection, in any order.
  for (int round = 0; round < 2; ++round) {
    // Serving in reverse order, with bodies such as "c2r0", shows that no connection has to wait
    // for another to finish.
    for (int i = 2; i >= 0; --i) {
      const std::string body = "c" + std::to_string(i) + "r" + std::to_string(round);
      ASSERT_TRUE(SendAll(clients[i], EchoRequest(body, false)));
      const std::string answer = httptest::ReadResponse(clients[i], 10s);
      EXPECT_EQ(StatusOf(answer), 200);
      EXPECT_NE(answer.find("POST /echo " + body), std::string::npos) << answer;
    }
  }
  for (int c : clients) ::close(c);
  // Once every client has closed, only the thread waiting to accept is left.
  EXPECT_TRUE(WaitFor([&] { return server.GetConnectionCount() == 0 && server.GetThreadCount() == 1; }));
}

TEST(HTTPServer, StackSizeOfAThousandOrLessListensButStartsNoThread) {
  TestServer server(1000);
  ASSERT_TRUE(server.Open());
  EXPECT_TRUE(server.IsListening());
  EXPECT_EQ(server.GetThreadCount(), 0u);
  // The kernel takes the connection into the backlog; no thread exists to accept it.
  const int fd = Connect(server.GetPort());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, EchoRequest("x")));
  // The request was sent, yet nothing accepted it, so there is still no thread and no connection.
  EXPECT_EQ(server.GetThreadCount(), 0u);
  EXPECT_EQ(server.GetConnectionCount(), 0u);
  ::close(fd);
  server.Close();
  EXPECT_FALSE(server.IsListening());
}

TEST(HTTPServer, ListenOnTheOpenPortKeepsTheListener) {
  TestServer server;
  ASSERT_TRUE(server.Open());
  const std::uint16_t port = server.GetPort();
  const int fd = Connect(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WaitFor([&] { return server.GetConnectionCount() == 1; }));
  // Listening again on the port already open succeeds and keeps the same port.
  EXPECT_TRUE(server.Listen(port, false, 65536));
  EXPECT_EQ(server.GetPort(), port);
  // Nothing was closed: the connection still gets its answer.
  ASSERT_TRUE(SendAll(fd, EchoRequest("still")));
  EXPECT_EQ(StatusOf(httptest::ReadResponse(fd, 10s)), 200);
  ::close(fd);
}

TEST(HTTPServer, ListenOnAPortTakenFailsWithTheReason) {
  TestServer first;
  ASSERT_TRUE(first.Open());
  TestServer second;
  // The port is held by the first server, so the second fails, starts no thread and sets an error
  // text.
  EXPECT_FALSE(second.Listen(first.GetPort(), false, 65536));
  EXPECT_FALSE(second.IsListening());
  EXPECT_EQ(second.GetThreadCount(), 0u);
  EXPECT_FALSE(second.GetErrorText().empty());
}

TEST(HTTPServer, CloseEndsConnectedClientsAndEveryThread) {
  TestServer server;
  // One-minute timeouts, so only Close can end the idle connection and the one with half a
  // request.
  ASSERT_TRUE(server.Open(60000, 60000));
  const std::uint16_t port = server.GetPort();
  const int idle = Connect(port);
  const int halfway = Connect(port);
  ASSERT_GE(idle, 0);
  ASSERT_GE(halfway, 0);
  ASSERT_TRUE(SendAll(halfway, "POST /echo HTTP/1.1\r\nContent-Le"));
  ASSERT_TRUE(WaitFor([&] { return server.GetConnectionCount() == 2; }));

  const auto start = httptest::Clock::now();
  server.Close();
  // A bound far under the one-minute timeouts, so Close cannot have waited for either client to
  // time out.
  EXPECT_LT(httptest::Clock::now() - start, 8s);
  EXPECT_EQ(server.GetThreadCount(), 0u);
  EXPECT_FALSE(server.IsListening());
  for (int fd : {idle, halfway}) {
    // Not timing out means the server ended each connection itself.
    const Received r = httptest::ReadToEnd(fd, 5s);
    EXPECT_FALSE(r.timedOut);
    ::close(fd);
  }
  // Nothing listens on the port any more, so a new connection is refused.
  EXPECT_LT(Connect(port), 0);
}

// Close while connections keep arriving: a connection accepted but not yet
// recorded must end too, or Close would wait for its client.
TEST(HTTPServer, CloseEndsConnectionsArrivingMeanwhile) {
  // Fifteen rounds, so Close meets a connection in each stage of being accepted more than once.
  for (int round = 0; round < 15; ++round) {
    TestServer server;
    ASSERT_TRUE(server.Open(60000, 60000));
    const std::uint16_t port = server.GetPort();
    std::atomic<bool> stop{false};
    std::vector<int> fds;
    std::mutex fdsMutex;
    std::thread connector([&] {
      while (!stop) {
        // The connector stops at the first failed connect, which happens once Close has stopped
        // listening.
        const int fd = Connect(port, "127.0.0.1", 200ms);
        if (fd < 0) break;
        std::lock_guard<std::mutex> lock(fdsMutex);
        fds.push_back(fd);
      }
    });
    ASSERT_TRUE(WaitFor([&] { return server.GetConnectionCount() >= 3; }));
    const auto start = httptest::Clock::now();
    server.Close();
    EXPECT_LT(httptest::Clock::now() - start, 8s);
    EXPECT_EQ(server.GetThreadCount(), 0u);
    stop = true;
    connector.join();
    for (int fd : fds) ::close(fd);
  }
}

// One malformed or over-limit request, with the status code the server must answer it with.
struct RefusalCase {
  const char *name;
  std::string request;
  int status;
};

TEST(HTTPServer, RefusesRequestsBreakingLimitsOrRulesAndKeepsServing) {
  TestServer server;
  Tools::HTTPLimits limits;
  // A small body limit keeps the too-large body in the table to 4097 bytes.
  limits.maxBody = 4096;
  server.SetLimits(limits);
  ASSERT_TRUE(server.Open());
  const std::uint16_t port = server.GetPort();

  // Ten bytes over the request line limit, so it is refused whether or not the line ends.
  const std::string longTarget(limits.maxRequestLine + 10, 'a');
  const std::string bigHeader = "X-Big: " + std::string(limits.maxHeaderBlock, 'b') + "\r\n";
  std::string manyHeaders;
  // The loop runs from 0 through maxHeaderCount inclusive, which makes one header field more than
  // allowed.
  for (std::size_t i = 0; i <= limits.maxHeaderCount; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
  const RefusalCase cases[] = {
      {"request line too long", "GET /" + longTarget + " HTTP/1.1\r\n\r\n", 414},
      {"request line without end", "GET /" + longTarget, 414},
      {"header block too large", "GET /echo HTTP/1.1\r\n" + bigHeader + "\r\n", 431},
      {"too many header fields", "GET /echo HTTP/1.1\r\n" + manyHeaders + "\r\n", 431},
      {"body too large", EchoRequest(std::string(limits.maxBody + 1, 'x')), 413},
      {"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 16), 400},
      {"two words", "GET /echo\r\n\r\n", 400},
      {"version 2", "GET /echo HTTP/2.0\r\n\r\n", 505},
      {"not HTTP", "GET /echo SIP/2.0\r\n\r\n", 400},
      {"target not a path", "GET echo HTTP/1.1\r\n\r\n", 400},
      {"folded header", "GET /echo HTTP/1.1\r\nX-A: 1\r\n  2\r\n\r\n", 400},
      {"header without colon", "GET /echo HTTP/1.1\r\nNoColon\r\n\r\n", 400},
      {"control byte in value", std::string("GET /echo HTTP/1.1\r\nX-A: a\x01z\r\n\r\n"), 400},
      {"length not a number", "POST /echo HTTP/1.1\r\nContent-Length: 1x\r\n\r\nx", 400},
      {"negative length", "POST /echo HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"conflicting lengths", "POST /echo HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx", 400},
      {"huge length", "POST /echo HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"post without length", "POST /echo HTTP/1.1\r\n\r\n", 411},
      {"chunked body", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", 501},
      {"unknown expectation", "POST /echo HTTP/1.1\r\nExpect: coffee\r\nContent-Length: 1\r\n\r\nx", 417},
      {"unknown path", "GET /nothing HTTP/1.1\r\nConnection: close\r\n\r\n", 404},
  };
  for (const auto &c : cases) {
    // Each case has a connection of its own. The answer must be a complete response, and the
    // server must close the connection rather than reset it or leave it hanging.
    const Received r = httptest::Exchange(port, c.request);
    EXPECT_EQ(StatusOf(r.data), c.status) << c.name << ": " << r.data.substr(0, 80);
    EXPECT_TRUE(httptest::IsCompleteResponse(r.data)) << c.name;
    EXPECT_TRUE(r.closed) << c.name << (r.reset ? " (reset)" : "") << (r.timedOut ? " (timed out)" : "");
  }
  ExpectServing(port);
  // Refused connections all ended: only the waiting thread is left.
  EXPECT_TRUE(WaitFor([&] { return server.GetThreadCount() == 1; }));
}

TEST(HTTPServer, AnswersWithinTheRules) {
  TestServer server;
  ASSERT_TRUE(server.Open());
  const std::uint16_t port = server.GetPort();
  // Absolute target with a query, leading empty line, LF line ends, a body
  // that arrives after 100 Continue, HTTP/1.0 closes after one answer.
  Received r = httptest::Exchange(port, "\r\nPOST http://127.0.0.1/echo?x=1 HTTP/1.1\r\nContent-Length: 2\r\n"
                                        "Connection: close\r\n\r\nab");
  EXPECT_NE(r.data.find("POST /echo ab"), std::string::npos) << r.data;
  r = httptest::Exchange(port, "POST /echo HTTP/1.1\nContent-Length: 2\nConnection: close\n\nlf");
  EXPECT_NE(r.data.find("POST /echo lf"), std::string::npos) << r.data;
  // An HTTP/1.0 request gets a Connection: close header and a closed connection after one answer.
  r = httptest::Exchange(port, "GET /echo HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusOf(r.data), 200);
  EXPECT_NE(r.data.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(r.closed);

  const int fd = Connect(port);
  ASSERT_TRUE(SendAll(fd, "POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
  char interim[25];
  // 25 bytes is the exact length of the interim response. MSG_WAITALL waits for all of them, so
  // the final answer cannot be mixed in.
  ASSERT_EQ(::recv(fd, interim, sizeof interim, MSG_WAITALL), 25);
  EXPECT_EQ(std::string(interim, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(SendAll(fd, "abc"));
  const std::string answer = httptest::ReadResponse(fd, 10s);
  EXPECT_NE(answer.find("POST /echo abc"), std::string::npos) << answer;
  // HEAD gets the headers only.
  ASSERT_TRUE(SendAll(fd, "HEAD /echo HTTP/1.1\r\nConnection: close\r\n\r\n"));
  r = httptest::ReadToEnd(fd, 10s);
  EXPECT_EQ(StatusOf(r.data), 200);
  // Nothing follows the blank line that ends the headers.
  EXPECT_EQ(r.data.substr(r.data.find("\r\n\r\n") + 4), "");
  ::close(fd);
}

TEST(HTTPServer, IdleAndSlowClientsAreLetGoInTime) {
  TestServer server;
  // 300 ms of silence ends an idle connection, and 600 ms bounds a whole request.
  ASSERT_TRUE(server.Open(300, 600));
  const std::uint16_t port = server.GetPort();

  // Connected and silent: closed without an answer.
  const int idle = Connect(port);
  ASSERT_GE(idle, 0);
  Received r = httptest::ReadToEnd(idle, 10s);
  EXPECT_TRUE(r.closed);
  EXPECT_TRUE(r.data.empty());
  ::close(idle);

  // One header byte every 50 ms, never finishing: 408 once the request time is up.
  const int slow = Connect(port);
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(SendAll(slow, "POST /echo HTTP/1.1\r\nX-Slow: "));
  const auto start = httptest::Clock::now();
  std::string answer;
  // Sends one byte, then polls 50 ms for an answer. The loop ends when the server answers, when a
  // send fails, or after 10 s.
  while (httptest::Clock::now() - start < 10s) {
    if (!SendAll(slow, "z")) break;
    pollfd p{slow, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) break;
  }
  r = httptest::ReadToEnd(slow, 10s);
  EXPECT_EQ(StatusOf(r.data), 408) << r.data;
  // The 408 came from the 600 ms request limit, well before the loop's own 10 s bound.
  EXPECT_LT(httptest::Clock::now() - start, 8s);
  ::close(slow);

  // A body that stops halfway: 408 as well.
  r = httptest::Exchange(port, "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_EQ(StatusOf(r.data), 408) << r.data;
  ExpectServing(port);
}

TEST(HTTPServer, ConnectionsBeyondTheCapGet503AndServingGoesOn) {
  TestServer server;
  // A cap of two connections.
  server.SetMaxConnections(2);
  ASSERT_TRUE(server.Open(60000, 60000));
  const std::uint16_t port = server.GetPort();
  const int a = Connect(port), b = Connect(port);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(WaitFor([&] { return server.GetConnectionCount() == 2; }));

  const Received r = httptest::Exchange(port, EchoRequest("third"));
  EXPECT_EQ(StatusOf(r.data), 503) << r.data;
  EXPECT_TRUE(httptest::IsCompleteResponse(r.data));
  EXPECT_EQ(server.GetThreadCount(), 3u);  // two serving, one waiting

  ::close(a);
  // Closing one connection frees a place under the cap, so the next request is served again.
  ASSERT_TRUE(WaitFor([&] { return server.GetConnectionCount() == 1; }));
  ExpectServing(port);
  ::close(b);
}

// Processor time the test process has used so far.
double CpuSeconds() {
  // User and system time added together, seconds plus microseconds.
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A listener that can fail its accepts as they fail when the process is out
// of descriptors, or hold a connection it accepted before handing it over.
class ScriptedListener : public plat::TcpListener {
 public:
  using plat::TcpListener::TcpListener;
  // When failing, each call is counted, sets EMFILE and returns no socket, as accept does when the
  // process is out of descriptors. When holding, the socket is accepted, held is set, and it is
  // not handed over until holding is cleared.
  std::unique_ptr<plat::TcpSocket> Accept() override {
    if (failing) {
      ++failures;
      SetError(EMFILE);
      return nullptr;
    }
    std::unique_ptr<plat::TcpSocket> socket = plat::TcpListener::Accept();
    if (socket && holding) {
      held = true;
      while (holding) std::this_thread::sleep_for(1ms);
    }
    return socket;
  }
  std::atomic<bool> failing{false};
  std::atomic<int> failures{0};
  std::atomic<bool> holding{false};
  std::atomic<bool> held{false};
};

// While accepting fails the server retries at a falling rate with its one
// waiting thread, then serves again once the cause is gone.
TEST(HTTPServer, AcceptFailuresNeitherSpinNorMultiplyThreads) {
  httptest::TraceCapture trace(1);
  TestServer server;
  auto owned = std::make_unique<ScriptedListener>(0, plat::Address::Loopback());
  ScriptedListener &listener = *owned;
  listener.failing = true;
  // The server takes ownership of the listener. The reference stays usable so the test can switch
  // its flags.
  ASSERT_TRUE(server.Listen(std::move(owned), false, 65536));
  ASSERT_TRUE(WaitFor([&] { return listener.failures >= 1; }));
  // Accept keeps failing, so the connection waits in the kernel's backlog until accepting works
  // again.
  const int client = Connect(server.GetPort());  // waits in the backlog meanwhile
  ASSERT_GE(client, 0);

  const double cpuBefore = CpuSeconds();
  std::this_thread::sleep_for(1500ms);
  const double cpu = CpuSeconds() - cpuBefore;
  // A pause doubling from 10 ms: about eight tries in 1.5 s, where a spin makes thousands.
  EXPECT_LE(listener.failures, 20);
  // Less than half a second of processor time in a 1.5 s wait shows the retries pause instead of
  // looping.
  EXPECT_LT(cpu, 0.5);
  EXPECT_EQ(server.GetThreadCount(), 1u);
  // Each failed accept leaves exactly one trace line with the system's text for EMFILE.
  EXPECT_EQ(trace.Count("Accept failed for HTTP: " + std::string(std::strerror(EMFILE))), std::size_t(listener.failures));

  // Once failing is cleared, the next try accepts the client that was waiting in the backlog.
  listener.failing = false;
  ASSERT_TRUE(SendAll(client, EchoRequest("back")));
  const Received r = httptest::ReadToEnd(client, 10s);
  EXPECT_EQ(StatusOf(r.data), 200) << r.data;
  ::close(client);
  server.Close();
  EXPECT_EQ(server.GetThreadCount(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC marks an address sanitizer build with this macro, and Clang reports it through
// __has_feature.
#define TALLIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALLIX_ASAN 1
#endif
#endif

// The same for real: the process runs out of descriptors.
TEST(HTTPServer, AcceptFailuresForWantOfDescriptors) {
#ifdef TALLIX_ASAN
  // Built with the address and undefined-behaviour sanitizers, whose type
  // checks need a free descriptor themselves.
  GTEST_SKIP() << "needs a build without the address sanitizer";
#endif
  httptest::TraceCapture trace(1);
  TestServer server;
  ASSERT_TRUE(server.Open());
  const std::uint16_t port = server.GetPort();
  ASSERT_TRUE(WaitFor([&] { return server.GetThreadCount() == 1; }));

  // The client socket is made before the limit is lowered, so it exists, and its descriptor is
  // duplicated to fill the table.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // Take every descriptor left under a lowered limit.
  rlimit low = old;
  // A soft limit of 256 keeps filling the table quick, whatever the old limit was.
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (;;) {
    // Duplicates until the call fails, which leaves no free descriptor in the process.
    const int fd = ::fcntl(client, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The connect needs no new descriptor, so it completes into the backlog, and the server's accept
  // then fails for want of one.
  const int connected = ::connect(client, reinterpret_cast<sockaddr *>(&sa), sizeof sa);

  const bool failed = WaitFor([&] { return trace.Count("Accept failed for HTTP: ") >= 1; });
  const double cpuBefore = CpuSeconds();
  std::this_thread::sleep_for(1500ms);
  const double cpu = CpuSeconds() - cpuBefore;
  // Counts are read before the descriptors are freed, because afterwards the accept succeeds and
  // the failures stop.
  const std::size_t failures = trace.Count("Accept failed for HTTP: ");
  const std::size_t threads = server.GetThreadCount();
  // The descriptors and the old limit come back before any ASSERT can end the test, so a failed
  // check does not leave the process starved.
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);

  ASSERT_EQ(connected, 0);
  EXPECT_TRUE(failed);
  // A pause that doubles from 10 ms: about eight tries in 1.5 s; a spin makes thousands.
  EXPECT_LE(failures, 20u);
  EXPECT_LT(cpu, 0.5);
  EXPECT_EQ(threads, 1u);
  // The waiting connection is served once descriptors are free again.
  ASSERT_TRUE(SendAll(client, EchoRequest("back")));
  const Received r = httptest::ReadToEnd(client, 10s);
  EXPECT_EQ(StatusOf(r.data), 200) << r.data;
  ::close(client);
}

// A connection accepted just as Close begins, before its thread has recorded
// it, is closed as well: Close does not wait for its client.
TEST(HTTPServer, CloseEndsAConnectionNotYetRecorded) {
  TestServer server;
  server.SetLimits([&] {
    Tools::HTTPLimits limits = server.GetLimits();
    // A one-minute idle limit, so only Close can end the held connection.
    limits.idleTimeoutMs = 60000;
    return limits;
  }());
  auto owned = std::make_unique<ScriptedListener>(0, plat::Address::Loopback());
  ScriptedListener &listener = *owned;
  listener.holding = true;
  ASSERT_TRUE(server.Listen(std::move(owned), false, 65536));
  const int client = Connect(server.GetPort());
  ASSERT_GE(client, 0);
  // The listener has accepted the client's socket and is holding it back from the server.
  ASSERT_TRUE(WaitFor([&] { return bool(listener.held); }));

  // Close runs on another thread, because it waits for the held Accept to return.
  auto closing = std::async(std::launch::async, [&] { server.Close(); });
  // Not listening means Close has begun, so releasing the socket now hands it to the server in the
  // middle of Close.
  ASSERT_TRUE(WaitFor([&] { return !server.IsListening(); }));
  listener.holding = false;
  EXPECT_EQ(closing.wait_for(10s), std::future_status::ready);
  const Received r = httptest::ReadToEnd(client, 10s);
  // The held connection ends with no answer at all, either closed or reset.
  EXPECT_TRUE(r.closed || r.reset);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(server.GetThreadCount(), 0u);
  ::close(client);
}

TEST(HTTPServer, CurlGetsAnswersAndCleanRefusals) {
  if (httptest::FindProgram("curl").empty()) GTEST_SKIP() << "curl is not installed";
  TestServer server;
  ASSERT_TRUE(server.Open());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.GetPort()) + "/echo";
  auto run = [&](std::vector<std::string> extra, const std::string &input = {}) {
    return httptest::Curl(url, extra, input);
  };
  httptest::ProgramResult p = run({"--data-binary", "hello"});
  EXPECT_EQ(p.exitCode, 0) << p.output;
  // The expected output is the echoed body followed by the status code on the next line.
  EXPECT_NE(p.output.find("POST /echo hello\n200"), std::string::npos) << p.output;

  // A header far past the limit: a clean 431, not a broken connection.
  p = run({"-H", "X-Huge: " + std::string(100000, 'h'), "--data-binary", "x"});
  EXPECT_EQ(p.exitCode, 0) << p.output.substr(0, 200);
  EXPECT_NE(p.output.find("\n431"), std::string::npos) << p.output.substr(0, 200);

  // A body past the limit.
  p = run({"--data-binary", "@-"}, std::string(2 * 1024 * 1024, 'b'));
  EXPECT_NE(p.output.find("\n413"), std::string::npos) << p.output.substr(0, 200);
  ExpectServing(server.GetPort());
}

}  // namespace
