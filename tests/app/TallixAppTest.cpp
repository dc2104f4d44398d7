// The program itself, run as child processes on the offscreen platform with
// a home and runtime folder of their own: one instance per user session.
#include "app/TallixApp.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class TallixProgram {
 public:
  explicit TallixProgram(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(home.path());
  }
  ~TallixProgram() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  TallixProgram(const TallixProgram&) = delete;
  TallixProgram& operator=(const TallixProgram&) = delete;

  bool Start() {
    process_.start(QStringLiteral(TALLIX_PROGRAM), {});
    return process_.waitForStarted(10000);
  }
  qint64 Pid() const { return process_.processId(); }
  QProcess& Process() { return process_; }

 private:
  QProcess process_;
};

// The process id the lock file names, or 0.
qint64 LockHolder(const QString& lockPath) {
  QFile file(lockPath);
  if (!file.open(QIODevice::ReadOnly)) {
    return 0;
  }
  return file.readLine().trimmed().toLongLong();
}

TEST(TallixApp, ASecondInstanceIsRefusedAndALockLeftByADeadOneIsNot) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString runtime = home.filePath("run");
  ASSERT_TRUE(QDir().mkpath(runtime));
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString lockPath = QDir(runtime).filePath(QString::fromLatin1(CTallixApp::kLockName));

  TallixProgram first(home);
  ASSERT_TRUE(first.Start());
  // The first instance holds the lock once its window runs.
  ASSERT_TRUE(QTest::qWaitFor([&] { return LockHolder(lockPath) == first.Pid(); }, 60000))
      << first.Process().readAllStandardError().toStdString();

  TallixProgram second(home);
  ASSERT_TRUE(second.Start());
  ASSERT_TRUE(second.Process().waitForFinished(60000));
  EXPECT_EQ(second.Process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.Process().exitCode(), CTallixApp::kExitRefused);
  const QString said = QString::fromLocal8Bit(second.Process().readAllStandardError());
  EXPECT_TRUE(said.contains(QStringLiteral("error: another instance of the softphone is already running")))
      << said.toStdString();
  EXPECT_EQ(LockHolder(lockPath), first.Pid());

  // The first one dies without a word: its lock does not block the next.
  first.Process().kill();
  ASSERT_TRUE(first.Process().waitForFinished(10000));
  ASSERT_TRUE(QFile::exists(lockPath));
  TallixProgram third(home);
  ASSERT_TRUE(third.Start());
  EXPECT_TRUE(QTest::qWaitFor([&] { return LockHolder(lockPath) == third.Pid(); }, 60000))
      << third.Process().readAllStandardError().toStdString();
}

}  // namespace
