// Helpers of the telephone window's tests: the window built on settings in
// a temporary folder (which is also the working directory, where the
// engine writes its logs), its SIP listener on loopback, modal dialogs
// answered by a timer, label waits and screenshots.
#pragma once

#include "app/LogonDialog.h"
#include "app/TallixDlg.h"
#include "engine/SoftPhoneManager.h"
#include "platform/Socket.h"
#include "support/Ports.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

// Texts in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace tallixtest {

// The working directory for as long as the object lives.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const QString& path) : previous_(QDir::currentPath()) { QDir::setCurrent(path); }
  ~WorkingDirectory() { QDir::setCurrent(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  QString previous_;
};

inline Tlx::SoftPhoneOptions OptionsIn(const QTemporaryDir& dir) {
  Tlx::SoftPhoneOptions options;
  options.folder = dir.path().toStdString();
  options.keyPath = dir.filePath(QStringLiteral("secret.key")).toStdString();
  return options;
}

// The window with the logon dialog's run replaced: it answers with the
// result set here and counts its runs.
class TestDialog : public CTallixDlg {
 public:
  explicit TestDialog(const Tlx::SoftPhoneOptions& options) : CTallixDlg(options) {
    // SIP on a free loopback port, the control server on any free port.
    const std::uint16_t first = testsupport::FreeUdpPort();
    GetManager()->SetSIPListener(plat::Address::Loopback(), first, static_cast<std::uint16_t>(first + 50), 0);
    GetManager()->SetControlServerPort(0);
  }

  int logonRuns = 0;
  // What the logon dialog's run returns; null runs the real dialog.
  std::function<int(CLogonDialog&)> logon = [](CLogonDialog&) { return int(QDialog::Accepted); };

 protected:
  int RunLogonDialog() override {
    ++logonRuns;
    return logon ? logon(*LogonDialog()) : CTallixDlg::RunLogonDialog();
  }
};

// Waits for the label to show the text; the failure names what it shows.
inline ::testing::AssertionResult WaitForLabel(const CTallixDlg& dialog, const char* label, const QString& text,
                                               int ms = 20000) {
  if (QTest::qWaitFor([&] { return dialog.LabelText(label) == text; }, ms)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "label \"" << label << "\" shows \""
                                       << dialog.LabelText(label).toStdString() << "\", not \""
                                       << text.toStdString() << "\"";
}

// Waits for the call timer to show at least the time given ("HH:MM:SS"): a
// window thread held up by a loaded machine may go from 00:00:01 to 00:00:03.
inline ::testing::AssertionResult WaitForTimerAtLeast(const CTallixDlg& dialog, const QString& time,
                                                      int ms = 20000) {
  if (QTest::qWaitFor([&] { return dialog.LabelText(CTallixDlg::kTimerLabel) >= time; }, ms)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the timer shows \""
                                       << dialog.LabelText(CTallixDlg::kTimerLabel).toStdString()
                                       << "\", not yet \"" << time.toStdString() << "\"";
}

// Runs fn on each showing of a modal dialog of type T while it lives,
// checked every 10 ms on the window thread; counts the showings handled.
template <typename T>
class ModalHandler {
 public:
  explicit ModalHandler(std::function<void(T&)> fn) : fn_(std::move(fn)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal != last_) {
        // The dialog handled last has closed: its next showing counts anew.
        last_ = nullptr;
      }
      T* wanted = dynamic_cast<T*>(modal);
      if (wanted != nullptr && wanted != last_ && wanted->isVisible()) {
        last_ = wanted;
        ++handled;
        fn_(*wanted);
      }
    });
    timer_.start(10);
  }
  int handled = 0;

 private:
  std::function<void(T&)> fn_;
  QPointer<QWidget> last_;
  QTimer timer_;
};

// Saves what the window shows as build-test/screenshots/<name>.png.
inline void Screenshot(QWidget& widget, const QString& name) {
  const QString folder = QStringLiteral(TALLIX_BUILD_DIR "/screenshots");
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// The accounts of the tests that go the whole road through Kamailio and
// baresip: ours and baresip's, the password Kamailio gives every account,
// and the tone baresip's microphone plays.
namespace road {
constexpr const char* kOurUser = "1001";
constexpr const char* kItsUser = "2002";
constexpr const char* kPassword = "secret";
constexpr double kBaresipToneHz = 440;
// The RMS level from which a recording holds a peer's tone.
constexpr double kHeardLevel = 500;

// The dialog's control of that object name; the test fails without one.
template <typename T>
T* Control(QWidget& dialog, const char* id) {
  T* control = dialog.findChild<T*>(QString::fromLatin1(id));
  EXPECT_NE(control, nullptr) << "control " << id;
  return control;
}
}  // namespace road

}  // namespace tallixtest
