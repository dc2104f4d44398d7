// Clients for the HTTP and XML-RPC server tests: raw TCP clients on loopback,
// outside programs (curl, python3) run with a time limit, and a capture of
// the trace lines.
#pragma once

#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace httptest {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, 0 when it has passed.
inline int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// ---------------------------------------------------------------- raw clients

// A connected TCP socket to 127.0.0.1:port (or the address given), or -1;
// the connecting may take up to limit.
inline int Connect(std::uint16_t port, const char *address = "127.0.0.1",
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{};
  tv.tv_sec = limit.count() / 1000;
  tv.tv_usec = (limit.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

// How a read from the server ended.
struct Received {
  std::string data;
  bool closed = false;   // the server ended the stream cleanly
  bool reset = false;    // the connection was reset
  bool timedOut = false;
};

// Reads until the server closes, the connection breaks or the time is up.
inline Received ReadToEnd(int fd, std::chrono::milliseconds limit) {
  Received r;
  const auto deadline = Clock::now() + limit;
  char buf[8192];
  for (;;) {
    const int left = MsLeft(deadline);
    if (left == 0) {
      r.timedOut = true;
      return r;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      r.data.append(buf, std::size_t(n));
    } else if (n == 0) {
      r.closed = true;
      return r;
    } else if (errno != EINTR) {
      r.reset = true;
      return r;
    }
  }
}

// The status code of a response text, 0 when it does not start like one.
inline int StatusOf(const std::string &response) {
  if (response.compare(0, 9, "HTTP/1.1 ") != 0 || response.size() < 12) return 0;
  return std::atoi(response.substr(9, 3).c_str());
}

// True when the text holds one complete response (its Content-Length satisfied).
inline bool IsCompleteResponse(const std::string &response) {
  const auto end = response.find("\r\n\r\n");
  if (end == std::string::npos || StatusOf(response) == 0) return false;
  const auto cl = response.find("Content-Length: ");
  if (cl == std::string::npos || cl > end) return false;
  const std::size_t length = std::strtoul(response.c_str() + cl + 16, nullptr, 10);
  return response.size() >= end + 4 + length;
}

// Reads one complete response, leaving the connection open.
inline std::string ReadResponse(int fd, std::chrono::milliseconds limit) {
  std::string data;
  const auto deadline = Clock::now() + limit;
  char buf[8192];
  while (!IsCompleteResponse(data)) {
    const int left = MsLeft(deadline);
    if (left == 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, std::size_t(n));
  }
  return data;
}

// One request on a fresh connection; the whole answer up to the server's close.
inline Received Exchange(std::uint16_t port, std::string_view request,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  Received r;
  const int fd = Connect(port);
  if (fd < 0) {
    r.reset = true;
    return r;
  }
  SendAll(fd, request);
  r = ReadToEnd(fd, limit);
  ::close(fd);
  return r;
}

inline std::string Post(std::string_view path, std::string_view body, std::string_view extraHeaders = {}) {
  return std::string("POST ") + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" +
         std::string(extraHeaders) + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

inline std::string MethodCall(std::string_view method, std::string_view params = {}) {
  return "<?xml version=\"1.0\"?><methodCall><methodName>" + std::string(method) + "</methodName><params>" +
         std::string(params) + "</params></methodCall>";
}

// ---------------------------------------------------------------- programs

// The full path of a program in the PATH or in /usr/bin, or empty.
inline std::string FindProgram(const std::string &name) {
  std::vector<std::string> dirs = {"/usr/bin", "/bin", "/usr/local/bin"};
  if (const char *path = std::getenv("PATH")) {
    std::string p(path);
    for (std::size_t start = 0; start <= p.size();) {
      const auto end = p.find(':', start);
      dirs.push_back(p.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const auto &d : dirs) {
    const std::string full = d + "/" + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

struct ProgramResult {
  int exitCode = -1;
  bool timedOut = false;
  std::string output;  // standard output and standard error together
};

// Runs the program with its arguments and input, stopping it at the limit.
inline ProgramResult RunProgram(const std::vector<std::string> &args, const std::string &input,
                                std::chrono::milliseconds limit) {
  ProgramResult result;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return result;
  }
  std::vector<std::string> copy = args;
  std::vector<char *> argv;
  for (auto &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return result;
  }
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  ::close(in[1]);
  const auto deadline = Clock::now() + limit;
  char buf[4096];
  for (;;) {
    const int left = MsLeft(deadline);
    if (left == 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, std::size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// curl with the arguments, then the URL; the output ends with a line holding the status code.
inline ProgramResult Curl(const std::string &url, const std::vector<std::string> &extra,
                          const std::string &input = {}) {
  std::vector<std::string> args = {FindProgram("curl"), "-sS", "--max-time", "20", "-o", "-", "-w", "\n%{http_code}"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  return RunProgram(args, input, std::chrono::seconds(30));
}

// ---------------------------------------------------------------- trace

// Collects the trace lines written while it lives, keeping them off the screen.
class TraceCapture {
 public:
  explicit TraceCapture(unsigned level = 3) : oldLevel_(plat::Trace::GetLevel()) {
    plat::Trace::Open("/dev/null");
    plat::Trace::SetLevel(level);
    plat::Trace::SetObserver([this](unsigned, const char *, int, const std::string &text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(text);
    });
  }
  ~TraceCapture() {
    plat::Trace::SetObserver(nullptr);
    plat::Trace::SetLevel(oldLevel_);
    plat::Trace::Close();
  }
  TraceCapture(const TraceCapture &) = delete;
  TraceCapture &operator=(const TraceCapture &) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::size_t Count(const std::string &prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto &l : lines_)
      if (l.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
  bool Contains(const std::string &text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  unsigned oldLevel_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Waits until the condition holds or the limit passes; the condition's last value.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace httptest
