// baresip as a real second phone for tests: started on 127.0.0.1 with the
// project's configuration (testdata/baresip/config) on free ports, in a
// temporary directory, without a sound card (a sine tone is its
// microphone, what it hears goes to a WAV file), and driven through its
// ctrl_tcp module: netstring-framed JSON commands on one TCP connection,
// answered by responses that carry the command's token, with call events
// in between. Stopped by its process id.
#pragma once

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Ports.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

struct BaresipOptions {
  std::string user = "bob";
  // "127.0.0.1:PORT" of a registrar to register with (every 60 s), or
  // empty for an account that does not register.
  std::string registrar;
  std::string password = "secret";
  // Its microphone: a 440 Hz sine, or "aufile,PATH" for a WAV file of
  // 48 kHz stereo (the call ends when the file does).
  std::string audioSource = "ausine,440";
  // The only audio codecs it offers and takes ("PCMU", "GSM", comma
  // separated), or empty for all it has.
  std::string audioCodecs;
};

class Baresip {
 public:
  using Options = BaresipOptions;
  using Clock = std::chrono::steady_clock;

  Baresip() = default;
  ~Baresip() {
    Stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  Baresip(const Baresip &) = delete;
  Baresip &operator=(const Baresip &) = delete;

  // The binary, or empty when baresip is not installed.
  static std::string Binary() { return FirstExecutable({"/usr/bin/baresip", "/usr/local/bin/baresip"}); }
  static bool IsInstalled() { return !Binary().empty(); }

  // Starts baresip and connects to its control port.
  bool Start(const Options &options = Options()) {
    if (!IsInstalled()) return false;
    options_ = options;
    char dirTemplate[] = "/tmp/tallix-baresip-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) return false;
    dir_ = dirTemplate;
    for (int attempt = 0; attempt < 5; ++attempt) {
      sipPort_ = FreeTcpAndUdpPort();
      ctrlPort_ = FreeTcpAndUdpPort();
      if (sipPort_ != 0 && ctrlPort_ != 0 && sipPort_ != ctrlPort_ && WriteConfig() && Spawn() && Connect())
        return true;
      Stop();
    }
    return false;
  }

  // SIGTERM to the process, SIGKILL when it has not ended within 1 s (it
  // may wait for answers to its last requests; nothing here needs them).
  void Stop() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    stop_ = false;
    StopProcess(pid_, std::chrono::milliseconds(1000));
  }

  std::uint16_t SipPort() const { return sipPort_; }
  pid_t Pid() const { return pid_; }
  // Its address of record as this side calls it directly: sip:USER@127.0.0.1:PORT.
  std::string URI() const { return "sip:" + options_.user + "@127.0.0.1:" + std::to_string(sipPort_); }
  // The WAV file its sndfile module wrote of what it decoded in its last
  // call ("dump-...-dec.wav"), or empty. Its own source is a 440 Hz sine
  // unless the options name another.
  std::string HeardPath() const {
    std::string found;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(dir_, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("dump-", 0) == 0 && name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0 &&
          name > std::filesystem::path(found).filename().string())
        found = entry.path().string();
    }
    return found;
  }

  // Runs a command; the JSON response, or empty when none came in time.
  std::string Command(const std::string &command, const std::string &params = std::string(),
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const std::string token = "t" + std::to_string(++serial_);
    std::string json = "{\"command\":\"" + command + "\"";
    if (!params.empty()) json += ",\"params\":\"" + Escaped(params) + "\"";
    json += ",\"token\":\"" + token + "\"}";
    const std::string framed = std::to_string(json.size()) + ":" + json + ",";
    if (::send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size()))
      return std::string();
    return WaitMessage([&](const std::string &m) {
      return m.find("\"response\":true") != std::string::npos &&
             m.find("\"token\":\"" + token + "\"") != std::string::npos;
    }, limit);
  }

  // Waits for the count-th event of the type ("CALL_INCOMING",
  // "CALL_ESTABLISHED", "CALL_CLOSED", "CALL_RINGING", "CALL_DTMF_START",
  // "REGISTER_OK", ...); its JSON, or empty at the limit.
  std::string WaitEvent(const std::string &type, std::size_t count = 1,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::size_t seen = 0;
    return WaitMessage([&](const std::string &m) {
      if (m.find("\"event\":true") == std::string::npos ||
          m.find("\"type\":\"" + type + "\"") == std::string::npos)
        return false;
      return ++seen >= count;
    }, limit);
  }

  // A field of a JSON message as text ("param", "peeruri", ...).
  static std::string Field(const std::string &json, const std::string &name) {
    const std::string key = "\"" + name + "\":\"";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return std::string();
    std::string out;
    for (std::size_t i = at + key.size(); i < json.size() && json[i] != '"'; ++i) {
      if (json[i] == '\\' && i + 1 < json.size()) ++i;
      out += json[i];
    }
    return out;
  }

  // Every control message so far, one a line.
  std::string Messages() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const std::string &m : messages_) out += m + "\n";
    return out;
  }

  // Everything baresip wrote to its standard output and error.
  std::string Log() const { return TestSupport::ReadFile(dir_ + "/baresip.log"); }

 private:
  static std::string Escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }

  // A port free for both UDP and TCP on loopback now (baresip takes both).
  static std::uint16_t FreeTcpAndUdpPort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const std::uint16_t port = FreeUdpPort();
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
      if (fd >= 0) ::close(fd);
      if (port != 0 && free) return port;
    }
    return 0;
  }

  static std::string Replace(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  }

  bool WriteConfig() {
    std::string config = TestSupport::ReadFile(std::string(TALLIX_TESTDATA) + "/baresip/config");
    if (config.empty()) return false;
    // RTP ports beside the SIP port; nothing flows at this layer.
    const unsigned rtp = 20000u + (sipPort_ % 20000u) / 2u * 2u;
    config = Replace(config, "@SIP_PORT@", std::to_string(sipPort_));
    config = Replace(config, "@CTRL_PORT@", std::to_string(ctrlPort_));
    config = Replace(config, "@DIR@", dir_);
    config = Replace(config, "@AUDIO_SOURCE@", options_.audioSource);
    config = Replace(config, "@RTP_PORTS@", std::to_string(rtp) + "-" + std::to_string(rtp + 40));
    std::ofstream(dir_ + "/config") << config;
    std::string account = "<sip:" + options_.user + "@127.0.0.1";
    if (options_.registrar.empty())
      account += ">;regint=0";
    else
      account = "<sip:" + options_.user + "@" + options_.registrar + ">;auth_pass=" + options_.password +
                ";regint=60";
    if (!options_.audioCodecs.empty()) account += ";audio_codecs=" + options_.audioCodecs;
    std::ofstream(dir_ + "/accounts") << account << "\n";
    std::ofstream(dir_ + "/contacts");
    return true;
  }

  bool Spawn() {
    pid_ = SpawnLogged({Binary(), "-f", dir_}, dir_ + "/baresip.log");
    return pid_ > 0;
  }

  // Connects to the control port once baresip listens on it.
  bool Connect() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (HasEnded(pid_)) return false;  // a port was taken, or a bad config
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(ctrlPort_);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        fd_ = fd;
        reader_ = std::thread([this] { Read(); });
        // Ready once it answers a command.
        return !Command("listcalls").empty();
      }
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Splits the stream into netstrings: "LENGTH:JSON,".
  void Read() {
    std::string buffer;
    char chunk[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (;;) {
        const std::size_t colon = buffer.find(':');
        if (colon == std::string::npos || colon > 10) break;
        const std::size_t length = std::strtoul(buffer.substr(0, colon).c_str(), nullptr, 10);
        if (buffer.size() < colon + 1 + length + 1) break;
        {
          std::lock_guard lock(mutex_);
          messages_.push_back(buffer.substr(colon + 1, length));
        }
        changed_.notify_all();
        buffer.erase(0, colon + 1 + length + 1);
      }
    }
  }

  template <class Filter>
  std::string WaitMessage(Filter filter, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::size_t next = 0;
    std::string found;
    changed_.wait_for(lock, limit, [&] {
      for (; next < messages_.size(); ++next)
        if (filter(messages_[next])) {
          found = messages_[next];
          return true;
        }
      return false;
    });
    return found;
  }

  Options options_;
  std::string dir_;
  std::uint16_t sipPort_ = 0;
  std::uint16_t ctrlPort_ = 0;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> serial_{0};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

}  // namespace testsupport
