// The window through a service set up as SIP services commonly are, headless:
// only the logon dialog's server, user and password, and Kamailio
// challenging every new INVITE with 407 and Record-Routing every call. The
// window registers, calls Debian's baresip and takes its call, each side
// hearing the other. And with a name server that does not answer, placing a
// call leaves the window free: it goes on showing what happens.
#include "TallixTestSupport.h"

#include "media/MediaTestSupport.h"
#include "media/ToneAnalysis.h"
#include "platform/SoundChannel.h"
#include "support/Baresip.h"
#include "support/DnsServer.h"
#include "support/Kamailio.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <string>
#include <vector>

namespace {

using testsupport::Baresip;
using tallixtest::WaitForLabel;
using tallixtest::WaitForTimerAtLeast;

using namespace tallixtest::road;
constexpr double kOurToneHz = 1000;
constexpr unsigned kRate = 8000;

// Picks a device name that no list offers (a WAV file).
void ChooseDevice(CLogonDialog& logon, const char* id, const QString& device) {
  auto* list = Control<QComboBox>(logon, id);
  list->addItem(device);
  list->setCurrentText(device);
}

// The logon dialog filled as a user would: server, user, password, the
// registration time, the sound devices and G.711 (baresip speaks no other).
void ConfigureAccount(CLogonDialog& logon, const std::string& server, const QString& microphone,
                      const QString& speaker) {
  Control<QLineEdit>(logon, "1000")->setText(QString::fromStdString(server));
  Control<QLineEdit>(logon, "1001")->setText(QString::fromLatin1(kOurUser));
  Control<QLineEdit>(logon, "1002")->setText(QString::fromLatin1(kPassword));
  Control<QLineEdit>(logon, "1007")->setText(QStringLiteral("60"));
  ChooseDevice(logon, "1016", speaker);
  ChooseDevice(logon, "1017", microphone);
  auto* codec = Control<QComboBox>(logon, "1018");
  const int g711 = codec->findText(QStringLiteral("G.711"), Qt::MatchStartsWith);
  ASSERT_GE(g711, 0);
  codec->setCurrentIndex(g711);
  QTest::mouseClick(Control<QPushButton>(logon, "1"), Qt::LeftButton);
}

// The dominant frequency of the loudest half second of a WAV file, once it
// holds more than a second; 0 when it never does.
double HeardHz(const std::string& path) {
  unsigned rate = 0;
  std::vector<std::int16_t> heard;
  if (!QTest::qWaitFor([&] {
        heard = mediatest::ReadWav(path, &rate);
        return rate > 0 && heard.size() > rate;
      }, 10000)) {
    return 0;
  }
  const std::size_t window = rate / 2;
  const std::size_t from = mediatest::LoudestStart(heard, window, rate);
  if (mediatest::Rms(heard, from, window) < kHeardLevel) return 0;
  return ToneAnalysis::DominantFrequency(heard.data() + from, window, rate);
}

TEST(ProxyRoad, WindowCallsAndTakesCallsThroughAChallengingRecordRoutingProxy) {
  if (!testsupport::Kamailio::IsInstalled()) GTEST_SKIP() << "kamailio is not installed (scripts/deps.sh test)";
  if (!Baresip::IsInstalled()) GTEST_SKIP() << "baresip is not installed (scripts/deps.sh test)";
  testsupport::Kamailio kamailio;
  testsupport::KamailioOptions challenging;
  challenging.Define("INVITEAUTH");
  ASSERT_TRUE(kamailio.Start(challenging)) << kamailio.Log();
  const std::string server = "127.0.0.1:" + std::to_string(kamailio.Port());
  Baresip baresip;
  testsupport::BaresipOptions itsAccount;
  itsAccount.user = kItsUser;
  itsAccount.registrar = server;
  itsAccount.password = kPassword;
  ASSERT_TRUE(baresip.Start(itsAccount)) << baresip.Log();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return kamailio.Control("ul.dump").find(std::string("AoR: ") + kItsUser) != std::string::npos;
  }, 20000)) << baresip.Log();

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  tallixtest::WorkingDirectory cwd(dir.path());
  const QString microphone = dir.filePath(QStringLiteral("microphone.wav"));
  const QString speaker = dir.filePath(QStringLiteral("speaker.wav"));
  mediatest::WriteWav(microphone.toStdString(), mediatest::Tone(kOurToneHz, 30, kRate, 8000), kRate);
  auto dialog = std::make_unique<tallixtest::TestDialog>(tallixtest::OptionsIn(dir));
  dialog->logon = nullptr;  // the real logon dialog
  tallixtest::ModalHandler<CLogonDialog> logon(
      [&](CLogonDialog& box) { ConfigureAccount(box, server, microphone, speaker); });
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kRegisteredText)) << kamailio.Log();

  // Its number and "call": Kamailio challenges, the window answers with the
  // account's password, baresip rings and answers.
  QTest::keyClicks(dialog.get(), QString::fromLatin1(kItsUser));
  QTest::mouseClick(dialog->FindButton(QStringLiteral("call")), Qt::LeftButton);
  ASSERT_FALSE(baresip.WaitEvent("CALL_INCOMING").empty()) << baresip.Log() << kamailio.Log();
  ASSERT_FALSE(baresip.Command("accept").empty());
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kConnectedText)) << baresip.Log();
  ASSERT_TRUE(WaitForTimerAtLeast(*dialog, QStringLiteral("00:00:02")));
  // baresip's tone reaches the speaker (late on a loaded machine) before
  // the call ends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return mediatest::HoldsSound(speaker.toStdString(), kHeardLevel); }, 30000))
      << baresip.Log();
  QTest::mouseClick(dialog->FindButton(QStringLiteral("hangup")), Qt::LeftButton);
  EXPECT_FALSE(baresip.WaitEvent("CALL_CLOSED").empty()) << baresip.Log();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->IsCallTimerRunning(); }, 10000));
  EXPECT_NEAR(kBaresipToneHz, HeardHz(speaker.toStdString()), 25);
  EXPECT_NEAR(kOurToneHz, HeardHz(baresip.HeardPath()), 25);
  QFile::remove(speaker);

  // baresip calls the window through Kamailio (challenged the same way):
  // the window shows it, "call" answers, baresip hangs up.
  ASSERT_FALSE(baresip.Command("dial", "sip:" + std::string(kOurUser) + "@" + server).empty());
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kIncomingText))
      << baresip.Log() << kamailio.Log();
  QTest::mouseClick(dialog->FindButton(QStringLiteral("call")), Qt::LeftButton);
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kConnectedText)) << baresip.Log();
  ASSERT_FALSE(baresip.WaitEvent("CALL_ESTABLISHED", 2).empty()) << baresip.Log();
  ASSERT_TRUE(WaitForTimerAtLeast(*dialog, QStringLiteral("00:00:02")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return mediatest::HoldsSound(speaker.toStdString(), kHeardLevel); }, 30000))
      << baresip.Log();
  ASSERT_FALSE(baresip.Command("hangup").empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->IsCallTimerRunning(); }, 10000)) << baresip.Log();
  EXPECT_NEAR(kBaresipToneHz, HeardHz(speaker.toStdString()), 25);

  QTest::mouseClick(dialog->FindButton(QStringLiteral("quit")), Qt::LeftButton);
  EXPECT_EQ(dialog->GetManager(), nullptr);
}

// The service is a name the name server never answers for: "call" returns
// at once, the window shows the call and then its hang-up while the look-up
// still waits.
TEST(ProxyRoad, WindowStaysFreeWhileANameIsLookedUp) {
  constexpr int kLookupSeconds = 10;
  testsupport::SilentDnsServer silent(kLookupSeconds, 1);
  ASSERT_TRUE(silent.Running());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  tallixtest::WorkingDirectory cwd(dir.path());
  auto dialog = std::make_unique<tallixtest::TestDialog>(tallixtest::OptionsIn(dir));
  dialog->GetDefaultConfig()->SetBoolean(CLogonDialog::kCustomSection, CLogonDialog::kSendRegisterKey, false);
  dialog->SetOutboundProxy("pbx.silent.test");
  dialog->SetAuthenticationUser(kOurUser);
  dialog->logon = [](CLogonDialog& box) {
    box.StartInitialize();
    return int(QDialog::Accepted);
  };
  dialog->show();
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, CTallixDlg::kSIPInitText));

  QTest::keyClicks(dialog.get(), QString::fromLatin1(kItsUser));
  const auto started = std::chrono::steady_clock::now();
  QTest::mouseClick(dialog->FindButton(QStringLiteral("call")), Qt::LeftButton);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(kLookupSeconds / 2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return silent.Queries() > 0; }, 10000));
  EXPECT_EQ(dialog->GetCallState(), Tlx::SoftPhoneInterface::Calling);
  QTest::mouseClick(dialog->FindButton(QStringLiteral("hangup")), Qt::LeftButton);
  ASSERT_TRUE(WaitForLabel(*dialog, CTallixDlg::kStateLabel, QString::fromLatin1(Tlx::SoftPhoneManager::LocalClearText),
                           kLookupSeconds * 1000 / 2));
  EXPECT_EQ(dialog->GetCallState(), Tlx::SoftPhoneInterface::Idle);
  QTest::mouseClick(dialog->FindButton(QStringLiteral("quit")), Qt::LeftButton);
  EXPECT_EQ(dialog->GetManager(), nullptr);
}

}  // namespace
