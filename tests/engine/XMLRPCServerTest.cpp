/*
 * Exercises Tools::XMLRPCTransactionServer over real HTTP on a system-chosen loopback port,
 * driving it with Python's xmlrpc.client, curl and raw sockets from the httptest helpers. With no
 * method names the server answers any call with XML-RPC fault -32601, unreadable or refused XML
 * with -32700 and well-formed non-calls with -32600, all inside HTTP 200. Transport faults get
 * HTTP statuses: 404, 405, 408, 413, 431 and 503. Methods passed to StartServer get a struct reply
 * with ResponseCode and ResponseMessage, and each accepted call becomes a transaction read back
 * with DequeueTransaction. Further tests cover the listen address, restarts on a busy or just-used
 * port, the queue bound, what reaches the trace, and the parameter reader on its own.
 */
#include "engine/XMLRPCTransactionServer.h"

#include "HttpTestSupport.h"
#include "platform/Interfaces.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sstream>

using namespace std::chrono_literals;
using httptest::Received;
using httptest::StatusOf;
using httptest::WaitFor;

namespace {

// Matched as a substring of the response body, because the fault code travels inside an HTTP 200
// reply.
constexpr const char *kUnknownMethodFault = "<int>-32601</int>";

class XMLRPCServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which GetPort then reports; an ASSERT failure here
  // ends only this helper, not the calling test.
  void Start(const std::vector<std::string> &methods = {}) {
    ASSERT_TRUE(server_.StartServer(methods, 0, 10240));
    ASSERT_NE(server_.GetServer(), nullptr);
    port_ = server_.GetServer()->GetPort();
    ASSERT_NE(port_, 0);
  }

  // Only /RPC2 is served; another path gets 404.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/RPC2"; }

  // Runs a Python script with the server's URL as its argument.
  httptest::ProgramResult Python(const std::string &script) {
    // Without python3 this returns an empty result, so callers skip first with SKIP_WITHOUT.
    const std::string python = httptest::FindProgram("python3");
    if (python.empty()) return {};
    // The script sees the server URL as sys.argv[1] and may run for at most 60 s.
    return httptest::RunProgram({python, "-c", script, Url()}, "", 60s);
  }

  // One request over a fresh connection, with the whole reply collected.
  Received PostXML(const std::string &body) { return httptest::Exchange(port_, httptest::Post("/RPC2", body)); }

  void ExpectUnknownMethodFault(const Received &r) {
    EXPECT_EQ(StatusOf(r.data), 200) << r.data.substr(0, 200);
    EXPECT_NE(r.data.find(kUnknownMethodFault), std::string::npos) << r.data.substr(0, 400);
  }

  Tools::XMLRPCTransactionServer server_;
  std::uint16_t port_ = 0;
};

// The program name is pasted into the message by string-literal concatenation, so the argument
// must be a literal; GTEST_SKIP returns from the test body.
#define SKIP_WITHOUT(program)                                                        \
  if (httptest::FindProgram(program).empty()) GTEST_SKIP() << program " is not installed"

// Every call of a server without registered methods gets the unknown-method fault.
TEST_F(XMLRPCServerTest, AnyMethodGetsTheUnknownMethodFaultFromPython) {
  SKIP_WITHOUT("python3");
  Start();
  const auto p = Python(R"(
import sys, xmlrpc.client
proxy = xmlrpc.client.ServerProxy(sys.argv[1])
for name in ["system.listMethods", "Tallix.Dial", "Tallix.Dial.ack", "x" * 300]:
    try:
        getattr(proxy, name)({"Tag": "1", "ReplyAddress": "127.0.0.1", "ReplyPort": "9"})
        print("answered", name[:20])
    except xmlrpc.client.Fault as f:
        print("fault", f.faultCode, f.faultString[:40])
try:
    proxy.nothing()
except xmlrpc.client.Fault as f:
    print("fault", f.faultCode, f.faultString)
)");
  EXPECT_EQ(p.exitCode, 0) << p.output;
  // For the 300-character name the fault text is bare Unknown method: the name is left out, since
  // printing only the first 40 characters would otherwise still show some of it.
  EXPECT_EQ(p.output,
            "fault -32601 Unknown method system.listMethods\n"
            "fault -32601 Unknown method Tallix.Dial\n"
            "fault -32601 Unknown method Tallix.Dial.ack\n"
            "fault -32601 Unknown method\n"
            "fault -32601 Unknown method nothing\n");
  // Unknown methods queue nothing.
  EXPECT_EQ(server_.DequeueTransaction(0ms), nullptr);
}

TEST_F(XMLRPCServerTest, CurlCallGetsTheFaultAndOtherRequestsGetHTTPErrors) {
  SKIP_WITHOUT("curl");
  Start();
  auto run = [](std::vector<std::string> extra, const std::string &url, const std::string &input = {}) {
    return httptest::Curl(url, extra, input);
  };
  // The --data-binary @- option makes curl read the request body from stdin, here a call to
  // tallix.call.
  auto p = run({"-H", "Content-Type: text/xml", "--data-binary", "@-"}, Url(), httptest::MethodCall("tallix.call"));
  EXPECT_EQ(p.exitCode, 0) << p.output;
  EXPECT_NE(p.output.find(kUnknownMethodFault), std::string::npos) << p.output;
  // The helper output is expected to carry the HTTP status after a newline, hence the search for
  // \n200.
  EXPECT_NE(p.output.find("\n200"), std::string::npos) << p.output;

  // No options makes this a GET, which the endpoint answers with 405.
  p = run({}, Url());  // GET
  EXPECT_NE(p.output.find("\n405"), std::string::npos) << p.output;
  p = run({"--data-binary", "x"}, "http://127.0.0.1:" + std::to_string(port_) + "/RPC3");
  EXPECT_NE(p.output.find("\n404"), std::string::npos) << p.output;
  // A 64 KiB header line gets 431; curl itself still exits 0, because an error status is not a
  // curl failure.
  p = run({"-H", "X-Huge: " + std::string(64 * 1024, 'h'), "--data-binary", "@-"}, Url(),
          httptest::MethodCall("a"));
  EXPECT_EQ(p.exitCode, 0) << p.output.substr(0, 200);
  EXPECT_NE(p.output.find("\n431"), std::string::npos) << p.output.substr(0, 200);
}

TEST_F(XMLRPCServerTest, HostileOrBrokenXMLGetsAFaultAndServingGoesOn) {
  Start();
  // Nine entity levels, each naming the one before it ten times, so lol9 would stand for 10^9
  // copies of lol.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  std::string previous = "lol";
  for (int i = 1; i <= 9; ++i) {
    const std::string name = "lol" + std::to_string(i);
    laughs += "<!ENTITY " + name + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&" + previous + ";";
    laughs += "\">";
    previous = name;
  }
  laughs += "]><methodCall><methodName>&lol9;</methodName></methodCall>";
  // 30000 unclosed value, array and data triples, 90000 open elements, never closed.
  std::string deep = "<methodCall><methodName>m</methodName><params><param>";
  for (int i = 0; i < 30000; ++i) deep += "<value><array><data>";

  struct Case {
    const char *name;
    std::string body;
    const char *fault;
  };
  // -32700 covers both unreadable and refused XML; -32600 marks well-formed documents that are not
  // a usable method call.
  const Case cases[] = {
      {"billion laughs", laughs, "<int>-32700</int>"},
      {"external entity", "<!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><methodCall>"
                          "<methodName>&x;</methodName></methodCall>", "<int>-32700</int>"},
      {"deep nesting", deep, "<int>-32700</int>"},
      {"not XML", "this is not XML", "<int>-32700</int>"},
      {"truncated", "<methodCall><methodName>a</methodName><params>", "<int>-32700</int>"},
      {"empty body", "", "<int>-32700</int>"},
      {"binary", std::string("\x00\x01\x02\xff<methodCall>", 16), "<int>-32700</int>"},
      {"not a call", "<methodResponse><params/></methodResponse>", "<int>-32600</int>"},
      {"no method name", "<methodCall><params/></methodCall>", "<int>-32600</int>"},
      {"empty method name", "<methodCall><methodName></methodName></methodCall>", "<int>-32600</int>"},
  };
  for (const auto &c : cases) {
    const auto start = httptest::Clock::now();
    const Received r = PostXML(c.body);
    EXPECT_EQ(StatusOf(r.data), 200) << c.name << ": " << r.data.substr(0, 200);
    EXPECT_NE(r.data.find("<fault>"), std::string::npos) << c.name;
    EXPECT_NE(r.data.find(c.fault), std::string::npos) << c.name << ": " << r.data.substr(0, 400);
    // The reply must echo neither an expansion nor the referenced file's content.
    EXPECT_EQ(r.data.find("lollol"), std::string::npos) << c.name;
    EXPECT_EQ(r.data.find("root:"), std::string::npos) << c.name;
    // Each hostile body must be answered within 5 s.
    EXPECT_LT(httptest::Clock::now() - start, 5s) << c.name;
  }
  // The server still answers normally after all of them.
  ExpectUnknownMethodFault(PostXML(httptest::MethodCall("still.there")));
}

TEST_F(XMLRPCServerTest, SlowMalformedAndOversizedClientsLeaveTheServerServing) {
  Start();
  // Shortened timeouts let the slow client below be cut off within a second.
  Tools::HTTPLimits limits = server_.GetServer()->GetLimits();
  limits.idleTimeoutMs = 300;
  limits.requestTimeoutMs = 600;
  server_.GetServer()->SetLimits(limits);

  const int slow = httptest::Connect(port_);
  ASSERT_GE(slow, 0);
  // Promises 100 body bytes but sends only 12 and then stalls, so the server must answer 408 on
  // its own.
  ASSERT_TRUE(httptest::SendAll(slow, "POST /RPC2 HTTP/1.1\r\nContent-Length: 100\r\n\r\n<methodCall>"));
  const Received slowEnd = httptest::ReadToEnd(slow, 10s);
  EXPECT_EQ(StatusOf(slowEnd.data), 408);
  ::close(slow);

  // A 100000-byte header gets 431, and the server closes the connection.
  Received r = httptest::Exchange(port_, "POST /RPC2 HTTP/1.1\r\nX: " + std::string(100000, 'x') + "\r\n\r\n");
  EXPECT_EQ(StatusOf(r.data), 431);
  EXPECT_TRUE(r.closed);
  // A request line that cannot be parsed gets 400.
  r = httptest::Exchange(port_, "NONSENSE\r\n\r\n");
  EXPECT_EQ(StatusOf(r.data), 400);
  // A body one byte over maxBody gets 413.
  r = httptest::Exchange(port_, httptest::Post("/RPC2", std::string(limits.maxBody + 1, '<')));
  EXPECT_EQ(StatusOf(r.data), 413);
  ExpectUnknownMethodFault(PostXML(httptest::MethodCall("after.all.that")));
}

// A thousand clients at once, each with a call: every one gets the fault or,
// past the connection cap, a 503; none hangs, and the server serves on.
TEST_F(XMLRPCServerTest, AThousandConnectionsAtOnceGetCleanAnswers) {
  Start();
  // All 1000 connections are opened before any is served, to exceed the server's connection cap.
  constexpr int kClients = 1000;
  const std::string request = httptest::Post("/RPC2", httptest::MethodCall("flood"));
  struct Client {
    int fd = -1;
    bool sent = false;
    bool done = false;
    Received got;
  };
  std::vector<Client> clients(kClients);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port_);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto &c : clients) {
    // Non-blocking sockets let all connects proceed at once in a single thread.
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(c.fd, 0);
    const int rc = ::connect(c.fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    // EINPROGRESS is the normal result of a non-blocking connect still under way.
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
  }
  const auto deadline = httptest::Clock::now() + 30s;
  int open = kClients;
  char buf[8192];
  // Runs until every client has finished or 30 s have passed.
  while (open > 0 && httptest::Clock::now() < deadline) {
    std::vector<pollfd> fds;
    std::vector<Client *> owners;
    for (auto &c : clients) {
      if (c.done) continue;
      // A client waits to be writable, meaning its connect has finished, before sending, and
      // readable afterwards.
      fds.push_back({c.fd, short(c.sent ? POLLIN : POLLOUT), 0});
      owners.push_back(&c);
    }
    // A timeout or poll error just goes round again, so the deadline is re-checked.
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      Client &c = *owners[i];
      if (fds[i].revents == 0) continue;
      if (!c.sent) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0 && httptest::SendAll(c.fd, request)) {
          c.sent = true;
          continue;
        }
        // A failed connect or send counts as reset.
        c.got.reset = true;
      } else {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
          c.got.data.append(buf, std::size_t(n));
          continue;
        }
        // EAGAIN and EINTR mean no data yet, so the client keeps waiting.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        (n == 0 ? c.got.closed : c.got.reset) = true;
      }
      c.done = true;
      --open;
    }
  }
  // Any client that neither got the fault nor a 503 shows up under its own key, and the summary
  // lists them all.
  std::map<std::string, int> outcomes;
  for (auto &c : clients) {
    std::string outcome;
    if (!c.done)
      outcome = "unfinished";
    else if (c.got.reset)
      outcome = "reset";
    else if (!httptest::IsCompleteResponse(c.got.data))
      outcome = "incomplete";
    else if (StatusOf(c.got.data) == 200 && c.got.data.find(kUnknownMethodFault) != std::string::npos)
      outcome = "fault";
    else
      outcome = "status " + std::to_string(StatusOf(c.got.data));
    ++outcomes[outcome];
    ::close(c.fd);
  }
  std::ostringstream summary;
  for (const auto &[outcome, count] : outcomes) summary << outcome << ": " << count << "  ";
  // The sum must be exactly 1000, so any reset, incomplete or unfinished client fails the test;
  // missing keys read as 0.
  EXPECT_EQ(outcomes["fault"] + outcomes["status 503"], kClients) << summary.str();
  EXPECT_GT(outcomes["fault"], 0) << summary.str();
  ExpectUnknownMethodFault(PostXML(httptest::MethodCall("after.the.flood")));
  // WaitFor polls until the worker threads of the flood have ended and one thread is left.
  EXPECT_TRUE(WaitFor([&] { return server_.GetServer()->GetThreadCount() == 1; }));
}

TEST_F(XMLRPCServerTest, ListensOnLoopbackUnlessSetOtherwise) {
  Start();
  // Without SetListenAddress the server binds to loopback only.
  EXPECT_EQ(server_.GetServer()->GetListenAddress(), plat::Address::Loopback());
  // Not reachable on the host's other addresses.
  std::vector<plat::InterfaceEntry> interfaces;
  ASSERT_TRUE(plat::GetInterfaceTable(interfaces));
  for (const auto &i : interfaces) {
    if (i.address.IsLoopback()) continue;
    // Connecting through any non-loopback interface address must fail.
    EXPECT_LT(httptest::Connect(port_, i.address.AsString().c_str()), 0) << i.address;
  }

  Tools::XMLRPCTransactionServer other;
  other.SetListenAddress(plat::Address(127, 0, 0, 2));
  ASSERT_TRUE(other.StartServer({}, 0, 10240));
  // A second StartServer on a running server fails.
  EXPECT_FALSE(other.StartServer({}, 0, 10240));  // once only
  const std::uint16_t port = other.GetServer()->GetPort();
  ASSERT_NE(port, 0);
  EXPECT_LT(httptest::Connect(port, "127.0.0.1"), 0);
  const int fd = httptest::Connect(port, "127.0.0.2");
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(httptest::SendAll(fd, httptest::Post("/RPC2", httptest::MethodCall("m"))));
  ExpectUnknownMethodFault(httptest::ReadToEnd(fd, 10s));
  ::close(fd);
}

TEST(XMLRPCServer, APortInUseFailsTheStartAndAllowsAnother) {
  httptest::TraceCapture trace(1);
  Tools::XMLRPCTransactionServer first;
  ASSERT_TRUE(first.StartServer({}, 0, 10240));
  Tools::XMLRPCTransactionServer second;
  // Asking for the first server's port fails, leaves GetServer null and writes the trace line
  // checked below.
  EXPECT_FALSE(second.StartServer({}, first.GetServer()->GetPort(), 10240));
  EXPECT_EQ(second.GetServer(), nullptr);
  EXPECT_TRUE(trace.Contains("Cannot run without HTTP port: "));
  // The same object can then start on a free port.
  ASSERT_TRUE(second.StartServer({}, 0, 10240));  // a failed start leaves room for another
  EXPECT_TRUE(second.GetServer()->IsListening());
  EXPECT_TRUE(trace.Contains("Opened master socket for HTTP: " + std::to_string(first.GetServer()->GetPort())));
}

// A control server started again right after one of its connections ended
// (the server closed it, so the old port stays in TIME_WAIT) listens again.
TEST(XMLRPCServer, ARestartRightAfterAConnectionListensAgain) {
  std::uint16_t port = 0;
  {
    Tools::XMLRPCTransactionServer first;
    ASSERT_TRUE(first.StartServer({}, 0, 10240));
    port = first.GetServer()->GetPort();
    const Received r = httptest::Exchange(port, httptest::Post("/RPC2", httptest::MethodCall("m")));
    // Because the server closed the connection, its side keeps the old port in TIME_WAIT.
    EXPECT_TRUE(r.closed);  // the server ended the connection
    EXPECT_NE(r.data.find(kUnknownMethodFault), std::string::npos);
  }
  Tools::XMLRPCTransactionServer second;
  // GetStartError is printed when the restart on that port fails.
  EXPECT_TRUE(second.StartServer({}, port, 10240)) << second.GetStartError();
  ASSERT_NE(second.GetServer(), nullptr);
  EXPECT_EQ(second.GetServer()->GetPort(), port);
}

// ---------------------------------------------------------------- registered methods

constexpr const char *kCallHelper = R"(
import sys, xmlrpc.client
proxy = xmlrpc.client.ServerProxy(sys.argv[1])
def call(method, *params):
    try:
        r = getattr(proxy, method)(*params)
        return r["ResponseCode"] + "/" + r["ResponseMessage"]
    except xmlrpc.client.Fault as f:
        return "fault %d" % f.faultCode
ok = {"Tag": "t1", "ReplyAddress": "127.0.0.1", "ReplyPort": "9999"}
def without(key):
    return {k: v for k, v in ok.items() if k != key}
def withvalue(key, value):
    d = dict(ok)
    d[key] = value
    return d
)";

// Each print pairs with one expected line: no parameter or an array alone gives 500, missing keys
// give 999, dial.ack gives 0/Ok, unregistered tallix.other gives -32601, and three calls are
// queued.
TEST_F(XMLRPCServerTest, RegisteredMethodsAreAnsweredAndQueued) {
  SKIP_WITHOUT("python3");
  httptest::TraceCapture trace(3);
  Start({"tallix.dial", "tallix.dial.ack"});
  const auto p = Python(std::string(kCallHelper) + R"(
print(call("tallix.dial"))
print(call("tallix.dial", dict(ok, SessionId="s1", Number="42")))
print(call("tallix.dial", without("ReplyPort")))
print(call("tallix.dial", without("Tag")))
print(call("tallix.dial", without("ReplyAddress")))
print(call("tallix.dial.ack", {"SessionId": "s1", "Tag": "t1"}))
print(call("tallix.dial", [1, 2]))
print(call("tallix.dial", [1, 2], ok))
print(call("tallix.dial", {"Tag": 5, "ReplyAddress": "localhost", "ReplyPort": 8080}))
print(call("tallix.other", ok))
)");
  EXPECT_EQ(p.exitCode, 0) << p.output;
  // The missing-key messages name ResponsePort and ResponseAddress, not the ReplyPort and
  // ReplyAddress keys that were left out.
  EXPECT_EQ(p.output,
            "500/Invalid Request Parameter\n"
            "0/Queued\n"
            "999/Missing ResponsePort Parameter\n"
            "999/Missing Tag Parameter\n"
            "999/Missing ResponseAddress Parameter\n"
            "0/Ok\n"
            "500/Invalid Request Parameter\n"
            "0/Queued\n"
            "0/Queued\n"
            "fault -32601\n");
  // The array parameter of the call without a struct is reported as argument 0 failing to parse.
  EXPECT_TRUE(trace.Contains("Cannot parse XMLRPC argument 0"));
  EXPECT_TRUE(trace.Contains("XMLRPC Incoming Request - tallix.dial Tag=t1"));

  auto first = server_.DequeueTransaction(0ms);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsNoWaiter());
  // The reply URL is built as http, the ReplyAddress, a colon and the ReplyPort.
  EXPECT_EQ(first->GetReplyURL(), "http://127.0.0.1:9999");
  EXPECT_EQ(first->GetMethodName(), "tallix.dial");
  EXPECT_EQ(first->GetTag(), "t1");
  EXPECT_EQ(first->GetSessionId(), "s1");
  ASSERT_EQ(first->GetRequests().size(), 1u);
  // Struct members beyond the known keys, such as Number, are kept in the request map.
  EXPECT_EQ(first->GetRequests()[0].at("Number"), "42");
  auto second = server_.DequeueTransaction(0ms);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetSessionId(), "");
  // For the array-then-struct call, only the struct became a request.
  ASSERT_EQ(second->GetRequests().size(), 1u);  // the array was dropped
  auto third = server_.DequeueTransaction(0ms);
  ASSERT_NE(third, nullptr);
  // An integer Tag and ReplyPort come through as their decimal text, and localhost is accepted as
  // a reply address.
  EXPECT_EQ(third->GetTag(), "5");
  EXPECT_EQ(third->GetReplyURL(), "http://localhost:8080");
  // Exactly three transactions: dial.ack and the rejected calls queued nothing.
  EXPECT_EQ(server_.DequeueTransaction(0ms), nullptr);
}

TEST_F(XMLRPCServerTest, RepliesGoToLoopbackOnlyUnlessAllowed) {
  SKIP_WITHOUT("python3");
  Start({"tallix.dial"});
  // The two first addresses are well formed but not loopback; the others carry a path, user
  // information, nothing or a space. Ports must be whole numbers from 1 to 65535.
  const std::string script = std::string(kCallHelper) + R"(
for address in ["192.0.2.7", "example.com", "127.0.0.1/x?y=", "127.0.0.1:80@evil", "", "a b"]:
    print(call("tallix.dial", withvalue("ReplyAddress", address)))
for port in ["0", "65536", "80x", "", "-1", "8080/p"]:
    print(call("tallix.dial", withvalue("ReplyPort", port)))
)";
  auto p = Python(script);
  EXPECT_EQ(p.exitCode, 0) << p.output;
  EXPECT_EQ(p.output,
            "999/ResponseAddress Not Allowed\n"
            "999/ResponseAddress Not Allowed\n"
            "999/Invalid ResponseAddress Parameter\n"
            "999/Invalid ResponseAddress Parameter\n"
            "999/Invalid ResponseAddress Parameter\n"
            "999/Invalid ResponseAddress Parameter\n"
            "999/Invalid ResponsePort Parameter\n"
            "999/Invalid ResponsePort Parameter\n"
            "999/Invalid ResponsePort Parameter\n"
            "999/Invalid ResponsePort Parameter\n"
            "999/Invalid ResponsePort Parameter\n"
            "999/Invalid ResponsePort Parameter\n");
  EXPECT_EQ(server_.DequeueTransaction(0ms), nullptr);

  server_.SetRemoteRepliesAllowed(true);
  p = Python(script);
  // Once remote replies are allowed, only the remote address and host name pass; the malformed
  // values are still refused, so only the first 18 characters are checked.
  EXPECT_EQ(p.output.substr(0, 18), "0/Queued\n0/Queued\n") << p.output;
  auto t = server_.DequeueTransaction(0ms);
  ASSERT_NE(t, nullptr);
  // The queue gives back the first call made, the one to 192.0.2.7.
  EXPECT_EQ(t->GetReplyURL(), "http://192.0.2.7:9999");
}

TEST_F(XMLRPCServerTest, TheQueueIsBounded) {
  SKIP_WITHOUT("python3");
  Start({"tallix.dial"});
  const std::string script = std::string(kCallHelper) + R"(
import collections
print(dict(collections.Counter(call("tallix.dial", ok) for _ in range(int(sys.argv[2])))))
)";
  const std::string python = httptest::FindProgram("python3");
  // kMaxQueuedTransactions plus 10 calls, one after another: the first kMaxQueuedTransactions are
  // queued and the last 10 are refused.
  const std::string total = std::to_string(Tools::XMLRPCTransactionServer::kMaxQueuedTransactions + 10);
  auto p = httptest::RunProgram({python, "-c", script, Url(), total}, "", 60s);
  EXPECT_EQ(p.output, "{'0/Queued': " + std::to_string(Tools::XMLRPCTransactionServer::kMaxQueuedTransactions) +
                          ", '999/Transaction Queue Full': 10}\n");
  // A consumer makes room again.
  ASSERT_NE(server_.DequeueTransaction(0ms), nullptr);
  // One dequeue freed one slot, so of two new calls one is queued and one is refused.
  p = httptest::RunProgram({python, "-c", script, Url(), "2"}, "", 60s);
  EXPECT_EQ(p.output, "{'0/Queued': 1, '999/Transaction Queue Full': 1}\n");
}

TEST_F(XMLRPCServerTest, ParameterValuesStayOutOfTheTrace) {
  SKIP_WITHOUT("python3");
  httptest::TraceCapture trace(10);
  Start({"tallix.login"});
  const auto p = Python(std::string(kCallHelper) + R"(
print(call("tallix.login", dict(ok, Password="s3cr3t-Value")))
print(call("tallix.login", {"Tag": "a\tb\nc", "ReplyAddress": "127.0.0.1", "ReplyPort": "1", "P": "s3cr3t-Value"}))
)");
  EXPECT_EQ(p.output, "0/Queued\n0/Queued\n");
  // Parameter values are traced only by type and size: s3cr3t-Value is 12 bytes.
  EXPECT_TRUE(trace.Contains("type: string value: (12 bytes)"));
  for (const auto &line : trace.Lines()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    // Every character written to the trace must be printable ASCII or a tab.
    for (char c : line) EXPECT_TRUE((c >= 0x20 && c < 0x7f) || c == '\t') << line;
  }
  // Control characters in the Tag are written as hexadecimal escapes, tab as \x09 and newline as
  // \x0a.
  EXPECT_TRUE(trace.Contains("Tag=a\\x09b\\x0ac"));
}

// ---------------------------------------------------------------- reading parameters

TEST(XMLRPCRequest, ReadingFaultsAreRecorded) {
  struct Case {
    const char *name;
    const char *param;
    int fault;
    const char *text;
  };
  // Fault codes: 110 when the parameter is not a struct, 111 for a missing or incomplete member,
  // 112 for an unnamed one, 108 when a member's value element is misnamed; members count from 0.
  const Case cases[] = {
      {"array", "<value><array><data/></array></value>", 110, "nested structure not present"},
      {"string", "<string>x</string>", 110, "Param is not struct"},
      {"text in struct", "<struct>text</struct>", 111, "Member 0 missing"},
      {"second not a member", "<struct><member><name>a</name><value>1</value></member><x/></struct>", 111,
       "Member 1 missing"},
      {"member without value", "<struct><member><name>a</name></member></struct>", 111, "Member 0 incomplete"},
      {"member unnamed", "<struct><member><nom>a</nom><value>1</value></member></struct>", 112, "Member 0 unnamed"},
      {"value misnamed", "<struct><member><name>a</name><valeur>1</valeur></member></struct>", 108,
       "Scalar value does not contain value element"},
  };
  for (const auto &c : cases) {
    Tools::XMLDocument doc;
    ASSERT_TRUE(doc.Load(std::string("<methodCall><methodName>m</methodName><params><param>") + c.param +
                         "</param></params></methodCall>"))
        << c.name;
    Tools::XMLRPCRequest request(*doc.GetRoot());
    ASSERT_EQ(request.GetParamCount(), 1u);
    Tools::XMLRPCStringMap map;
    // A failed read returns false and records its code and text on the request.
    EXPECT_FALSE(Tools::ParseXMLRPCParam(request.GetParam(0), request, map)) << c.name;
    EXPECT_EQ(request.GetFaultCode(), c.fault) << c.name;
    EXPECT_EQ(request.GetFaultText(), c.text) << c.name;
  }
}

TEST(XMLRPCRequest, MembersOfEveryTypeBecomeText) {
  Tools::XMLDocument doc;
  ASSERT_TRUE(doc.Load("<methodCall><methodName> m </methodName><params><param><value><struct>"
                       "<member><name>s</name><value><string>text</string></value></member>"
                       "<member><name>i</name><value><i4>42</i4></value></member>"
                       "<member><name>plain</name><value>bare</value></member>"
                       "<member><name>empty</name><value></value></member>"
                       "<member><name>nested</name><value><array><data><value>1</value></data></array></value></member>"
                       "</struct></value></param><param><struct/></param></params></methodCall>"));
  Tools::XMLRPCRequest request(*doc.GetRoot());
  // The method name keeps its surrounding spaces.
  EXPECT_EQ(request.GetMethodName(), " m ");
  ASSERT_EQ(request.GetParamCount(), 2u);
  Tools::XMLRPCStringMap map;
  ASSERT_TRUE(Tools::ParseXMLRPCParam(request.GetParam(0), request, map));
  // An i4 gives its digits, a bare value its text, and both an empty value and a nested array give
  // an empty string.
  const Tools::XMLRPCStringMap expected = {{"s", "text"}, {"i", "42"}, {"plain", "bare"}, {"empty", ""}, {"nested", ""}};
  EXPECT_EQ(map, expected);
  map.clear();
  // An empty struct reads as success with no members.
  EXPECT_TRUE(Tools::ParseXMLRPCParam(request.GetParam(1), request, map));
  EXPECT_TRUE(map.empty());
  // Asking for a parameter past the last gives nullptr.
  EXPECT_EQ(request.GetParam(2), nullptr);
}

}  // namespace
