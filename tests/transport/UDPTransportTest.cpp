#include "transport/PacketLog.h"
#include "transport/Scrambler.h"
#include "transport/SIPTransportManager.h"
#include "transport/SIPUDPTransport.h"

#include "parser/Scramble.h"
#include "parser/SIPMessage.h"
#include "parser/Via.h"
#include "platform/Dns.h"
#include "platform/Thread.h"
#include "platform/Trace.h"
#include "support/DnsServer.h"
#include "support/Ports.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <fstream>
#include <sstream>
#include <thread>
#include <mutex>
#include <sys/socket.h>

using namespace SIPTransports;
using plat::Address;
using SIPParser::SIPMessage;

namespace {

using namespace std::chrono_literals;

// A transport manager on 127.0.0.1 whose events the test reads.
class Endpoint {
 public:
  // The callback runs on transport threads, so it records under mutex_ and wakes any Next waiting
  // on cv_. threads_ keeps only the latest thread name for each event type.
  Endpoint()
      : manager_([this](SIPTransportManager &, std::unique_ptr<SIPTransportEvent> e) {
          std::lock_guard<std::mutex> lock(mutex_);
          threads_[e->GetType()] = plat::Thread::CurrentName();
          events_.push_back(std::move(e));
          cv_.notify_all();
        }) {}

  bool Listen() {
    port_ = testsupport::FreeUdpPort();
    // Picks a free port first, so Port() can tell peers where this endpoint listens.
    return manager_.Listen(SIPTransport::UDP, "127.0.0.1", port_, false);
  }

  // The next event, or null after the time limit.
  std::unique_ptr<SIPTransportEvent> Next(std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate form ignores spurious wake-ups and returns false only if the queue is still
    // empty when the limit passes.
    if (!cv_.wait_for(lock, limit, [this] { return !events_.empty(); })) return nullptr;
    auto e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  // The next event of one type, skipping others.
  std::unique_ptr<SIPTransportEvent> NextOf(std::int32_t type) {
    // Events of other types are discarded, and at most ten are examined; null comes back on a
    // time-out or when none of the ten matches.
    for (int i = 0; i < 10; ++i) {
      auto e = Next();
      if (!e || e->GetType() == type) return e;
    }
    return nullptr;
  }

  bool Send(const SIPMessage &m) {
    // Wraps a copy of the message in a Send event and returns whether the manager took it for
    // writing, not whether it was written.
    return manager_.EnqueueWrite(std::make_unique<SIPTransportEvent>(SIPTransportEvent::Send,
                                                                     std::make_unique<SIPMessage>(m)));
  }

  SIPTransportManager &Manager() { return manager_; }
  // The name of the thread that reported the last event of a type.
  std::string ThreadOf(std::int32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] inserts an empty name for a type never reported, so ThreadOf returns "" for it.
    return threads_[type];
  }
  std::uint16_t Port() const { return port_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<SIPTransportEvent>> events_;
  std::map<std::int32_t, std::string> threads_;
  // Declared after the queue members, so it is constructed after them and destroyed before them,
  // and its callback always finds them alive.
  SIPTransportManager manager_;
  std::uint16_t port_ = 0;
};

// Builds an OPTIONS request from port from to port to. The Via carries rport equal to from, so
// answers return to the sender's port. extra goes between Via and From.
std::string Request(std::uint16_t from, std::uint16_t to, const std::string &callId = "call-1@127.0.0.1",
                    const std::string &extra = "") {
  return "OPTIONS sip:bob@127.0.0.1:" + std::to_string(to) +
         " SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(from) + ";branch=z9hG4bK0123456789abcdef;rport=" +
         std::to_string(from) + "\r\n" + extra +
         "From: <sip:alice@127.0.0.1>;tag=abc\r\n"
         "To: <sip:bob@127.0.0.1>\r\n"
         "Call-ID: " + callId + "\r\n"
         "CSeq: 1 OPTIONS\r\n"
         "Max-Forwards: 70\r\n"
         "Content-Length: 0\r\n\r\n";
}

std::vector<std::uint8_t> Scrambled(const std::string &text) {
  std::vector<std::uint8_t> out;
  // Uses the transport's own key pair. ScrambledBytesOnTheWire also passes received wire bytes
  // through this to recover text, so the tests rely on the operation undoing itself.
  SIPParser::ScrambleBytes(std::vector<std::uint8_t>(text.begin(), text.end()), out, GetScrambleKey(),
                           GetScrambleTailKey(), true);
  return out;
}

class UDPTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.Listen());
    ASSERT_TRUE(b.Listen());
    ASSERT_TRUE(raw.Listen(Address::Loopback(), 0));
    // A 3-second read time-out keeps ReadRaw from blocking forever when nothing arrives.
    raw.SetReadTimeout(3000);
  }
  void SendRaw(const void *data, std::size_t len) {
    ASSERT_TRUE(raw.WriteTo(data, len, Address::Loopback(), b.Port()));
  }
  std::string ReadRaw() {
    char buf[4096];
    std::size_t got = 0;
    Address from;
    std::uint16_t port = 0;
    // An empty string means nothing arrived in time; CloseWritesWhatWasQueuedFirst ends its count
    // on it.
    if (!raw.ReadFrom(buf, sizeof buf, got, from, port)) return std::string();
    return std::string(buf, std::min(got, sizeof buf));
  }

  // The request goes from the raw socket to b, which answers it with 200.
  void AnsweredByB(const std::string &request) {
    SendRaw(request.data(), request.size());
    auto e = b.NextOf(SIPTransportEvent::UDPReceived);
    ASSERT_TRUE(e);
    SIPMessage response;
    ASSERT_TRUE(e->GetMessage()->CreateResponse(response, 200, ""));
    ASSERT_TRUE(b.Send(response));
    // Waits for b's write report, so the answer has been sent and logged before the caller
    // inspects logs or the trace.
    ASSERT_TRUE(b.NextOf(SIPTransportEvent::UDPWritten));
  }

  Endpoint a, b;
  plat::UdpSocket raw;
};

TEST_F(UDPTransport, PlainRequestIsDeliveredStampedAndWrittenWithUasAddr) {
  ASSERT_TRUE(a.Send(SIPMessage(Request(a.Port(), b.Port()))));

  // The copy reported as written carries a uas-addr parameter in its top Via holding the sending
  // address.
  auto written = a.NextOf(SIPTransportEvent::UDPWritten);
  ASSERT_TRUE(written);
  SIPParser::Via via;
  ASSERT_TRUE(written->GetMessage()->GetViaAt(0, via));
  std::string uasAddr;
  EXPECT_TRUE(via.GetParameter("uas-addr", uasAddr));
  EXPECT_EQ(uasAddr, "127.0.0.1");

  auto received = b.NextOf(SIPTransportEvent::UDPReceived);
  ASSERT_TRUE(received);
  const SIPMessage &m = *received->GetMessage();
  EXPECT_EQ(m.GetCSeqMethod(), "OPTIONS");
  EXPECT_FALSE(m.HasXORHash());
  // b stamps the message with the sender's address, port and transport, and with the local
  // interface it arrived on.
  EXPECT_EQ(m.GetInternalHeader("RCVADDR"), "127.0.0.1");
  EXPECT_EQ(m.GetInternalHeader("RCVPORT"), std::to_string(a.Port()));
  EXPECT_EQ(m.GetInternalHeader("RCVTRAN"), "udp");
  EXPECT_EQ(m.GetInterfaceAddress(), "127.0.0.1");
  EXPECT_EQ(m.GetInterfacePort(), b.Port());
  // Reads are reported on the read thread and writes on the write thread.
  EXPECT_EQ(b.ThreadOf(SIPTransportEvent::UDPReceived), "Transport( READ )");
  EXPECT_EQ(a.ThreadOf(SIPTransportEvent::UDPWritten), "Transport( WRITE )");
}

TEST_F(UDPTransport, ScrambledRequestIsMarkedAndAnsweredScrambled) {
  SIPMessage request(Request(a.Port(), b.Port(), "scrambled-1@127.0.0.1"));
  // Marking the request makes a send it scrambled; b marks what it unscrambles, and CreateResponse
  // carries the mark into the answer.
  request.SetXORHash(true);
  ASSERT_TRUE(a.Send(request));

  auto received = b.NextOf(SIPTransportEvent::UDPReceived);
  ASSERT_TRUE(received);
  SIPMessage &m = *received->GetMessage();
  EXPECT_TRUE(m.HasXORHash());
  EXPECT_EQ(m.GetCallIdText(), "scrambled-1@127.0.0.1");
  EXPECT_EQ(m.GetCSeqMethod(), "OPTIONS");

  SIPMessage response;
  ASSERT_TRUE(m.CreateResponse(response, 200, ""));
  EXPECT_TRUE(response.HasXORHash());
  ASSERT_TRUE(b.Send(response));
  auto answer = a.NextOf(SIPTransportEvent::UDPReceived);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->GetMessage()->HasXORHash());
  EXPECT_FALSE(answer->GetMessage()->IsRequest());
  EXPECT_EQ(answer->GetMessage()->GetCallIdText(), "scrambled-1@127.0.0.1");
}

TEST_F(UDPTransport, ScrambledBytesOnTheWire) {
  // B answers a scrambled request from a plain socket: the answer's bytes are scrambled.
  const std::string text = Request(raw.GetPort(), b.Port(), "wire-1@127.0.0.1");
  const auto bytes = Scrambled(text);
  SendRaw(bytes.data(), bytes.size());
  auto received = b.NextOf(SIPTransportEvent::UDPReceived);
  ASSERT_TRUE(received);
  SIPMessage response;
  ASSERT_TRUE(received->GetMessage()->CreateResponse(response, 200, ""));
  ASSERT_TRUE(b.Send(response));
  const std::string wire = ReadRaw();
  ASSERT_FALSE(wire.empty());
  // The answer does not begin with the status line, so it left b scrambled.
  EXPECT_NE(wire.rfind("SIP/2.0", 0), 0u);
  const auto plain = Scrambled(wire);
  EXPECT_EQ(std::string(plain.begin(), plain.end()).rfind("SIP/2.0 200 OK\r\n", 0), 0u);
}

TEST_F(UDPTransport, DatagramsAreBytesWithTheirLength) {
  // A NUL inside a header that comes before CSeq does not cut the datagram.
  std::string withNul = Request(raw.GetPort(), b.Port(), "nul-1@127.0.0.1", std::string("X-Pad: a\0b\r\n", 12));
  SendRaw(withNul.data(), withNul.size());
  auto e = b.NextOf(SIPTransportEvent::UDPReceived);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetMessage()->GetCallIdText(), "nul-1@127.0.0.1");

  // Scrambled bytes that contain NULs are unscrambled whole.
  std::string padded = Request(raw.GetPort(), b.Port(), "nul-2@127.0.0.1", "X-Pad: kkkkkk\r\n");
  auto bytes = Scrambled(padded);
  // Without a zero among the scrambled bytes, this half of the test would check nothing.
  ASSERT_NE(std::find(bytes.begin(), bytes.end(), 0), bytes.end());
  SendRaw(bytes.data(), bytes.size());
  e = b.NextOf(SIPTransportEvent::UDPReceived);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetMessage()->GetCallIdText(), "nul-2@127.0.0.1");
  EXPECT_TRUE(e->GetMessage()->HasXORHash());
}

TEST_F(UDPTransport, ShortAndUnreadableDatagramsAreDropped) {
  // Neither the 19-byte nor the 200-byte datagram produces an event, so b.Next below returns the
  // good request first.
  const std::string nineteen(19, 'x');
  SendRaw(nineteen.data(), nineteen.size());
  const std::string junk(200, 'q');
  SendRaw(junk.data(), junk.size());
  // A good one last: it is the first event B reports.
  const std::string good = Request(raw.GetPort(), b.Port(), "after@127.0.0.1");
  SendRaw(good.data(), good.size());
  auto e = b.Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetType(), SIPTransportEvent::UDPReceived);
  EXPECT_EQ(e->GetMessage()->GetCallIdText(), "after@127.0.0.1");
}

// Datagrams up to the largest UDP payload over IPv4 are read whole, plain
// and scrambled, one after the other through the same reader.
TEST_F(UDPTransport, LargeDatagramsAreReadWhole) {
  // The 65535-byte IPv4 limit less a 20-byte IP header and an 8-byte UDP header.
  constexpr std::size_t kLargestIPv4Payload = 65507;
  // A larger send buffer lets raw send a single 65507-byte datagram.
  ASSERT_TRUE(raw.SetOption(SOL_SOCKET, SO_SNDBUF, 1 << 20));
  // The sizes cross 2048 and 4096, reach the maximum, then fall again, all through one reader.
  const std::size_t sizes[] = {2049, 4096, 30000, kLargestIPv4Payload, 2048, 1000};
  int n = 0;
  for (const std::size_t size : sizes) {
    for (const bool scrambled : {false, true}) {
      const std::string callId = "large-" + std::to_string(++n) + "@127.0.0.1";
      // Measures the request with an empty X-Pad, so padding by size - bare gives exactly size
      // bytes: a 300-byte bare request padded by 1749 makes 2049.
      const std::size_t bare = Request(raw.GetPort(), b.Port(), callId, "X-Pad: \r\n").size();
      // Guards the subtraction above, which would wrap around if size were not larger.
      ASSERT_GT(size, bare);
      const std::string pad(size - bare, 'p');
      const std::string text = Request(raw.GetPort(), b.Port(), callId, "X-Pad: " + pad + "\r\n");
      ASSERT_EQ(text.size(), size);
      if (scrambled) {
        const auto bytes = Scrambled(text);
        SendRaw(bytes.data(), bytes.size());
      } else {
        SendRaw(text.data(), text.size());
      }
      auto e = b.NextOf(SIPTransportEvent::UDPReceived);
      ASSERT_TRUE(e) << size << (scrambled ? " scrambled" : " plain");
      SIPMessage &m = *e->GetMessage();
      EXPECT_EQ(m.GetCallIdText(), callId) << size;
      EXPECT_EQ(m.HasXORHash(), scrambled) << size;
      std::string value;
      ASSERT_TRUE(m.GetHeaderValue("X-Pad", value)) << size;
      EXPECT_EQ(value, pad) << size << (scrambled ? " scrambled" : " plain");
    }
  }
}

TEST_F(UDPTransport, PacketLogSeesEveryDatagram) {
  std::mutex m;
  std::vector<std::string> in, out;
  // The logs are global and called from transport threads, hence the shared mutex.
  SetReadPacketLog([&](const std::string &e) {
    std::lock_guard<std::mutex> lock(m);
    in.push_back(e);
  });
  SetWritePacketLog([&](const std::string &e) {
    std::lock_guard<std::mutex> lock(m);
    out.push_back(e);
  });
  const std::string text = Request(raw.GetPort(), b.Port(), "log-1@127.0.0.1");
  ASSERT_NO_FATAL_FAILURE(AnsweredByB(text));
  // Cleared before the captured locals go out of scope, so later datagrams cannot write through
  // dangling references.
  SetReadPacketLog(nullptr);
  SetWritePacketLog(nullptr);

  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(in.size(), 1u);
  // The read entry gives the XOR flag, byte count, sender and, in parentheses, the first line;
  // only this prefix is compared.
  const std::string wantIn = "RCV: XOR=0 " + std::to_string(text.size()) +
                             " Bytes from RCVADDR: 127.0.0.1:RCVPORT: " + std::to_string(raw.GetPort()) +
                             ":UDP (OPTIONS sip:bob@127.0.0.1:" + std::to_string(b.Port()) + " SIP/2.0)\r\n";
  EXPECT_EQ(in[0].substr(0, wantIn.size()), wantIn);
  ASSERT_EQ(out.size(), 1u);
  const std::string wantOut = "SEND: XOR=0 ";
  EXPECT_EQ(out[0].substr(0, wantOut.size()), wantOut);
  EXPECT_NE(out[0].find(" Bytes to 127.0.0.1:" + std::to_string(raw.GetPort()) + ":UDP (SIP/2.0 200 OK)"),
            std::string::npos);
  EXPECT_EQ(ReadRaw().rfind("SIP/2.0 200 OK\r\n", 0), 0u);
}

// The packet trace (level 5) writes each datagram read and written to the
// trace file as stamped lines, a peer's control characters shown as \xNN:
// a header cannot clear the terminal of whoever reads the file, nor start a
// line of its own.
TEST_F(UDPTransport, PacketTraceWritesPeersTextEscaped) {
  TestSupport::TempDir dir("tallix-packet-trace");
  const std::string path = dir.File("opal.log");
  ASSERT_TRUE(plat::Trace::Open(path));
  // Level 5 turns on the packet trace; levels and file are reset before the file is read.
  plat::Trace::SetLevel(5);
  // A body is printed as it came; the parser cleans header values itself.
  const std::string body = "hello \x1b[2Jgone\x07 there\r\nforged\rline\r\n";
  std::string text = Request(raw.GetPort(), b.Port(), "trace-1@127.0.0.1", "Subject: \x1b[2Jgone\x07\r\n");
  text = text.substr(0, text.find("Content-Length: 0")) + "Content-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_NO_FATAL_FAILURE(AnsweredByB(text));
  plat::Trace::SetLevel(0);
  plat::Trace::Close();

  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string content = all.str();
  EXPECT_NE(content.find(")\tRCV: XOR=0 "), std::string::npos);
  EXPECT_NE(content.find(")\tSEND: XOR=0 "), std::string::npos);
  EXPECT_NE(content.find(")\thello \\x1b[2Jgone\\x07 there\n"), std::string::npos) << content;
  // A bare CR is shown as \x0d, so forged text stays on the same stamped line.
  EXPECT_NE(content.find(")\tforged\\x0dline\n"), std::string::npos) << content;
  EXPECT_NE(content.find(")\tCall-ID: trace-1@127.0.0.1\n"), std::string::npos) << content;
  for (const char c : content) {
    const auto u = static_cast<unsigned char>(c);
    // Every byte in the file is a tab, a newline or printable, and DEL is excluded.
    EXPECT_TRUE(u == '\t' || u == '\n' || (u >= 0x20 && u != 0x7f)) << "byte " << int(u);
  }
  // Every line carries its stamp: none begins with a packet's text.
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.size() > 20 && line[4] == '/' && line[7] == '/') << line.substr(0, 80);
}

TEST_F(UDPTransport, LoopGuardAndUnresolvableTargetAreWriteErrors) {
  // A request addressed to a's own port is refused by the loop guard, and the first event is a
  // write error.
  ASSERT_TRUE(a.Send(SIPMessage(Request(a.Port(), a.Port(), "loop@127.0.0.1"))));
  auto e = a.Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetType(), SIPTransportEvent::UDPWriteError);

  // A name nobody knows: the DNS server is a loopback port where nothing listens.
  plat::SetDnsServer(Address::Loopback(), testsupport::FreeUdpPort());
  plat::SetDnsTimeout(1, 1);
  SIPMessage nowhere(Request(a.Port(), b.Port(), "nowhere@127.0.0.1"));
  nowhere.SetInternalHeader("SENDADDR", "name.invalid");
  // Queuing still succeeds; the failure arrives later as a UDPWriteError event.
  EXPECT_TRUE(a.Send(nowhere));
  // Resets the server setting before waiting, so a failing expectation cannot leave the resolver
  // aimed at the dead port.
  plat::SetDnsServer(Address());
  e = a.Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetType(), SIPTransportEvent::UDPWriteError);
}

TEST_F(UDPTransport, ATargetNameIsLookedUpOncePerSend) {
  const std::string log = ::testing::TempDir() + "dns-queries-" + std::to_string(::getpid()) + ".log";
  std::remove(log.c_str());
  // With no caching, a second look-up in the transport would reach the server and show up in the
  // log.
  plat::SetDnsCacheTime(std::chrono::milliseconds(0));  // every look-up reaches the server
  {
    // Scoped so the server stops and its log is complete before it is counted.
    testsupport::DnsServer dns({"--host-record=peer.example.test,127.0.0.1"}, log);
    ASSERT_TRUE(dns.Running());
    std::string request = Request(a.Port(), b.Port(), "named@127.0.0.1");
    const std::string literal = "sip:bob@127.0.0.1:" + std::to_string(b.Port());
    // Replaces the literal in the Request-URI with a name, forcing a to resolve it.
    request.replace(request.find(literal), literal.size(), "sip:bob@peer.example.test:" + std::to_string(b.Port()));
    ASSERT_TRUE(a.Send(SIPMessage(request)));
    ASSERT_TRUE(a.NextOf(SIPTransportEvent::UDPWritten));
    auto e = b.NextOf(SIPTransportEvent::UDPReceived);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage()->GetCallIdText(), "named@127.0.0.1");
  }
  // The server is gone (its log is complete): the name was asked for once,
  // the readiness probe aside.
  std::ifstream in(log);
  std::string line;
  int queries = 0;
  while (std::getline(in, line))
    if (line.find("query[A] peer.example.test") != std::string::npos) ++queries;
  EXPECT_EQ(queries, 1);
  std::remove(log.c_str());
  // Puts the cache time back for the tests that follow.
  plat::SetDnsCacheTime(std::chrono::milliseconds(5000));
}

TEST_F(UDPTransport, KeepAliveSendsCRLFAndReportsNothing) {
  std::mutex m;
  std::vector<std::string> out;
  SetWritePacketLog([&](const std::string &e) {
    std::lock_guard<std::mutex> lock(m);
    out.push_back(e);
  });
  SIPMessage keepAlive("KEEP-ALIVE sip:127.0.0.1:" + std::to_string(raw.GetPort()) + " SIP/2.0\r\n\r\n");
  ASSERT_TRUE(keepAlive.IsKeepAlive());
  ASSERT_TRUE(a.Send(keepAlive));
  // Only CRLF goes on the wire for a keep-alive.
  EXPECT_EQ(ReadRaw(), "\r\n");
  // A message sent after it is written after it: its report is the first
  // one, so nothing was reported for the keep-alive.
  ASSERT_TRUE(a.Send(SIPMessage(Request(a.Port(), raw.GetPort(), "after-keep-alive@127.0.0.1"))));
  auto e = a.Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetType(), SIPTransportEvent::UDPWritten);
  EXPECT_EQ(e->GetMessage()->GetCallIdText(), "after-keep-alive@127.0.0.1");
  SetWritePacketLog(nullptr);
  std::lock_guard<std::mutex> lock(m);
  // The write log saw both the keep-alive and the request, though only one event was reported.
  ASSERT_EQ(out.size(), 2u);
  // The keep-alive's log entry counts the 2 bytes sent but names the message by its first line.
  const std::string want = "SEND: XOR=0 2 Bytes to 127.0.0.1:" + std::to_string(raw.GetPort()) + ":UDP (KEEP-ALIVE";
  EXPECT_EQ(out[0].substr(0, want.size()), want);
}

TEST_F(UDPTransport, CloseWritesWhatWasQueuedFirst) {
  constexpr int kCount = 50;
  // A 1 MiB receive buffer holds all 50 datagrams before raw reads any, so none is dropped.
  ASSERT_TRUE(raw.SetOption(SOL_SOCKET, SO_RCVBUF, 1 << 20));  // room for all of them at once
  for (int i = 0; i < kCount; ++i)
    ASSERT_TRUE(a.Send(SIPMessage(Request(a.Port(), raw.GetPort(), "queued-" + std::to_string(i)))));
  a.Manager().Terminate();
  // After the last datagram, 500 ms of silence ends the count.
  raw.SetReadTimeout(500);
  int got = 0;
  while (!ReadRaw().empty()) ++got;
  // All 50 queued messages were written before Terminate closed the transport.
  EXPECT_EQ(got, kCount);
  // After the close the transport is gone: a write is an error, not a success.
  EXPECT_FALSE(a.Send(SIPMessage(Request(a.Port(), raw.GetPort(), "late"))));
}

}  // namespace
