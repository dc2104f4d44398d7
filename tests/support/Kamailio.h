// Kamailio as a real registrar and proxy for tests: started in the
// foreground on 127.0.0.1 on a free port with the project's configuration
// (testdata/kamailio/kamailio.cfg), its runtime files and control socket in
// a temporary directory, stopped by its process id. kamcmd reads its
// tables through the control socket.
//
// Variants of the service are switches of that one configuration: each
// entry of Options::defines ("NAME" or "NAME=VALUE") reaches Kamailio as
// `-A NAME[=VALUE]`, and the configuration tests it with `#!ifdef NAME`.
// The configuration's header lists the switches it knows.
#pragma once

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Ports.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <glob.h>
#include <signal.h>
#include <sys/prctl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

struct KamailioOptions {
  std::string password = "secret";  // every account's password
  int maxExpires = 60;              // the longest registration granted (s)
  // Configuration switches, "NAME" or "NAME=VALUE" (see the file's head).
  std::vector<std::string> defines;

  // A switch added, for chaining: options.Define("MINEXP=3600").
  KamailioOptions &Define(const std::string &define) {
    defines.push_back(define);
    return *this;
  }
};

class Kamailio {
 public:
  using Options = KamailioOptions;

  Kamailio() = default;
  ~Kamailio() {
    Stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  Kamailio(const Kamailio &) = delete;
  Kamailio &operator=(const Kamailio &) = delete;

  // The binaries, or empty when Kamailio is not installed.
  static std::string Binary() { return FirstExecutable({"/usr/sbin/kamailio", "/usr/local/sbin/kamailio"}); }
  static std::string Kamcmd() { return FirstExecutable({"/usr/sbin/kamcmd", "/usr/local/sbin/kamcmd"}); }
  static bool IsInstalled() { return !Binary().empty() && !Kamcmd().empty() && !ModuleDir().empty(); }

  static std::string ModuleDir() {
    for (const char *pattern : {"/usr/lib/*/kamailio/modules", "/usr/lib/kamailio/modules",
                                "/usr/local/lib*/kamailio/modules"}) {
      glob_t g{};
      std::string found;
      if (::glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
      ::globfree(&g);
      if (!found.empty()) return found;
    }
    return std::string();
  }

  // Starts Kamailio and waits until its control socket answers.
  bool Start(const Options &options = Options()) {
    if (!IsInstalled()) return false;
    char dirTemplate[] = "/tmp/tallix-kamailio-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) return false;
    dir_ = dirTemplate;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreeUdpPort();
      if (port_ != 0 && Spawn(options) && WaitReady()) return true;
      Stop();
    }
    return false;
  }

  // SIGTERM to the process, SIGKILL when it has not ended within 5 s.
  void Stop() {
    StopProcess(pid_, std::chrono::milliseconds(5000));
  }

  std::uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  // "sip:127.0.0.1:PORT"
  std::string URI() const { return "sip:127.0.0.1:" + std::to_string(port_); }

  // The output of a kamcmd command over the control socket; empty on failure.
  std::string Control(const std::string &command) const {
    const std::string line = Kamcmd() + " -s unix:" + ControlPath() + " " + command + " 2>&1";
    std::string out;
    if (FILE *pipe = ::popen(line.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      if (::pclose(pipe) != 0) return std::string();
    }
    return out;
  }

  // What Kamailio wrote to its standard error.
  std::string Log() const { return TestSupport::ReadFile(dir_ + "/kamailio.log"); }

 private:
  std::string ControlPath() const { return dir_ + "/ctl"; }

  bool Spawn(const Options &options) {
    const std::string config = std::string(TALLIX_TESTDATA) + "/kamailio/kamailio.cfg";
    std::vector<std::string> args = {Binary(),
                                     "-f", config,
                                     "-DD", "-E",
                                     "-l", "udp:127.0.0.1:" + std::to_string(port_),
                                     "-L", ModuleDir(),
                                     "-Y", dir_,
                                     "-A", "CTLSOCK=\"unix:" + ControlPath() + "\"",
                                     "-A", "PASSWORD=\"" + options.password + "\"",
                                     "-A", "MAXEXP=" + std::to_string(options.maxExpires)};
    for (const std::string &define : options.defines) {
      args.push_back("-A");
      args.push_back(define);
    }
    pid_ = SpawnLogged(std::move(args), dir_ + "/kamailio.log");
    return pid_ > 0;
  }

  bool WaitReady() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      if (HasEnded(pid_)) return false;  // the port was taken, or a bad config
      if (!Control("core.uptime").empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace testsupport
