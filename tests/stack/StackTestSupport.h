// Test helpers for the transaction layer and the stack: a scripted SIP peer
// on a plain loopback UDP socket, and a user agent that records every stack
// event it is given.
#pragma once

#include "parser/SIPMessage.h"
#include "platform/Socket.h"
#include "stack/SIPUserAgent.h"
#include "tools/GCObject.h"
#include "tools/Logger.h"
#include "transaction/SIPTransaction.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace stacktest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline bool WaitUntil(const std::function<bool()> &done, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// Keeps the stack's debug lines off the test output.
class QuietLogs : public ::testing::Environment {
 public:
  void SetUp() override { Tools::Logger::SetDefaultLevel(1); }
  // Transactions handed to the collector while still referenced are deleted
  // by its next sweep; wait for it so that none is left at exit.
  void TearDown() override {
    auto &collector = GC::Collector<SIPTransactions::SIPTransaction>::GetInstance();
    WaitUntil([&] { return collector.GetStaleCount() == 0; }, milliseconds(6000));
  }
};

inline double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct Datagram {
  std::string text;
  Clock::time_point when;
  std::uint16_t fromPort = 0;

  SIPParser::SIPMessage Message() const { return SIPParser::SIPMessage(text); }
};

// A plain UDP socket on 127.0.0.1 that records every datagram and can send
// whatever a test scripts.
class ScriptedPeer {
 public:
  using Responder = std::function<void(ScriptedPeer &, const Datagram &)>;

  ScriptedPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Room for a burst sent while a loaded machine keeps the reader waiting
    // (hundreds of requests a stack sends at once, with no retransmission
    // after it closes): the system's maximum, at most ReceiveBuffer.
    const int receiveBuffer = ReceiveBuffer;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const int stamped = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &stamped, sizeof stamped);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    reader_ = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
  }
  // Stops reading: from its return no responder runs any more.
  void Stop() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  ScriptedPeer(const ScriptedPeer &) = delete;
  ScriptedPeer &operator=(const ScriptedPeer &) = delete;

  std::uint16_t Port() const { return port_; }

  void SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }

  bool SendTo(std::uint16_t port, const std::string &text) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr) ==
           static_cast<ssize_t>(text.size());
  }
  bool Send(std::uint16_t port, const SIPParser::SIPMessage &message) { return SendTo(port, message.AsString()); }

  std::vector<Datagram> Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // With false, datagrams only go to the responder and are not kept.
  void SetKeep(bool keep) {
    std::lock_guard lock(mutex_);
    keep_ = keep;
  }

  // Received datagrams whose message satisfies the filter.
  std::vector<Datagram> Matching(const std::function<bool(SIPParser::SIPMessage &)> &filter) const {
    std::vector<Datagram> out;
    for (const Datagram &d : Received()) {
      SIPParser::SIPMessage m = d.Message();
      if (filter(m)) out.push_back(d);
    }
    return out;
  }

  // Waits until at least count datagrams pass the filter.
  std::vector<Datagram> WaitFor(std::size_t count, const std::function<bool(SIPParser::SIPMessage &)> &filter,
                                milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      auto found = Matching(filter);
      if (found.size() >= count || Clock::now() >= deadline) return found;
      std::unique_lock lock(mutex_);
      arrived_.wait_for(lock, milliseconds(50));
    }
  }

 private:
  void Run() {
    std::vector<char> buffer(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      iovec data{buffer.data(), buffer.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr m{};
      m.msg_name = &from;
      m.msg_namelen = sizeof from;
      m.msg_iov = &data;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd_, &m, 0);
      if (n <= 0) continue;
      Datagram d{std::string(buffer.data(), static_cast<std::size_t>(n)), ArrivedAt(m), ntohs(from.sin_port)};
      Responder responder;
      {
        std::lock_guard lock(mutex_);
        if (keep_) received_.push_back(d);
        responder = responder_;
      }
      arrived_.notify_all();
      if (responder) responder(*this, d);
    }
  }

  // When the datagram reached the socket, from the kernel's stamp: a reader
  // that a loaded machine kept waiting would otherwise see every datagram
  // late and the gaps between them wrong.
  static Clock::time_point ArrivedAt(msghdr &m) {
    const Clock::time_point now = Clock::now();
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      timespec wall{};
      ::clock_gettime(CLOCK_REALTIME, &wall);
      const auto waited = std::chrono::seconds(wall.tv_sec - stamp.tv_sec) +
                          std::chrono::nanoseconds(wall.tv_nsec - stamp.tv_nsec);
      if (waited.count() > 0) return now - std::chrono::duration_cast<Clock::duration>(waited);
    }
    return now;
  }

  static constexpr int ReceiveBuffer = 4 << 20;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Datagram> received_;
  bool keep_ = true;
  Responder responder_;
  std::thread reader_;
};

// A user agent that keeps every stack event it is given.
class RecordingUserAgent : public SIP::SIPUserAgent {
 public:
  using Handler = std::function<void(RecordingUserAgent &, SIP::SIPStackEvent &)>;

  ~RecordingUserAgent() override { StopWorkers(); }

  // Listens on 127.0.0.1 on a free port with one worker.
  bool Start(std::int32_t workers = 1) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const std::uint16_t port = FreePort();
      GetProfile().GetTransport().SetUDPListener(plat::Address::Loopback(), port);
      if (Initialize(workers)) {
        port_ = port;
        return true;
      }
    }
    return false;
  }
  std::uint16_t Port() const { return port_; }

  void SetHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  void ProcessStackEvent(std::unique_ptr<SIP::SIPStackEvent> event) override {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (handler) handler(*this, *event);
    {
      std::lock_guard lock(mutex_);
      const std::int32_t kind = event->GetKind();
      if (kind >= 0 && kind < static_cast<std::int32_t>(counts_.size())) ++counts_[static_cast<std::size_t>(kind)];
      if (keep_) events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  // With false, events are counted by kind but not kept.
  void SetKeepEvents(bool keep) {
    std::lock_guard lock(mutex_);
    keep_ = keep;
  }
  std::size_t Count(std::int32_t kind) {
    std::lock_guard lock(mutex_);
    return kind >= 0 && kind < static_cast<std::int32_t>(counts_.size()) ? counts_[static_cast<std::size_t>(kind)] : 0;
  }

  // Events of a kind, optionally filtered.
  template <class E>
  std::vector<E *> Events(const std::function<bool(E &)> &filter = nullptr) {
    std::lock_guard lock(mutex_);
    std::vector<E *> out;
    for (auto &e : events_) {
      auto *typed = dynamic_cast<E *>(e.get());
      if (typed != nullptr && (!filter || filter(*typed))) out.push_back(typed);
    }
    return out;
  }

  template <class E>
  std::vector<E *> WaitFor(std::size_t count, const std::function<bool(E &)> &filter, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      auto found = Events<E>(filter);
      if (found.size() >= count || Clock::now() >= deadline) return found;
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, milliseconds(50));
    }
  }

  static std::uint16_t FreePort() {
    plat::UdpSocket probe;
    if (!probe.Listen(plat::Address::Loopback(), 0)) return 0;
    return probe.GetPort();
  }

 private:
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<SIP::SIPStackEvent>> events_;
  std::array<std::size_t, 8> counts_{};
  bool keep_ = true;
  Handler handler_;
};

// A handler that answers every request passed up with the status code.
inline RecordingUserAgent::Handler AnswerRequests(std::uint16_t code) {
  return [code](RecordingUserAgent &self, SIP::SIPStackEvent &event) {
    auto *arrival = dynamic_cast<SIP::SIPMessageArrival *>(&event);
    if (arrival == nullptr || !arrival->GetMessage().IsRequest()) return;
    SIPParser::SIPMessage response;
    arrival->GetMessage().CreateResponse(response, code);
    SIPParser::TransactionId id;
    self.SendMessage(response, id);
  };
}

// Message texts for the tests.
inline std::string Request(const std::string &method, const std::string &requestUri, std::uint16_t viaPort,
                           const std::string &branch, const std::string &callId, std::uint32_t cseq,
                           const std::string &extra = std::string()) {
  return method + " " + requestUri + " SIP/2.0\r\n" +
         "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(viaPort) + ";branch=" + branch + "\r\n" +
         "From: <sip:alice@127.0.0.1>;tag=from1\r\n" +
         "To: <sip:bob@127.0.0.1>\r\n" +
         "Call-ID: " + callId + "\r\n" +
         "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" +
         "Max-Forwards: 70\r\n" + extra +
         "Content-Length: 0\r\n\r\n";
}

inline std::string Response(const std::string &requestText, std::uint16_t code, const std::string &toTag = "") {
  SIPParser::SIPMessage request(requestText);
  SIPParser::SIPMessage response;
  request.CreateResponse(response, code);
  if (!toTag.empty() && code != 100) {
    SIPParser::To to;
    response.GetTo(to);
    to.SetParameter("tag", toTag);
    response.SetTo(to);
  }
  return response.AsString();
}

// The text with the first occurrence of one part replaced.
inline std::string Replaced(std::string text, const std::string &from, const std::string &to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

inline bool IsMethod(SIPParser::SIPMessage &m, const char *method) { return m.IsRequest() && m.GetMethod() == method; }

// Moves the transaction timers on by the time, one tick per 100 ms; for
// stacks whose timer thread the test has stopped (StopTimerThread).
inline void StepTime(SIPTimers::SIPTimerManager &timers, milliseconds time) {
  for (auto t = milliseconds(0); t < time; t += milliseconds(SIPTimers::SIPTimerManager::TickInterval))
    timers.ProcessTimers();
}

// Writes a marker request to the peer outside any transaction and waits for
// it: whatever the stack queued on its transport before has reached the
// peer by then.
inline bool FlushTransport(RecordingUserAgent &ua, ScriptedPeer &peer) {
  static std::atomic<int> serial{0};
  const std::string callId = "flush-" + std::to_string(++serial) + "@t";
  ua.TransportWrite(SIPParser::SIPMessage(Request("OPTIONS", "sip:flush@127.0.0.1:" + std::to_string(peer.Port()),
                                                  ua.Port(), "z9hG4bK" + callId, callId, 1)));
  return !peer
              .WaitFor(1, [&](SIPParser::SIPMessage &m) { return m.IsRequest() && m.GetCallIdText() == callId; },
                       milliseconds(5000))
              .empty();
}

}  // namespace stacktest
