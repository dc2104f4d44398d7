// A test peer's process: started with its output in a log file and its
// input from /dev/null, ended with the test process, and stopped by its
// process id.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <initializer_list>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

// The first of the paths that is an executable file, or empty when none is
// (the peer is not installed).
inline std::string FirstExecutable(std::initializer_list<const char *> paths) {
  for (const char *p : paths)
    if (::access(p, X_OK) == 0) return p;
  return std::string();
}

// Starts args[0] with the arguments; its standard output and error are
// appended to the log file. The process id, or -1.
inline pid_t SpawnLogged(std::vector<std::string> args, const std::string &logPath) {
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Opened before the fork: the child only redirects and executes.
  const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (logFd < 0 || nullFd < 0) {
    if (logFd >= 0) ::close(logFd);
    if (nullFd >= 0) ::close(nullFd);
    return -1;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The peer ends with the test process, even when that one crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(nullFd, STDIN_FILENO);
    ::dup2(logFd, STDOUT_FILENO);
    ::dup2(logFd, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(logFd);
  ::close(nullFd);
  return pid < 0 ? -1 : pid;
}

// SIGTERM to the process, SIGKILL when it has not ended within the grace
// time; the pid becomes -1.
inline void StopProcess(pid_t &pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid = -1;
}

// Whether the process has ended (it is reaped then, and pid becomes -1).
inline bool HasEnded(pid_t &pid) {
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) pid = -1;
  return pid <= 0;
}

}  // namespace testsupport
