// The whole road through the window, headless: an account configured in the
// logon dialog, registration with Kamailio on loopback, a call to Debian's
// baresip registered there, typed on the keyboard and placed with "call",
// its tone heard in the speaker's WAV file, hang-up, and the quit road's
// un-REGISTER seen by Kamailio. A screenshot of the window is saved in
// each state.
#include "TallixTestSupport.h"

#include "engine/CallProgressTones.h"
#include "media/MediaTestSupport.h"
#include "media/ToneAnalysis.h"
#include "platform/SoundChannel.h"
#include "support/Baresip.h"
#include "support/Kamailio.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::Baresip;
using tallixtest::WaitForLabel;
using tallixtest::WaitForTimerAtLeast;

using namespace tallixtest::road;

// Saves a screenshot right after "SIP Initialized" is shown, before the
// registration's outcome can replace it, and counts the registration reports.
class RoadDialog : public tallixtest::TestDialog {
 public:
  using TestDialog::TestDialog;
  std::atomic<int> registered{0};
  std::atomic<int> unregistered{0};
  void OnRegistered(const std::string& text) override {
    ++registered;
    TestDialog::OnRegistered(text);
  }
  void OnUnregistered(const std::string& text) override {
    ++unregistered;
    TestDialog::OnUnregistered(text);
  }
  void OnSIPInitialised(const std::string& text) override {
    TestDialog::OnSIPInitialised(text);
    QMetaObject::invokeMethod(this, [this] { tallixtest::Screenshot(*this, QStringLiteral("main-registering")); },
                              Qt::QueuedConnection);
  }
};

// Whether Kamailio holds a binding whose contact is at the port.
bool IsBound(const testsupport::Kamailio& kamailio, std::uint16_t port) {
  const std::string dump = kamailio.Control("ul.dump");
  const std::string address = "Address: sip:";
  const std::string at = "127.0.0.1:" + std::to_string(port);
  for (std::size_t line = dump.find(address); line != std::string::npos; line = dump.find(address, line + 1)) {
    const std::size_t end = dump.find('\n', line);
    const std::size_t found = dump.find(at, line);
    if (found < end && (found + at.size() >= dump.size() || !std::isdigit(static_cast<unsigned char>(dump[found + at.size()])))) {
      return true;
    }
  }
  return false;
}

// Fills the logon dialog as a user would and presses OK.
void ConfigureAccount(CLogonDialog& logon, const std::string& server, const QString& speaker) {
  Control<QLineEdit>(logon, "1000")->setText(QString::fromStdString(server));
  Control<QLineEdit>(logon, "1001")->setText(QString::fromLatin1(kOurUser));
  Control<QLineEdit>(logon, "1002")->setText(QString::fromLatin1(kPassword));
  Control<QLineEdit>(logon, "1007")->setText(QStringLiteral("60"));
  Control<QCheckBox>(logon, "1006")->setChecked(true);
  // The speaker records to a WAV file, which no list names: a test device.
  auto* speakers = Control<QComboBox>(logon, "1016");
  speakers->addItem(speaker);
  speakers->setCurrentText(speaker);
  Control<QComboBox>(logon, "1017")->setCurrentText(QString::fromLatin1(plat::PSoundChannel::NullAudioDevice));
  // baresip speaks G.711 only.
  auto* codec = Control<QComboBox>(logon, "1018");
  const int g711 = codec->findText(QStringLiteral("G.711"), Qt::MatchStartsWith);
  ASSERT_GE(g711, 0);
  codec->setCurrentIndex(g711);
  QTest::mouseClick(Control<QPushButton>(logon, "1"), Qt::LeftButton);
}

// Shows the window with no server set: its logon step only starts SIP.
void ShowWithoutServer(tallixtest::TestDialog& dialog) {
  dialog.GetDefaultConfig()->SetBoolean(CLogonDialog::kCustomSection, CLogonDialog::kSendRegisterKey, false);
  dialog.logon = [](CLogonDialog& logon) {
    logon.StartInitialize();
    return int(QDialog::Accepted);
  };
  dialog.show();
}

// The window's address for a call straight to it.
std::string AddressOf(const tallixtest::TestDialog& dialog) {
  return "sip:" + std::string(kOurUser) + "@127.0.0.1:" + std::to_string(dialog.GetManager()->GetSIPPort());
}

TEST(WholeRoad, RegisterCallBaresipHearItsToneHangUpAndQuit) {
  if (!testsupport::Kamailio::IsInstalled()) {
    GTEST_SKIP() << "kamailio is not installed (scripts/deps.sh test)";
  }
  if (!testsupport::Baresip::IsInstalled()) {
    GTEST_SKIP() << "baresip is not installed (scripts/deps.sh test)";
  }
  testsupport::Kamailio kamailio;
  ASSERT_TRUE(kamailio.Start()) << kamailio.Log();
  const std::string server = "127.0.0.1:" + std::to_string(kamailio.Port());
  testsupport::Baresip baresip;
  testsupport::BaresipOptions itsAccount;
  itsAccount.user = kItsUser;
  itsAccount.registrar = server;
  itsAccount.password = kPassword;
  ASSERT_TRUE(baresip.Start(itsAccount)) << baresip.Log();
  // Registered before its control connection was up: Kamailio tells.
  ASSERT_TRUE(QTest::qWaitFor([&] { return IsBound(kamailio, baresip.SipPort()); }, 20000)) << baresip.Log();

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  tallixtest::WorkingDirectory cwd(dir.path());
  const QString speaker = dir.filePath(QStringLiteral("speaker.wav"));
  auto dialog = std::make_unique<RoadDialog>(tallixtest::OptionsIn(dir));
  dialog->logon = nullptr;  // the real logon dialog
  bool configured = false;
  tallixtest::ModalHandler<CLogonDialog> logon([&](CLogonDialog& box) {
    ConfigureAccount(box, server, speaker);
    configured = true;
  });

  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kRegisteredText)) << kamailio.Log();
  EXPECT_TRUE(configured);
  tallixtest::Screenshot(*dialog, QStringLiteral("main-registered"));
  const std::uint16_t ourPort = dialog->GetManager()->GetSIPPort();
  EXPECT_TRUE(IsBound(kamailio, ourPort)) << kamailio.Control("ul.dump");
  // The binding is under our account's user.
  EXPECT_NE(kamailio.Control("ul.dump").find(std::string("AoR: ") + kOurUser), std::string::npos)
      << kamailio.Control("ul.dump");

  // "register" logs out and shows the dialog again; its OK registers anew.
  QTest::mouseClick(dialog->FindButton(QStringLiteral("register")), Qt::LeftButton);
  EXPECT_EQ(logon.handled, 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->unregistered == 1 && dialog->registered == 2; }, 20000))
      << kamailio.Log();
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kRegisteredText));
  EXPECT_TRUE(QTest::qWaitFor([&] { return IsBound(kamailio, ourPort); }, 10000)) << kamailio.Control("ul.dump");

  // Its number, typed, and "call".
  QTest::keyClicks(dialog.get(), QString::fromLatin1(kItsUser));
  QTest::mouseClick(dialog->FindButton(QStringLiteral("call")), Qt::LeftButton);
  ASSERT_FALSE(baresip.WaitEvent("CALL_INCOMING").empty()) << baresip.Log();
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kRingingText));
  tallixtest::Screenshot(*dialog, QStringLiteral("main-ringing"));
  // "call" during a call placed here answers nothing.
  QTest::mouseClick(dialog->FindButton(QStringLiteral("call")), Qt::LeftButton);
  EXPECT_EQ(dialog->GetCallState(), Tlx::SoftPhoneInterface::Calling);
  EXPECT_EQ(dialog->LabelText(CTallixDlg::kStateLabel), QString::fromLatin1(CTallixDlg::kRingingText));
  ASSERT_FALSE(baresip.Command("accept").empty());
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kConnectedText)) << baresip.Log();
  ASSERT_TRUE(WaitForTimerAtLeast(*dialog, QStringLiteral("00:00:02")));
  tallixtest::Screenshot(*dialog, QStringLiteral("main-incall"));
  // A digit in the call goes to the far end as DTMF and is shown too.
  QTest::mouseClick(dialog->FindButton(QStringLiteral("five")), Qt::LeftButton);
  EXPECT_EQ(Baresip::Field(baresip.WaitEvent("CALL_DTMF_START"), "param"), "5") << baresip.Messages();
  EXPECT_EQ(dialog->LabelText(CTallixDlg::kPhoneLabel), QString::fromLatin1(kItsUser) + QLatin1Char('5'));

  // baresip's tone reaches the speaker (late on a loaded machine) before
  // the call ends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return mediatest::HoldsSound(speaker.toStdString(), kHeardLevel); }, 30000))
      << baresip.Log();

  QTest::mouseClick(dialog->FindButton(QStringLiteral("hangup")), Qt::LeftButton);
  EXPECT_FALSE(baresip.WaitEvent("CALL_CLOSED").empty()) << baresip.Log();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->IsCallTimerRunning(); }, 10000));
  EXPECT_TRUE(dialog->DialledNumber().isEmpty());
  // The engine records the call under the account's domain (the server's
  // host), and its history entry dials the same callee.
  const auto history = dialog->GetCallHistory(1);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(CTallixDlg::DialTextOf(history[0].second),
            QString::fromStdString(std::string(kItsUser) + "@" + server.substr(0, server.find(':'))));

  // The speaker's recording holds baresip's tone.
  unsigned rate = 0;
  std::vector<std::int16_t> heard;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    heard = mediatest::ReadWav(speaker.toStdString(), &rate);
    return rate > 0 && heard.size() > rate;
  }, 10000));
  const std::size_t window = rate / 2;
  const std::size_t from = mediatest::LoudestStart(heard, window, rate);
  EXPECT_NEAR(kBaresipToneHz, ToneAnalysis::DominantFrequency(heard.data() + from, window, rate), 25);
  EXPECT_GT(mediatest::Rms(heard, from, window), kHeardLevel);

  // Quit: the un-REGISTER reaches Kamailio, which drops the binding.
  QTest::mouseClick(dialog->FindButton(QStringLiteral("quit")), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->GetManager(), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !IsBound(kamailio, ourPort); }, 10000))
      << kamailio.Control("ul.dump");
}

// The window on a temporary folder, and baresip to call it straight.
class DirectCall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Baresip::IsInstalled()) {
      GTEST_SKIP() << "baresip is not installed (scripts/deps.sh test)";
    }
    ASSERT_TRUE(baresip.Start()) << baresip.Log();
    ASSERT_TRUE(dir.isValid());
    cwd = std::make_unique<tallixtest::WorkingDirectory>(dir.path());
    dialog = std::make_unique<tallixtest::TestDialog>(tallixtest::OptionsIn(dir));
  }
  void TearDown() override {
    dialog.reset();
    cwd.reset();
  }

  Baresip baresip;
  QTemporaryDir dir;
  std::unique_ptr<tallixtest::WorkingDirectory> cwd;
  std::unique_ptr<tallixtest::TestDialog> dialog;
};

// baresip calls the window directly: the window shows who calls, "call"
// answers, a second "call" does nothing, "hangup" ends the call.
TEST_F(DirectCall, IncomingCallIsShownAndAnsweredWithCall) {
  ShowWithoutServer(*dialog);
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kSIPInitText));
  ASSERT_FALSE(baresip.Command("dial", AddressOf(*dialog)).empty());
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kIncomingText)) << baresip.Log();
  EXPECT_TRUE(dialog->LabelText(CTallixDlg::kPhoneLabel).contains(QStringLiteral("bob@127.0.0.1")))
      << dialog->LabelText(CTallixDlg::kPhoneLabel).toStdString();
  EXPECT_EQ(dialog->LabelText(CTallixDlg::kTimerLabel), QString::fromLatin1(CTallixDlg::kZeroTime));
  tallixtest::Screenshot(*dialog, QStringLiteral("main-incoming"));
  QTest::mouseClick(dialog->FindButton(QStringLiteral("call")), Qt::LeftButton);
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kConnectedText)) << baresip.Log();
  ASSERT_FALSE(baresip.WaitEvent("CALL_ESTABLISHED").empty());
  QTest::mouseClick(dialog->FindButton(QStringLiteral("call")), Qt::LeftButton);
  EXPECT_EQ(dialog->GetCallState(), Tlx::SoftPhoneInterface::Established);
  QTest::mouseClick(dialog->FindButton(QStringLiteral("hangup")), Qt::LeftButton);
  EXPECT_FALSE(baresip.WaitEvent("CALL_CLOSED").empty()) << baresip.Log();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->IsCallTimerRunning(); }, 10000));
  QTest::mouseClick(dialog->FindButton(QStringLiteral("quit")), Qt::LeftButton);
  EXPECT_EQ(dialog->GetManager(), nullptr);
}

// baresip calls the window and nobody answers: after the ring time the
// phone refuses the call (480), the window leaves "Incoming" and the ringer
// stops, and the next call rings again (the phone was not left busy).
TEST_F(DirectCall, UnansweredCallEndsAfterTheRingTimeAndTheWindowGoesBackToIdle) {
  // Long enough that a loaded machine shows "Incoming" before the ring time ends.
  dialog->GetManager()->SetRingTime(5s);
  ShowWithoutServer(*dialog);
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kSIPInitText));
  const std::string ours = AddressOf(*dialog);
  for (std::size_t call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    ASSERT_FALSE(baresip.Command("dial", ours).empty());
    ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kIncomingText)) << baresip.Log();
    EXPECT_EQ(dialog->GetCallState(), Tlx::SoftPhoneInterface::Offered);
    const std::string closed = baresip.WaitEvent("CALL_CLOSED", call);
    ASSERT_FALSE(closed.empty()) << baresip.Log();
    EXPECT_NE(Baresip::Field(closed, "param").find("480"), std::string::npos) << closed;
    ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, QStringLiteral("Normal Disconnect")));
    EXPECT_EQ(dialog->GetCallState(), Tlx::SoftPhoneInterface::Idle);
    EXPECT_FALSE(dialog->GetTones()->GetRingBackTone()->IsStarted());
  }
  QTest::mouseClick(dialog->FindButton(QStringLiteral("quit")), Qt::LeftButton);
  EXPECT_EQ(dialog->GetManager(), nullptr);
}

}  // namespace
