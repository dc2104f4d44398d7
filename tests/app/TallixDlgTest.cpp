// The telephone window on the offscreen platform: its start-up, keys and
// buttons, the state texts of the engine's reports raised on other threads,
// the call timer, the call history, the menu and the quit road.
#include "TallixTestSupport.h"

#include "app/AboutDlg.h"
#include "app/DiagnosticLogDlg.h"
#include "engine/CallProgressTones.h"
#include "engine/SoftPhoneSettings.h"
#include "parser/SIPURI.h"

#include <QFontMetrics>
#include <QMenu>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tallixtest::TestDialog;
using tallixtest::WaitForLabel;

class TallixDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // No REGISTER from a logon step in these tests.
    dialog_ = std::make_unique<TestDialog>(tallixtest::OptionsIn(dir_));
    dialog_->GetDefaultConfig()->SetBoolean(CLogonDialog::kCustomSection, CLogonDialog::kSendRegisterKey, false);
  }
  void TearDown() override { dialog_.reset(); }

  void Show() {
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog_->logonRuns > 0; }, 10000));
  }
  // Shown, with the engine's "SIP Initialized" as if SIP had started.
  void ShowReady() {
    Show();
    dialog_->OnSIPInitialised("");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog_->IsReady(); }, 10000));
  }
  void Click(const char* name) {
    CSkinButton* button = dialog_->FindButton(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  void AddHistory(const std::vector<std::string>& callees) {
    auto when = std::chrono::system_clock::now() - 1h;
    for (const std::string& callee : callees) {
      dialog_->GetSettings()->AddCall(SIPParser::SIPURI(callee), when);
      when += 1min;
    }
  }
  QString Phone() const { return dialog_->LabelText(CTallixDlg::kPhoneLabel); }
  QString State() const { return dialog_->LabelText(CTallixDlg::kStateLabel); }

  QTemporaryDir dir_;
  tallixtest::WorkingDirectory cwd_{dir_.path()};
  std::unique_ptr<TestDialog> dialog_;
};

TEST_F(TallixDlgTest, StartsWithTheSkinTitleFullVolumeAndTheLogonDialog) {
  Show();
  EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Orvanta"));
  // The working directory holds no skin: the source tree's is found.
  EXPECT_TRUE(dialog_->SkinPath().endsWith(QStringLiteral("Skins/Zelmora/zm_skin.ini"))) << dialog_->SkinPath().toStdString();
  for (const char* name : {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "zero", "star",
                           "pound", "call", "redial", "hangup", "clear", "register", "quit", "menu", "minimize",
                           "volumeup", "volumedown"}) {
    EXPECT_NE(dialog_->FindButton(QString::fromLatin1(name)), nullptr) << name;
  }
  for (const char* name : {"state", "calltimer", "phone", "msgpop"}) {
    EXPECT_NE(dialog_->FindLabel(QString::fromLatin1(name)), nullptr) << name;
  }
  EXPECT_EQ(dialog_->GetProgressValue(CTallixDlg::kVolumeBar), 100);
  EXPECT_EQ(dialog_->logonRuns, 1);
  EXPECT_FALSE(dialog_->IsReady());
  tallixtest::Screenshot(*dialog_, QStringLiteral("main-idle"));
}

TEST_F(TallixDlgTest, AutomaticLogonStartsTheEngineWithoutTheDialog) {
  dialog_->GetDefaultConfig()->SetBoolean(CLogonDialog::kCustomSection, CLogonDialog::kAutoLogonKey, true);
  dialog_->show();
  ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, CTallixDlg::kSIPInitText));
  EXPECT_TRUE(dialog_->IsReady());
  EXPECT_EQ(dialog_->logonRuns, 0);
}

TEST_F(TallixDlgTest, BeforeSIPIsInitialisedNoButtonActsButTheHistoryKeysStep) {
  AddHistory({"sip:101@example.com", "sip:102@example.com", "sip:103@example.com"});
  Show();
  dialog_->SetProgressValue(CTallixDlg::kVolumeBar, 50);
  for (const char* name : {"five", "call", "redial", "volumeup", "volumedown", "clear"}) {
    Click(name);
  }
  QTest::keyClick(dialog_.get(), Qt::Key_7);
  QTest::keyClick(dialog_.get(), Qt::Key_Return);
  EXPECT_TRUE(dialog_->DialledNumber().isEmpty());
  EXPECT_EQ(dialog_->GetProgressValue(CTallixDlg::kVolumeBar), 50);
  EXPECT_EQ(State(), QStringLiteral("Welcome"));
  QTest::keyClick(dialog_.get(), Qt::Key_Up);
  EXPECT_EQ(Phone(), QStringLiteral("102@example.com"));
}

TEST_F(TallixDlgTest, KeysDialClearAndPlaceTheCall) {
  ShowReady();
  QTest::keyClicks(dialog_.get(), QStringLiteral("123"));
  QTest::keyClick(dialog_.get(), Qt::Key_4, Qt::KeypadModifier);
  QTest::keyClick(dialog_.get(), Qt::Key_NumberSign);
  QTest::keyClick(dialog_.get(), Qt::Key_Asterisk);
  EXPECT_EQ(Phone(), QStringLiteral("1234#*"));
  QTest::keyClick(dialog_.get(), Qt::Key_Backspace);
  QTest::keyClick(dialog_.get(), Qt::Key_Backspace);
  EXPECT_EQ(Phone(), QStringLiteral("1234"));
  // Escape is taken by the window and does not close it.
  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  EXPECT_TRUE(dialog_->isVisible());
  // Enter presses "call": no account is set, so the engine cannot complete
  // the number and reports the failure.
  QTest::keyClick(dialog_.get(), Qt::Key_Enter);
  EXPECT_EQ(dialog_->LastNumber(), QStringLiteral("1234"));
  EXPECT_EQ(dialog_->LabelText(CTallixDlg::kTimerLabel), QStringLiteral("00:00:00"));
  EXPECT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, Tlx::SoftPhoneManager::NoDestinationError));
}

TEST_F(TallixDlgTest, ButtonsFollowTheTable) {
  ShowReady();
  dialog_->SetLabelText(CTallixDlg::kMessageLabel, QStringLiteral("note"));
  // "redial" before any call does nothing.
  Click("redial");
  EXPECT_TRUE(dialog_->DialledNumber().isEmpty());
  EXPECT_EQ(State(), CTallixDlg::kSIPInitText);
  EXPECT_TRUE(dialog_->LabelText(CTallixDlg::kMessageLabel).isEmpty());

  for (const char* name : {"five", "five", "one", "star", "pound", "zero"}) {
    Click(name);
  }
  EXPECT_EQ(Phone(), QStringLiteral("551*#0"));
  Click("clear");
  EXPECT_EQ(Phone(), QStringLiteral("551*#"));
  Click("hangup");
  EXPECT_TRUE(Phone().isEmpty());
  Click("clear");
  EXPECT_TRUE(Phone().isEmpty());

  dialog_->SetProgressValue(CTallixDlg::kVolumeBar, 95);
  Click("volumeup");
  EXPECT_EQ(dialog_->GetProgressValue(CTallixDlg::kVolumeBar), 100);
  Click("volumeup");
  EXPECT_EQ(dialog_->GetProgressValue(CTallixDlg::kVolumeBar), 100);
  dialog_->SetProgressValue(CTallixDlg::kVolumeBar, 5);
  Click("volumedown");
  EXPECT_EQ(dialog_->GetProgressValue(CTallixDlg::kVolumeBar), 0);
  Click("menu");
  EXPECT_TRUE(dialog_->isVisible());

  // "call" places the dialled number; "redial" places it again.
  Click("five");
  Click("five");
  Click("call");
  EXPECT_EQ(dialog_->LastNumber(), QStringLiteral("55"));
  ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, Tlx::SoftPhoneManager::NoDestinationError));
  Click("hangup");
  dialog_->SetLabelText(CTallixDlg::kTimerLabel, QStringLiteral("00:01:00"));
  Click("redial");
  EXPECT_EQ(Phone(), QStringLiteral("55"));
  EXPECT_EQ(dialog_->LabelText(CTallixDlg::kTimerLabel), QStringLiteral("00:00:00"));
  EXPECT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, Tlx::SoftPhoneManager::NoDestinationError));
}

// Each report of the engine, raised on a thread of its own, and what the
// window then shows.
struct Report {
  const char* what;
  std::function<void(CTallixDlg&)> raise;
  const char* label;
  const char* text;
};

TEST_F(TallixDlgTest, EveryReportFromAnotherThreadShowsItsStateText) {
  Show();
  const std::vector<Report> reports = {
      {"sound", [](CTallixDlg& d) { d.OnSoundSystemInitialised("Null Audio", "Null Audio"); }, "state",
       "PC Sound System Init"},
      {"sip", [](CTallixDlg& d) { d.OnSIPInitialised(""); }, "state", "SIP Initialized"},
      {"sip error", [](CTallixDlg& d) { d.OnSIPInitialiseError(0, "Unable to start Listener"); }, "state",
       "SIP Init Error"},
      {"call failed", [](CTallixDlg& d) { d.OnCallFailed(0, "Error - Unable to determine destination address"); },
       "state", "Error - Unable to determine destination address"},
      {"answered", [](CTallixDlg& d) { d.OnCallAnswered("pc:1"); }, "state", "Connected"},
      {"cleared", [](CTallixDlg& d) { d.OnCallCleared("486 Busy Here"); }, "state", "486 Busy Here"},
      {"registration error", [](CTallixDlg& d) { d.OnRegistrationError(403, "SIP/2.0 403 Forbidden"); }, "state",
       "Registration Error"},
      {"registered", [](CTallixDlg& d) { d.OnRegistered(""); }, "state", "Registered"},
      {"unregistered", [](CTallixDlg& d) { d.OnUnregistered(""); }, "state", "Logout Ok"},
      {"connected", [](CTallixDlg& d) { d.OnCallConnected("sip:bob@example.com"); }, "state", "Connected"},
      {"ringing", [](CTallixDlg& d) { d.OnRinging("sip:bob@example.com"); }, "state", "Ringing"},
      {"cleared locally", [](CTallixDlg& d) { d.OnCallCleared("Nomal Disconnect"); }, "state", "Nomal Disconnect"},
      {"incoming", [](CTallixDlg& d) { d.OnIncomingCall("sip:carol@example.com"); }, "state", "Incoming"},
      {"incoming caller", [](CTallixDlg& d) { d.OnIncomingCall("sip:dave@example.com"); }, "phone",
       "sip:dave@example.com"},
      {"network text", [](CTallixDlg& d) { d.OnCallCleared("500 Bad\r\nX-Injected: 1\x01"); }, "state",
       "500 BadX-Injected: 1"},
  };
  for (const Report& report : reports) {
    SCOPED_TRACE(report.what);
    std::thread raiser([&] { report.raise(*dialog_); });
    raiser.join();
    EXPECT_TRUE(WaitForLabel(*dialog_, report.label, QString::fromLatin1(report.text)));
  }
  EXPECT_EQ(dialog_->LabelText(CTallixDlg::kTimerLabel), QStringLiteral("00:00:00"));
  // Reports that change nothing.
  const QString state = State();
  std::thread quiet([&] {
    dialog_->OnInstantMessage("sip:bob@example.com", "text/plain", "hello");
    dialog_->OnUserAgentEventA("bob", "example.com");
    dialog_->OnUserAgentEventB("bob", "example.com");
    dialog_->OnRinging("");
  });
  quiet.join();
  ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, CTallixDlg::kRingingText));
}

TEST_F(TallixDlgTest, ReportsReachTheWidgetsOnlyOnTheWindowThreadAndInOrder) {
  Show();
  const QString before = State();
  std::thread raiser([&] {
    for (int i = 0; i < 200; ++i) {
      dialog_->OnCallCleared("reason " + std::to_string(i));
    }
    dialog_->OnLogOutgoing("INVITE sip:bob@example.com SIP/2.0\r\n");
    dialog_->OnLogIncoming("SIP/2.0 180 Ringing\r\n");
  });
  raiser.join();
  // Nothing has run on the window thread yet: the label is untouched.
  EXPECT_EQ(State(), before);
  // The last report raised is the one shown at the end.
  ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, QStringLiteral("reason 199")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog_->LogWindow()->Text().contains(QStringLiteral("180 Ringing")); }));
  const QString log = dialog_->LogWindow()->Text();
  EXPECT_LT(log.indexOf(QStringLiteral("INVITE")), log.indexOf(QStringLiteral("180 Ringing")));
}

TEST_F(TallixDlgTest, CallTimerCountsFromTheConnectAndStopsWhenTheCallClears) {
  Show();
  // The timer reads a clock that moves only when the test moves it: each
  // tick shows what the clock says then, however late load makes the tick.
  const auto connect = CTallixDlg::Clock::now();
  auto now = connect;
  dialog_->SetClock([&now] { return now; });
  std::thread([&] { dialog_->OnCallConnected("sip:bob@example.com"); }).join();
  ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, CTallixDlg::kConnectedText));
  EXPECT_TRUE(dialog_->IsCallTimerRunning());
  // The timer ticks by itself and counts from the connect.
  now = connect + 1s;
  EXPECT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kTimerLabel, QStringLiteral("00:00:01"), 10000));
  now = connect + 1h + 5s;
  EXPECT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kTimerLabel, QStringLiteral("01:00:05"), 10000));
  now = connect + 2h;
  dialog_->SetCallStartTime(now - 1h - 5s);
  dialog_->OnCallTimerTick();
  EXPECT_EQ(dialog_->LabelText(CTallixDlg::kTimerLabel), QStringLiteral("01:00:05"));
  std::thread([&] { dialog_->OnCallCleared("Normal Disconnect"); }).join();
  ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, QStringLiteral("Normal Disconnect")));
  EXPECT_FALSE(dialog_->IsCallTimerRunning());
  EXPECT_EQ(dialog_->LabelText(CTallixDlg::kTimerLabel), QStringLiteral("01:00:05"));

  // A failed call stops it too.
  std::thread([&] { dialog_->OnCallAnswered("pc:1"); }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog_->IsCallTimerRunning(); }));
  std::thread([&] { dialog_->OnCallFailed(0, "failed"); }).join();
  ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, QStringLiteral("failed")));
  EXPECT_FALSE(dialog_->IsCallTimerRunning());
}

// A burst of packet-log entries from the engine's threads never holds the
// window up: a click that comes after 5,000 of them is handled within a
// second, whether the log window is hidden or shown.
TEST_F(TallixDlgTest, AClickAfterABurstOfLogEntriesIsHandledWithinASecond) {
  ShowReady();
  std::string packet = "----------------0:01:02.345----------------\r\nINVITE sip:bob@tallix.test SIP/2.0\r\n";
  while (packet.size() < 800) {
    packet += "X-Filler: 0123456789abcdef0123456789abcdef0123456789abcdef\r\n";
  }
  for (const bool logShown : {false, true}) {
    SCOPED_TRACE(logShown ? "log shown" : "log hidden");
    if (logShown) {
      dialog_->LogWindow()->show();
    }
    std::thread burst([&] {
      for (int i = 0; i < 5000; ++i) {
        dialog_->OnLogIncoming(packet + "X-Entry: " + std::to_string(i) + "\r\n");
      }
    });
    burst.join();
    // The click comes after everything the burst handed to the window.
    const QString dialled = dialog_->DialledNumber();
    std::optional<std::chrono::steady_clock::duration> took;
    const auto clicked = std::chrono::steady_clock::now();
    QMetaObject::invokeMethod(
        dialog_.get(),
        [&] {
          Click("five");
          took = std::chrono::steady_clock::now() - clicked;
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return took.has_value(); }, 120000));
    EXPECT_LT(*took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count() << " ms";
    EXPECT_EQ(dialog_->DialledNumber(), dialled + "5");
    EXPECT_TRUE(dialog_->LogWindow()->Text().endsWith("X-Entry: 4999\r\n"));
  }
  dialog_->LogWindow()->hide();
}

// A caller's address longer than the "phone" label shows its start and
// never a middle cut at both ends, and stays shown while the call is
// answered and up; digits dialled in the call show after it.
TEST_F(TallixDlgTest, TheCallerShowsItsStartAndStaysShownDuringTheCall) {
  ShowReady();
  CSkinLabel* phone = dialog_->FindLabel(CTallixDlg::kPhoneLabel);
  ASSERT_NE(phone, nullptr);
  const auto fits = [&] {
    const QString shown = phone->ShownText();
    return QFontMetrics(phone->LabelFont(), phone).horizontalAdvance(shown) <= phone->width();
  };
  const QString caller = QStringLiteral("sip:bob@tallix.test");
  dialog_->GetManager()->SetCallState(Tlx::SoftPhoneManager::Offered);
  std::thread([&] { dialog_->OnIncomingCall(caller.toStdString()); }).join();
  ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kPhoneLabel, caller));
  EXPECT_TRUE(phone->ShownText().startsWith(QStringLiteral("sip:bob"))) << phone->ShownText().toStdString();
  EXPECT_TRUE(fits()) << phone->ShownText().toStdString();
  tallixtest::Screenshot(*dialog_, QStringLiteral("main-incoming"));

  // "call" answers; the caller stays.
  Click("call");
  ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, CTallixDlg::kConnectedText));
  EXPECT_EQ(Phone(), caller);
  EXPECT_TRUE(phone->ShownText().startsWith(QStringLiteral("sip:bob"))) << phone->ShownText().toStdString();
  std::thread([&] { dialog_->OnCallConnected(caller.toStdString()); }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog_->IsCallTimerRunning(); }));
  Click("menu");
  EXPECT_EQ(Phone(), caller);
  dialog_->GetManager()->SetCallState(Tlx::SoftPhoneManager::Established);
  Click("one");
  EXPECT_EQ(Phone(), caller + " 1");
  EXPECT_TRUE(fits()) << phone->ShownText().toStdString();
  tallixtest::Screenshot(*dialog_, QStringLiteral("main-incoming-connected"));

  // Wherever it has scrolled to, what is drawn fits the label.
  for (int i = 0; i < 4; ++i) {
    const int offset = phone->ScrollOffset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return phone->ScrollOffset() != offset; }, 5000));
    EXPECT_TRUE(fits()) << phone->ShownText().toStdString();
  }
}

// The clearing report, whatever the call was doing, takes the window back
// to idle: the reason shows, ring and timer stop, no caller stays on the
// screen, and "call" then dials nothing that was left behind.
TEST_F(TallixDlgTest, ACallClearedInAnyStateLeavesTheWindowIdle) {
  ShowReady();
  // A number dialled and placed before: the call fails, the number stays.
  Click("five");
  Click("five");
  Click("call");
  ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, Tlx::SoftPhoneManager::NoDestinationError));
  ASSERT_EQ(dialog_->DialledNumber(), QStringLiteral("55"));
  Tlx::SoftPhoneManager& manager = *dialog_->GetManager();
  const auto raise = [](const std::function<void()>& report) { std::thread(report).join(); };

  struct Case {
    const char* what;
    // Brings the call to its state, as the engine would.
    std::function<void()> setUp;
    const char* reason;
    // What "phone" shows once the call is cleared.
    const char* phoneAfter;
  };
  const std::string caller = "sip:bob@tallix.test";
  // A number left dialled, then a call comes in and rings.
  const auto ringIn = [&] {
    Click("hangup");
    Click("five");
    Click("five");
    manager.SetCallState(Tlx::SoftPhoneManager::Offered);
    raise([&] { dialog_->OnIncomingCall(caller); });
    ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, CTallixDlg::kIncomingText));
    dialog_->StartRingBackTone();
    ASSERT_TRUE(dialog_->GetTones()->GetRingBackTone()->IsStarted());
  };
  // A call placed to the digit's number, as far as the report given.
  const auto callOut = [&](const char* digit, int state, const std::function<void()>& report, const char* text) {
    Click("hangup");
    Click(digit);
    Click("call");
    manager.SetCallState(state);
    raise(report);
    ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, QString::fromLatin1(text)));
    dialog_->StartRingBackTone();
  };
  const std::vector<Case> cases = {
      {"incoming, refused by the engine", ringIn, "488 Not Acceptable Here", ""},
      {"incoming, cancelled by the caller", ringIn, "487 Request Terminated", ""},
      {"incoming, answered and ended by the caller",
       [&] {
         ringIn();
         Click("call");
         ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, CTallixDlg::kConnectedText));
         ASSERT_TRUE(dialog_->IsCallTimerRunning());
       },
       "Normal Disconnect", ""},
      {"outgoing, ringing, refused by the callee",
       [&] {
         callOut("five", Tlx::SoftPhoneManager::Calling, [&] { dialog_->OnRinging("sip:5@tallix.test"); },
                 CTallixDlg::kRingingText);
       },
       "486 Busy Here", "5"},
      {"outgoing, connected, ended by the callee",
       [&] {
         callOut("six", Tlx::SoftPhoneManager::Established, [&] { dialog_->OnCallConnected("sip:6@tallix.test"); },
                 CTallixDlg::kConnectedText);
         ASSERT_TRUE(dialog_->IsCallTimerRunning());
       },
       "Normal Disconnect", "6"},
      {"no call at all", [&] { Click("hangup"); }, "408 Request Timeout", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp();
    ASSERT_FALSE(HasFatalFailure());
    // The engine is idle before it reports the clearing.
    manager.SetCallState(Tlx::SoftPhoneManager::Idle);
    raise([&] { dialog_->OnCallCleared(c.reason); });
    ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, QString::fromLatin1(c.reason)));
    EXPECT_FALSE(dialog_->IsCallTimerRunning());
    EXPECT_FALSE(dialog_->GetTones()->GetRingBackTone()->IsStarted());
    EXPECT_TRUE(dialog_->Caller().isEmpty());
    EXPECT_EQ(Phone(), QString::fromLatin1(c.phoneAfter));
    EXPECT_EQ(dialog_->DialledNumber(), QString::fromLatin1(c.phoneAfter));
    if (QString::fromLatin1(c.phoneAfter).isEmpty()) {
      // "call" with nothing dialled plays the dial tone: no call is placed.
      const QString last = dialog_->LastNumber();
      Click("call");
      EXPECT_TRUE(dialog_->GetTones()->GetDialTone()->IsStarted());
      EXPECT_EQ(State(), QString::fromLatin1(c.reason));
      EXPECT_EQ(dialog_->LastNumber(), last);
      EXPECT_EQ(dialog_->GetCallState(), Tlx::SoftPhoneInterface::Idle);
    }
  }
  Click("hangup");
  EXPECT_FALSE(dialog_->GetTones()->GetDialTone()->IsStarted());
}

TEST(TallixDlgText, ElapsedTimeIsHoursMinutesAndSeconds) {
  const std::pair<long, const char*> cases[] = {
      {0, "00:00:00"}, {59, "00:00:59"}, {61, "00:01:01"}, {3605, "01:00:05"}, {86399, "23:59:59"},
      {360000, "100:00:00"}, {-3, "00:00:00"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(CTallixDlg::FormatElapsed(std::chrono::seconds(seconds)), QString::fromLatin1(text)) << seconds;
  }
}

TEST(TallixDlgText, AHistoryEntryDialsTheSameCallee) {
  const std::pair<const char*, const char*> cases[] = {
      {"<sip:1234@example.com>", "1234@example.com"},
      {"To: <sip:bob@127.0.0.1:5062>", "bob@127.0.0.1:5062"},
      {"<sip:10.0.0.5>", "10.0.0.5"},
      {"\"Bob\" <sip:bob@pbx.example.com;user=phone>", "bob@pbx.example.com"},
      {"<sip:bo\x01" "b@example.com>", "bob@example.com"},
  };
  for (const auto& [entry, text] : cases) {
    EXPECT_EQ(CTallixDlg::DialTextOf(entry), QString::fromLatin1(text)) << entry;
  }
}

TEST_F(TallixDlgTest, UpAndDownStepThroughTheHistoryAndStopAtItsEnds) {
  // Oldest first; the history reads newest first.
  AddHistory({"sip:101@example.com", "sip:102@example.com:5070", "sip:10.0.0.5"});
  ShowReady();
  QTest::keyClicks(dialog_.get(), QStringLiteral("9"));
  const auto step = [&](Qt::Key key) {
    QTest::keyClick(dialog_.get(), key);
    return Phone();
  };
  EXPECT_EQ(step(Qt::Key_Up), QStringLiteral("102@example.com:5070"));
  EXPECT_EQ(step(Qt::Key_Up), QStringLiteral("101@example.com"));
  EXPECT_EQ(step(Qt::Key_Up), QStringLiteral("101@example.com"));
  EXPECT_EQ(step(Qt::Key_Up), QStringLiteral("101@example.com"));
  // Back down from the oldest end.
  EXPECT_EQ(step(Qt::Key_Down), QStringLiteral("102@example.com:5070"));
  EXPECT_EQ(step(Qt::Key_Down), QStringLiteral("10.0.0.5"));
  EXPECT_EQ(step(Qt::Key_Down), QStringLiteral("10.0.0.5"));
  EXPECT_EQ(step(Qt::Key_Up), QStringLiteral("102@example.com:5070"));
  EXPECT_EQ(dialog_->DialledNumber(), QStringLiteral("102@example.com:5070"));
}

TEST_F(TallixDlgTest, TheHistoryKeysReachTheLastTenCallsOnly) {
  std::vector<std::string> callees;
  for (int n = 1; n <= 12; ++n) {
    callees.push_back("sip:" + std::to_string(200 + n) + "@example.com");
  }
  AddHistory(callees);
  ShowReady();
  for (int n = 0; n < 15; ++n) {
    QTest::keyClick(dialog_.get(), Qt::Key_Up);
  }
  // The tenth newest of twelve is the third placed.
  EXPECT_EQ(Phone(), QStringLiteral("203@example.com"));
  EXPECT_EQ(dialog_->HistoryIndex(), 9);
  for (int n = 0; n < 15; ++n) {
    QTest::keyClick(dialog_.get(), Qt::Key_Down);
  }
  EXPECT_EQ(Phone(), QStringLiteral("212@example.com"));
  EXPECT_EQ(dialog_->HistoryIndex(), 0);
}

TEST_F(TallixDlgTest, DoubleClickOnALabelOrTheBackgroundShowsTheLog) {
  Show();
  CSkinLabel* state = dialog_->FindLabel(CTallixDlg::kStateLabel);
  ASSERT_NE(state, nullptr);
  EXPECT_FALSE(dialog_->LogWindow()->isVisible());
  QTest::mouseDClick(state, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog_->LogWindow()->isVisible(); }));
  dialog_->LogWindow()->hide();
  QTest::mouseDClick(dialog_.get(), Qt::LeftButton, {}, QPoint(8, 170));
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog_->LogWindow()->isVisible(); }));
}

TEST_F(TallixDlgTest, RightClickMenuRunsTheAboutBox) {
  Show();
  bool chosen = false;
  QTimer menuPicker;
  QObject::connect(&menuPicker, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || chosen) {
      return;
    }
    for (QAction* action : menu->actions()) {
      if (action->text() == QLatin1String(CTallixDlg::kAboutItem)) {
        chosen = true;
        action->trigger();
        menu->close();
      }
    }
  });
  menuPicker.start(10);
  tallixtest::ModalHandler<CAboutDlg> about([](CAboutDlg& box) { box.accept(); });
  QTest::mouseClick(dialog_.get(), Qt::RightButton, {}, QPoint(8, 170));
  EXPECT_TRUE(QTest::qWaitFor([&] { return about.handled == 1; }, 10000));
  EXPECT_TRUE(chosen);
  EXPECT_TRUE(dialog_->isVisible());
}

// The quit road runs whatever closes the window: afterwards the engine is
// gone, so no report can reach the window.
TEST_F(TallixDlgTest, QuitButtonShutsTheEngineDownBeforeTheWindowCloses) {
  ShowReady();
  Click("quit");
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), 0);
  EXPECT_TRUE(dialog_->IsClosing());
  EXPECT_EQ(dialog_->GetManager(), nullptr);
}

TEST_F(TallixDlgTest, ClosingTheWindowRunsTheQuitRoad) {
  dialog_->GetDefaultConfig()->SetBoolean(CLogonDialog::kCustomSection, CLogonDialog::kAutoLogonKey, true);
  dialog_->show();
  ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, CTallixDlg::kSIPInitText));
  // What the window manager's close (Alt+F4) does.
  EXPECT_TRUE(dialog_->close());
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->GetManager(), nullptr);
  // Reports still queued are dropped with the window.
  dialog_.reset();
  QCoreApplication::processEvents();
}

TEST_F(TallixDlgTest, CancelOfTheLogonDialogAtStartRunsTheQuitRoad) {
  dialog_->logon = [](CLogonDialog&) { return int(QDialog::Rejected); };
  dialog_->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog_->isVisible(); }, 10000));
  EXPECT_EQ(dialog_->logonRuns, 1);
  EXPECT_EQ(dialog_->GetManager(), nullptr);
}

TEST_F(TallixDlgTest, AfterSIPInitErrorTheWindowCanBeConfiguredAndLeft) {
  // Every port the listener may take is held by someone else.
  plat::UdpSocket holder;
  ASSERT_TRUE(holder.Listen(plat::Address::Loopback(), 0));
  const std::uint16_t port = holder.GetPort();
  dialog_->GetManager()->SetSIPListener(plat::Address::Loopback(), port, port, port);
  dialog_->logon = [](CLogonDialog& logon) {
    logon.StartInitialize();
    return int(QDialog::Accepted);
  };
  dialog_->show();
  ASSERT_TRUE(WaitForLabel(*dialog_, CTallixDlg::kStateLabel, CTallixDlg::kSIPInitErrorText));
  tallixtest::Screenshot(*dialog_, QStringLiteral("main-error"));
  EXPECT_FALSE(dialog_->IsReady());
  dialog_->logon = [](CLogonDialog&) { return int(QDialog::Accepted); };
  Click("register");
  EXPECT_EQ(dialog_->logonRuns, 2);
  Click("quit");
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->GetManager(), nullptr);
}

}  // namespace
