// SIPp as an exact SIP peer for tests: one scenario file from the test data
// (testdata/sipp/) played once against a phone on loopback, on a free port
// of its own, in a temporary directory, with every message it sent and
// received written to a log. Keywords given to Start stand in the scenario
// as [name]. Stopped by its process id.
#pragma once

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Ports.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

struct SippOptions {
  // The scenario's file name in testdata/sipp, or a full path.
  std::string scenario;
  // Where its first request goes ("127.0.0.1:PORT"); empty for a scenario
  // that starts by waiting for a request.
  std::string remote;
  // [name] → value in the scenario.
  std::map<std::string, std::string> keys;
  // The user part of its Request-URI (-s).
  std::string service = "sipp";
  // SIPp gives up (and fails) after this long.
  std::chrono::seconds timeout{60};
  // Its SIP port; 0 picks a free one.
  std::uint16_t port = 0;
};

class Sipp {
 public:
  using Options = SippOptions;

  Sipp() = default;
  ~Sipp() {
    Stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  Sipp(const Sipp &) = delete;
  Sipp &operator=(const Sipp &) = delete;

  // The binary, or empty when SIPp (Debian's sip-tester) is not installed.
  static std::string Binary() { return FirstExecutable({"/usr/bin/sipp", "/usr/local/bin/sipp"}); }
  static bool IsInstalled() { return !Binary().empty(); }

  // The scenario file a name stands for.
  static std::string ScenarioPath(const std::string &scenario) {
    if (scenario.find('/') != std::string::npos) return scenario;
    return std::string(TALLIX_TESTDATA) + "/sipp/" + scenario;
  }

  // Starts the scenario and waits until SIPp holds its port; false when
  // SIPp is missing or could not start. A port picked free that another
  // process takes before SIPp binds it is given up for a fresh one: nothing
  // the test sends to SIPp may reach anybody else.
  bool Start(const Options &options) {
    if (!IsInstalled()) return false;
    options_ = options;
    char dirTemplate[] = "/tmp/tallix-sipp-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) return false;
    dir_ = dirTemplate;
    const int attempts = options.port != 0 ? 1 : 5;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      port_ = options.port != 0 ? options.port : FreeUdpPort();
      if (port_ != 0 && Spawn(options) && WaitBound()) return true;
      Stop();
    }
    return false;
  }

  // Waits for SIPp to end; its exit status (0: the call passed, 1: it
  // failed, other values: SIPp could not run it), or -1 when it had not
  // ended within the limit (it is stopped then).
  int Wait(std::chrono::milliseconds limit = std::chrono::milliseconds(90000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitStatus_;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        Stop();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exitStatus_;
  }

  void Stop() { StopProcess(pid_, std::chrono::milliseconds(1000)); }

  std::uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  // "127.0.0.1:PORT" of SIPp itself.
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Every message SIPp sent and received, as it logged them.
  std::string Messages() const { return TestSupport::ReadFile(dir_ + "/messages.log"); }
  // What went wrong in the scenario, and SIPp's own output.
  std::string Errors() const {
    return TestSupport::ReadFile(dir_ + "/errors.log") + TestSupport::ReadFile(dir_ + "/sipp.log");
  }
  // Both, for a failure message.
  std::string Report() const { return "--- SIPp errors ---\n" + Errors() + "--- SIPp messages ---\n" + Messages(); }

 private:
  bool Spawn(const Options &options) {
    std::vector<std::string> args = {Binary(),
                                     "-sf", ScenarioPath(options.scenario),
                                     "-i", "127.0.0.1",
                                     "-p", std::to_string(port_),
                                     "-m", "1",
                                     "-s", options.service,
                                     "-nostdin",
                                     "-trace_msg", "-message_file", dir_ + "/messages.log",
                                     "-trace_err", "-error_file", dir_ + "/errors.log",
                                     "-timeout", std::to_string(options.timeout.count()) + "s",
                                     "-timeout_error"};
    for (const auto &[name, value] : options.keys) {
      args.push_back("-key");
      args.push_back(name);
      args.push_back(value);
    }
    if (!options.remote.empty()) args.push_back(options.remote);
    pid_ = SpawnLogged(args, dir_ + "/sipp.log");
    return pid_ > 0;
  }

  // Until SIPp holds its SIP port, or has played its call already (passed
  // or failed: Wait reports which); false when it could not run (the port
  // was taken) or has not bound the port within a loaded machine's bound.
  bool WaitBound() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ProcessHoldsUdpPort(pid_, port_)) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitStatus_ == PassedStatus || exitStatus_ == FailedStatus;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // SIPp's exit statuses for a call played to its end and for one that
  // went otherwise than the scenario said.
  static constexpr int PassedStatus = 0;
  static constexpr int FailedStatus = 1;

  Options options_;
  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

}  // namespace testsupport
