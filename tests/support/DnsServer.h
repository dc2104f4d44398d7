// A DNS server for tests: dnsmasq from Debian, started as a child process on
// 127.0.0.1 and a free high port, answering only the records it is given;
// and a silent one, a socket on loopback that counts the queries it gets and
// answers none but those of the names it is told to answer.
#pragma once

#include "platform/Dns.h"
#include "platform/Socket.h"

#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

class DnsServer {
 public:
  // records: dnsmasq options such as "--srv-host=..." and "--host-record=...".
  // With a query log, every query the server answers is logged to that file.
  explicit DnsServer(const std::vector<std::string> &records, const std::string &queryLog = std::string())
      : queryLog_(queryLog) {
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) Start(records);
  }
  ~DnsServer() {
    plat::SetDnsServer(plat::Address());
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  DnsServer(const DnsServer &) = delete;
  DnsServer &operator=(const DnsServer &) = delete;

  bool Running() const { return pid_ > 0; }
  std::uint16_t Port() const { return port_; }

 private:
  static std::uint16_t FreePort() {
    plat::UdpSocket probe;
    if (!probe.Listen(plat::Address::Loopback(), 0)) return 0;
    return probe.GetPort();
  }

  void Start(const std::vector<std::string> &records) {
    port_ = FreePort();
    if (port_ == 0) return;
    std::vector<std::string> args = {"dnsmasq", "-k", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
                                     "--listen-address=127.0.0.1", "--bind-interfaces",
                                     "--port=" + std::to_string(port_), "--pid-file=", "--user=root",
                                     "--group=root",
                                     queryLog_.empty() ? "--log-facility=/dev/null" : "--log-facility=" + queryLog_,
                                     "--host-record=ready.probe.test,127.0.0.1"};
    if (!queryLog_.empty()) args.push_back("--log-queries");
    args.insert(args.end(), records.begin(), records.end());
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
      std::vector<char *> argv;
      for (auto &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // Debian keeps it in /usr/sbin, which a user's PATH may leave out.
      ::execv("/usr/sbin/dnsmasq", argv.data());
      ::execvp("dnsmasq", argv.data());
      ::_exit(127);
    }
    pid_ = pid;
    plat::SetDnsServer(plat::Address::Loopback(), port_);
    plat::SetDnsTimeout(1, 1);
    // Wait until it answers.
    for (int i = 0; i < 100; ++i) {
      plat::SetDnsServer(plat::Address::Loopback(), port_);  // forgets the failed probe before
      plat::Address a;
      if (plat::GetHostAddress("ready.probe.test", a)) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) break;  // it died (port taken?)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    plat::SetDnsServer(plat::Address());
  }

  std::string queryLog_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The name server of every look-up from now on, until destroyed: it takes
// each query and answers none, so a look-up waits for the time given (per
// attempt) and fails. WaitForQuery tells when a look-up is waiting.
class SilentDnsServer {
 public:
  explicit SilentDnsServer(int timeoutSeconds, int attempts = 1) {
    if (!socket_.Listen(plat::Address::Loopback(), 0)) return;
    socket_.SetReadTimeout(50);
    plat::SetDnsServer(plat::Address::Loopback(), socket_.GetPort());
    plat::SetDnsTimeout(timeoutSeconds, attempts);
    reader_ = std::thread([this] { Run(); });
  }
  // One on the address and port given, which look-ups leave alone: the
  // server of a name-server configuration the test writes itself.
  SilentDnsServer(const plat::Address &bind, std::uint16_t port) : ownSettings_(false) {
    if (!socket_.Listen(bind, port)) return;
    socket_.SetReadTimeout(50);
    reader_ = std::thread([this] { Run(); });
  }
  ~SilentDnsServer() {
    if (ownSettings_) {
      plat::SetDnsServer(plat::Address());
      plat::SetDnsTimeout(0, 0);
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  SilentDnsServer(const SilentDnsServer &) = delete;
  SilentDnsServer &operator=(const SilentDnsServer &) = delete;

  bool Running() const { return reader_.joinable(); }
  int Queries() const { return queries_; }
  // From now on the A queries for the name are answered with the address,
  // each after the delay given; every other query stays unanswered.
  void Answer(const std::string &name, const plat::Address &address,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    std::lock_guard lock(mutex_);
    answers_.push_back({name, address, delay});
  }
  // Waits until count queries have come; false at the limit.
  bool WaitForQuery(int count = 1, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return queries_ >= count; });
  }
  // The names the queries asked for, in the order they came.
  std::vector<std::string> Names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct Answered {
    std::string name;
    plat::Address address;
    std::chrono::milliseconds delay;
  };
  // An answer waiting for its time.
  struct Reply {
    Clock::time_point due;
    std::string message;
    plat::Address to;
    std::uint16_t port;
  };

  void Run() {
    char buffer[1500];
    std::vector<Reply> replies;
    while (!stop_) {
      for (auto it = replies.begin(); it != replies.end();) {
        if (it->due > Clock::now()) {
          ++it;
          continue;
        }
        socket_.WriteTo(it->message.data(), it->message.size(), it->to, it->port);
        it = replies.erase(it);
      }
      std::size_t received = 0;
      plat::Address from;
      std::uint16_t port = 0;
      if (!socket_.ReadFrom(buffer, sizeof buffer, received, from, port) || received == 0) continue;
      {
        std::lock_guard lock(mutex_);
        const std::string name = QuestionName(buffer, received);
        names_.push_back(name);
        ++queries_;
        for (const Answered &a : answers_) {
          std::string message;
          if (a.name != name || !AnswerOf(buffer, received, a.address, message)) continue;
          replies.push_back({Clock::now() + a.delay, std::move(message), from, port});
          break;
        }
      }
      arrived_.notify_all();
    }
  }

  // The answer to an A query of one question: the question as it came and
  // one A record for it. False for any other query.
  static bool AnswerOf(const char *query, std::size_t size, const plat::Address &address, std::string &answer) {
    constexpr std::size_t HeaderSize = 12, TypeAndClass = 4;
    if (size < HeaderSize || query[4] != 0 || query[5] != 1) return false;  // one question
    std::size_t end = HeaderSize;
    while (end < size && query[end] != 0) end += 1 + static_cast<unsigned char>(query[end]);
    end += 1 + TypeAndClass;
    if (end > size || query[end - 4] != 0 || query[end - 3] != 1) return false;  // type A
    answer.assign(query, end);
    answer[2] = static_cast<char>(0x84 | (query[2] & 0x01));  // a response, authoritative, recursion as asked
    answer[3] = static_cast<char>(0x80);                      // recursion available, no error
    const char counts[] = {0, 1, 0, 1, 0, 0, 0, 0};           // one question, one answer, nothing else
    answer.replace(4, sizeof counts, counts, sizeof counts);
    const char record[] = {'\xc0', 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};  // the question's name, A, IN, 60 s, 4 bytes
    answer.append(record, sizeof record);
    const std::uint32_t net = address.Network();
    answer.append(reinterpret_cast<const char *>(&net), sizeof net);
    return true;
  }

  // The name of a query's question ("a.example.test"), bytes other than
  // those of a host name shown as '?'; empty when it is cut short.
  static std::string QuestionName(const char *message, std::size_t size) {
    std::string name;
    for (std::size_t at = 12; at < size;) {
      const std::size_t length = static_cast<unsigned char>(message[at++]);
      if (length == 0) return name;
      if (length > 63 || at + length > size) break;
      if (!name.empty()) name += '.';
      for (std::size_t i = 0; i < length; ++i) {
        const char c = message[at + i];
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '?';
      }
      at += length;
    }
    return std::string();
  }

  bool ownSettings_ = true;
  plat::UdpSocket socket_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::atomic<int> queries_{0};
  std::vector<std::string> names_;
  std::vector<Answered> answers_;
};

}  // namespace testsupport
