#include "app/TallixApp.h"

#include "app/MessageBox.h"
#include "app/TallixDlg.h"

#include <QDir>
#include <QGuiApplication>
#include <QLockFile>
#include <QStandardPaths>

#include <cstdio>
#include <memory>

namespace {

// On a platform that draws nowhere a message box would wait for a click
// nobody can give: the message goes to the standard error instead.
void InstallHeadlessMessages() {
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    app::SetMessageBoxFunction([](QWidget*, const QString& text, const QString& caption) {
      std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    });
  }
}

}  // namespace

QString CTallixApp::LockPath() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) {
    folder = QDir::tempPath();
  }
  return QDir(folder).filePath(QString::fromLatin1(kLockName));
}

int CTallixApp::Run() {
  InstallHeadlessMessages();
  QLockFile lock(LockPath());
  // The lock is held for as long as the window runs, however long that is;
  // a lock left by a process that has died is taken over.
  lock.setStaleLockTime(0);
  if (!lock.tryLock(0)) {
    if (lock.error() == QLockFile::LockFailedError) {
      app::ShowMessageBox(nullptr, QString::fromLatin1(kAnotherInstanceText),
                          QString::fromLatin1(kAnotherInstanceCaption));
    } else {
      std::fprintf(stderr, "cannot create the lock file %s\n", qPrintable(LockPath()));
    }
    return kExitRefused;
  }
  auto dialog = std::make_unique<CTallixDlg>();
  dialog->exec();
  // The window has shut the engine down; it goes before the lock does.
  dialog.reset();
  lock.unlock();
  return kExitNormal;
}
