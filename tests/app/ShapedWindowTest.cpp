// The shaped window on a real X server: Xvfb on a display number it picks
// itself, and the probe program showing the Zelmora skin there.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// An Xvfb server started for one test and stopped by its process id.
class Xvfb {
 public:
  ~Xvfb() { Stop(); }

  // Starts the server; its display number, or an empty text with the reason.
  std::string Start(const std::string& binary, std::string& error) {
    int fds[2];
    if (pipe(fds) != 0) {
      error = std::strerror(errno);
      return {};
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {binary,    "-displayfd", fd,     "-screen", "0", "480x720x24",
                                      "-nolisten", "tcp",      "-br", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), environ);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid_ = -1;
      error = std::strerror(rc);
      return {};
    }
    std::string display;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
      display += c;
    }
    close(fds[0]);
    if (display.empty()) {
      error = "Xvfb gave no display number";
    }
    return display;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

// Runs a probe program on a fresh Xvfb display with the arguments; skips
// when Xvfb is not installed.
void RunProbe(const QString& program, const QStringList& arguments) {
  const QString binary = QStandardPaths::findExecutable("Xvfb");
  if (binary.isEmpty()) {
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the shaped window is not tested";
  }
  ASSERT_TRUE(QDir().mkpath(QStringLiteral(TALLIX_BUILD_DIR "/screenshots")));
  Xvfb server;
  std::string error;
  const std::string display = server.Start(binary.toStdString(), error);
  ASSERT_FALSE(display.empty()) << error;

  QProcess probe;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", QString::fromStdString(":" + display));
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.remove("XAUTHORITY");
  // libxkbcommon-x11 hands strndup strings that are not NUL-terminated, which
  // AddressSanitizer's strict string checks take for an overflow.
  QString asan = env.value("ASAN_OPTIONS");
  asan.replace("strict_string_checks=1", "strict_string_checks=0");
  env.insert("ASAN_OPTIONS", asan);
  env.insert("LSAN_OPTIONS", QStringLiteral("suppressions=" TALLIX_TESTDATA "/lsan-xcb.supp"));
  probe.setProcessEnvironment(env);
  probe.setProcessChannelMode(QProcess::MergedChannels);
  probe.start(program, arguments);
  ASSERT_TRUE(probe.waitForFinished(60000)) << "the probe did not finish";
  const std::string output = probe.readAll().toStdString();
  EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(probe.exitCode(), 0) << output;
}

TEST(ShapedWindow, MaskCutsTheWindowOnAnXServer) {
  RunProbe(QStringLiteral(TALLIX_SHAPE_PROBE),
           {QStringLiteral(TALLIX_SOURCE_DIR "/Skins/Zelmora/zm_skin.ini"),
            QStringLiteral(TALLIX_SOURCE_DIR "/Skins/Zelmora/zm_main.png"),
            QStringLiteral(TALLIX_BUILD_DIR "/screenshots/zelmora-xvfb.png")});
}

// The telephone window itself, with its engine built, takes the skin's shape.
TEST(ShapedWindow, TelephoneWindowIsShapedOnAnXServer) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  RunProbe(QStringLiteral(TALLIX_MAIN_WINDOW_PROBE),
           {folder.path(), QStringLiteral(TALLIX_SOURCE_DIR "/Skins/Zelmora/zm_main.png"),
            QStringLiteral(TALLIX_BUILD_DIR "/screenshots/main-xvfb.png")});
}

}  // namespace
