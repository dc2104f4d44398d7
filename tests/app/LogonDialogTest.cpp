// The configuration dialog against a real softphone interface whose settings
// live in a temporary folder and whose SIP listener is on loopback.
#include "SkinTestSupport.h"
#include "WindowTestSupport.h"

#include "app/LogonDialog.h"
#include "engine/SoftPhoneInterface.h"
#include "engine/SoftPhoneManager.h"
#include "engine/SoftPhoneSettings.h"
#include "platform/Config.h"
#include "platform/SecretProtection.h"
#include "platform/SoundChannel.h"
#include "support/Ports.h"
#include "support/StunResponder.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using skintest::MessageCatcher;

constexpr const char* kNull = plat::PSoundChannel::NullAudioDevice;
constexpr const char* kAccount = Tlx::SoftPhoneSettings::AccountSection;
constexpr const char* kAudio = Tlx::SoftPhoneSettings::AudioSection;
constexpr const char* kCustom = CLogonDialog::kCustomSection;

using windowtest::WaitFor;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The front end's side: records the callbacks it is given.
class TestPhone : public Tlx::SoftPhoneInterface {
 public:
  explicit TestPhone(const TestSupport::TempDir& dir)
      : SoftPhoneInterface(Options{dir.Path(), dir.File("secret.key"), true}) {
    // Loopback ports of this test's own, no control server port to collide.
    const std::uint16_t first = testsupport::FreeUdpPort();
    GetManager()->SetSIPListener(plat::Address::Loopback(), first, static_cast<std::uint16_t>(first + 50), 0);
    GetManager()->SetControlServerPort(0);
    GetManager()->SetRtpIpPorts(0, 0);
  }
  ~TestPhone() override { Shutdown(); }

  void OnSoundSystemInitialised(const std::string&, const std::string&) override { Add("sound"); }
  void OnSIPInitialised(const std::string&) override { Add("sip started"); }
  void OnSIPInitialiseError(int, const std::string&) override { Add("sip error"); }
  void OnCallFailed(int, const std::string&) override {}
  void OnCallAnswered(const std::string&) override {}
  void OnCallCleared(const std::string&) override {}
  void OnRegistrationError(int code, const std::string&) override { Add("registration error " + std::to_string(code)); }
  void OnRegistered(const std::string&) override { Add("registered"); }
  void OnUnregistered(const std::string&) override {}
  void OnCallConnected(const std::string&) override {}
  void OnIncomingCall(const std::string&) override {}
  void OnRinging(const std::string&) override {}
  void OnInstantMessage(const std::string&, const std::string&, const std::string&) override {}
  void OnUserAgentEventA(const std::string&, const std::string&) override {}
  void OnUserAgentEventB(const std::string&, const std::string&) override {}
  void OnLogOutgoing(const std::string&) override {}
  void OnLogIncoming(const std::string&) override {}

  bool Has(const std::string& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }

 private:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(event);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

template <typename W>
W* Control(CLogonDialog& dialog, const char* id) {
  W* widget = dialog.findChild<W*>(QString::fromLatin1(id));
  EXPECT_NE(widget, nullptr) << id;
  return widget;
}

void Select(CLogonDialog& dialog, const char* id, const std::string& text) {
  auto* box = Control<QComboBox>(dialog, id);
  const int index = box->findText(QString::fromStdString(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
  ASSERT_GE(index, 0) << id << " lacks " << text;
  box->setCurrentIndex(index);
}

TEST(LogonDialog, FieldsLoadFromEveryKey) {
  TestSupport::TempDir dir("logon");
  ASSERT_TRUE(dir.IsValid());
  WriteFile(dir.File("default.ini"),
            "[Account]\n"
            "OutboundProxy=proxy.example.org\n"
            "AuthenticationUser=alice\n"
            "STUNServer=stun.example.org\n"
            "RegistrarTTL=120\n"
            "XORHash=True\n"
            "[Audio]\n"
            "Speaker=Null Audio\n"
            "Microphone=mic.wav\n"
            "Codec0=GSM-06.10\n"
            "Codec1=G.711-uLaw-64k\n"
            "[Custom]\n"
            "ListenerPort=5072\n"
            "SendREGISTER=False\n"
            "DTMFMode=INFO\n"
            "AutoLogon=True\n");
  TestPhone phone(dir);
  phone.SetAuthenticationPassword("s3cret pass");
  // Kept protected in the file.
  EXPECT_EQ(ReadFile(dir.File("default.ini")).find("s3cret"), std::string::npos);

  CLogonDialog dialog(&phone);
  dialog.LoadSettings();
  const CLogonDialog::Fields f = dialog.GetFields();
  EXPECT_EQ(f.server, "proxy.example.org");
  EXPECT_EQ(f.user, "alice");
  EXPECT_EQ(f.password, "s3cret pass");
  EXPECT_EQ(f.listenerPort, 5072u);
  EXPECT_EQ(f.stunServer, "stun.example.org");
  EXPECT_EQ(f.expires, 120u);
  EXPECT_FALSE(f.sendRegister);
  EXPECT_TRUE(f.encryption);
  EXPECT_EQ(f.speaker, kNull);
  EXPECT_EQ(f.microphone, "mic.wav");
  EXPECT_EQ(f.codec0, "GSM-06.10");
  EXPECT_EQ(f.codec1, "G.711-uLaw-64k");
  EXPECT_EQ(f.dtmfMode, "INFO");
  EXPECT_TRUE(f.autoLogon);
  EXPECT_TRUE(dialog.GetAutoLogon());

  // The controls show them, the password hidden.
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Softphone Configuration");
  EXPECT_EQ(Control<QLineEdit>(dialog, "1000")->text(), "proxy.example.org");
  EXPECT_EQ(Control<QLineEdit>(dialog, "1001")->text(), "alice");
  EXPECT_EQ(Control<QLineEdit>(dialog, "1002")->text(), "s3cret pass");
  EXPECT_EQ(Control<QLineEdit>(dialog, "1002")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Control<QLineEdit>(dialog, "1003")->text(), "5072");
  EXPECT_EQ(Control<QLineEdit>(dialog, "1004")->text(), "stun.example.org");
  EXPECT_EQ(Control<QLineEdit>(dialog, "1007")->text(), "120");
  EXPECT_FALSE(Control<QCheckBox>(dialog, "1006")->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(dialog, "1008")->isChecked());
  EXPECT_EQ(Control<QComboBox>(dialog, "1016")->currentText(), kNull);
  // A stored device the system does not list is still offered.
  EXPECT_EQ(Control<QComboBox>(dialog, "1017")->currentText(), "mic.wav");
  EXPECT_EQ(Control<QComboBox>(dialog, "1018")->currentText(), "GSM-06.10");
  EXPECT_EQ(Control<QComboBox>(dialog, "1019")->currentText(), "G.711-uLaw-64k");
  auto* dtmf = Control<QComboBox>(dialog, "1020");
  EXPECT_EQ(dtmf->currentText(), "INFO");
  ASSERT_EQ(dtmf->count(), 2);
  EXPECT_EQ(dtmf->itemText(0), "RFC2833");
  EXPECT_EQ(dtmf->itemText(1), "INFO");
  EXPECT_TRUE(Control<QCheckBox>(dialog, "1005")->isChecked());
  // Digits only in the number fields.
  auto* expires = Control<QLineEdit>(dialog, "1007");
  expires->clear();
  QTest::keyClicks(expires, "4x5");
  EXPECT_EQ(expires->text(), "45");
  // The speaker list offers what the sound system plays on.
  auto* speakers = Control<QComboBox>(dialog, "1016");
  for (const std::string& device : phone.GetSpeakerDevices()) {
    EXPECT_GE(speakers->findText(QString::fromStdString(device)), 0) << device;
  }
  dialog.hide();
}

TEST(LogonDialog, FreshSettingsGiveTheDefaults) {
  TestSupport::TempDir dir("logon");
  TestPhone phone(dir);
  CLogonDialog dialog(&phone);
  dialog.LoadSettings();
  const CLogonDialog::Fields f = dialog.GetFields();
  EXPECT_EQ(f.listenerPort, 5060u);
  EXPECT_TRUE(f.sendRegister);
  EXPECT_EQ(f.dtmfMode, "RFC2833");
  EXPECT_FALSE(f.autoLogon);
  EXPECT_EQ(f.expires, 3600u);
  EXPECT_FALSE(f.encryption);
  EXPECT_EQ(f.server, "");
  EXPECT_EQ(f.password, "");
  // The codecs a fresh phone uses, not blank boxes.
  EXPECT_EQ(f.codec0, "GSM-06.10");
  EXPECT_EQ(f.codec1, "G.711-uLaw-64k");
  // Loading wrote nothing.
  EXPECT_FALSE(std::ifstream(dir.File("default.ini")).good());

  // The two [Custom] switches save on their own.
  EXPECT_TRUE(dialog.SaveSendRegister());
  EXPECT_FALSE(dialog.SaveAutoLogon());
  plat::Config file(dir.File("default.ini"), "Account");
  EXPECT_EQ(file.GetString(kCustom, "SendREGISTER", "absent"), "True");
  EXPECT_EQ(file.GetString(kCustom, "AutoLogon", "absent"), "False");
}

// The codec boxes show the codecs the phone uses: a stored name this build
// lacks (iLBC), or one that names no codec, is not shown blank, and the
// defaults stand in; a name in other letter case is shown as the build
// names it.
TEST(LogonDialog, CodecBoxesShowTheCodecsInUse) {
  struct Case {
    const char* what;
    std::string codec0, codec1;
    std::string shown0, shown1;
  };
  const Case cases[] = {
      {"the defaults of earlier versions", "iLBC-13k3", "GSM-06.10", "GSM-06.10", "G.711-uLaw-64k"},
      {"an unknown name first", "Opus", "G.711-ALaw-64k", "G.711-ALaw-64k", "GSM-06.10"},
      {"other letter case", "g.711-alaw-64K", "gsm-06.10", "G.711-ALaw-64k", "GSM-06.10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSupport::TempDir dir("logon");
    WriteFile(dir.File("default.ini"), "[Audio]\nCodec0=" + c.codec0 + "\nCodec1=" + c.codec1 + "\n");
    TestPhone phone(dir);
    CLogonDialog dialog(&phone);
    dialog.LoadSettings();
    dialog.show();
    EXPECT_EQ(Control<QComboBox>(dialog, "1018")->currentText().toStdString(), c.shown0);
    EXPECT_EQ(Control<QComboBox>(dialog, "1019")->currentText().toStdString(), c.shown1);
    dialog.hide();
  }
}

// OK runs the logon step, whose steps come in order, each seen done before
// the next begins, and whose settings end up in default.ini.
TEST(LogonDialog, OkRunsTheLogonStepsInOrder) {
  TestSupport::TempDir dir("logon");
  plat::UdpSocket registrar;
  ASSERT_TRUE(registrar.Listen(plat::Address::Loopback(), 0));
  registrar.SetReadTimeout(10000);
  const std::string server = "127.0.0.1:" + std::to_string(registrar.GetPort());
  testsupport::StunResponder stun;
  ASSERT_TRUE(stun.IsOpen());

  TestPhone phone(dir);
  phone.GetSettings()->SetSpeaker("speaker-before.wav");
  phone.GetSettings()->SetMicrophone("mic-before.wav");
  phone.GetSettings()->SetXORHash(true);
  const std::vector<std::string> codecs = phone.GetAudioCodecNames();
  ASSERT_GE(codecs.size(), 2u);
  const std::string codec0 = codecs[1];
  const std::string codec1 = codecs[0];

  CLogonDialog dialog(&phone);
  dialog.LoadSettings();

  // What each step leaves behind; none of it holds before the step.
  plat::Config* custom = phone.GetDefaultConfig();
  const std::map<int, std::function<bool()>> effects = {
      {1, [&] { return phone.GetOutboundProxy() == server; }},
      {2, [&] { return phone.GetServerAddress() == server; }},
      {3, [&] { return phone.GetAccountAddress() == "alice@" + server; }},
      {4, [&] { return phone.GetAuthenticationUser() == "alice" && phone.GetAuthenticationPassword() == "pa55"; }},
      {5, [&] { return stun.GetRequests() > 0; }},
      {6, [&] { return phone.GetRegistrarTTL() == 300s; }},
      {7, [&] { return !phone.GetXORHash(); }},
      {8, [&] { return phone.GetSpeaker() == kNull && phone.GetMicrophone() == kNull; }},
      {9, [&] { return phone.GetCodec(0) == codec0 && phone.GetCodec(1) == codec1; }},
      {10, [&] { return custom->GetString(kCustom, "DTMFMode", "") == "INFO"; }},
      {11, [&] { return !phone.GetDTMFAsRFC2833(); }},
      {12, [&] { return phone.Has("sip started"); }},
  };
  std::mutex seenMutex;
  std::vector<int> seen;
  std::vector<std::string> faults;
  dialog.SetStepObserver([&](int step) {
    std::lock_guard<std::mutex> guard(seenMutex);
    seen.push_back(step);
    for (const auto& [effect, holds] : effects) {
      if (holds() != (effect <= step)) {
        faults.push_back("after step " + std::to_string(step) + " the effect of step " + std::to_string(effect) +
                         (effect <= step ? " is missing" : " came early"));
      }
    }
  });

  QTimer::singleShot(0, &dialog, [&] {
    Control<QLineEdit>(dialog, "1000")->setText(QString::fromStdString(server));
    Control<QLineEdit>(dialog, "1001")->setText("alice");
    Control<QLineEdit>(dialog, "1002")->setText("pa55");
    Control<QLineEdit>(dialog, "1003")->setText("5090");
    Control<QLineEdit>(dialog, "1004")->setText(QString::fromStdString(stun.GetServer()));
    Control<QLineEdit>(dialog, "1007")->setText("300");
    Control<QCheckBox>(dialog, "1006")->setChecked(true);
    Control<QCheckBox>(dialog, "1008")->setChecked(false);
    Select(dialog, "1016", kNull);
    Select(dialog, "1017", kNull);
    Select(dialog, "1018", codec0);
    Select(dialog, "1019", codec1);
    Select(dialog, "1020", "INFO");
    Control<QCheckBox>(dialog, "1005")->setChecked(true);
    Control<QPushButton>(dialog, "1")->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  dialog.WaitForLogon();

  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_TRUE(phone.Has("sound"));

  // The first REGISTER went to the server.
  char buffer[4096];
  std::size_t received = 0;
  plat::Address from;
  std::uint16_t port = 0;
  ASSERT_TRUE(registrar.ReadFrom(buffer, sizeof buffer, received, from, port));
  EXPECT_EQ(std::string(buffer, std::min(received, sizeof buffer)).rfind("REGISTER ", 0), 0u);

  // Everything is in the file, the password protected.
  const std::string text = ReadFile(dir.File("default.ini"));
  EXPECT_EQ(text.find("pa55"), std::string::npos);
  plat::Config file(dir.File("default.ini"), "Account");
  EXPECT_EQ(file.GetString(kAccount, "OutboundProxy", ""), server);
  EXPECT_EQ(file.GetString(kAccount, "ServerAddress", ""), server);
  EXPECT_EQ(file.GetString(kAccount, "AccountAddress", ""), "alice@" + server);
  EXPECT_EQ(file.GetString(kAccount, "AuthenticationUser", ""), "alice");
  EXPECT_NE(file.GetString(kAccount, "AuthenticationPassword", ""), "");
  EXPECT_EQ(file.GetInteger(kAccount, "RegistrarTTL", 0), 300);
  EXPECT_FALSE(file.GetBoolean(kAccount, "XORHash", true));
  EXPECT_EQ(file.GetString(kAudio, "Speaker", ""), kNull);
  EXPECT_EQ(file.GetString(kAudio, "Microphone", ""), kNull);
  EXPECT_EQ(file.GetString(kAudio, "Codec0", ""), codec0);
  EXPECT_EQ(file.GetString(kAudio, "Codec1", ""), codec1);
  EXPECT_FALSE(file.GetBoolean(kAudio, "DTMFAsRFC2833", true));
  EXPECT_EQ(file.GetInteger(kCustom, "ListenerPort", 0), 5090);
  EXPECT_TRUE(file.GetBoolean(kCustom, "AutoLogon", false));
  EXPECT_TRUE(file.GetBoolean(kCustom, "SendREGISTER", false));
  EXPECT_EQ(file.GetString(kCustom, "DTMFMode", ""), "INFO");
}

// Logon steps without the dialog shown (automatic logon), each on stored
// settings; no REGISTER is sent.
class LogonStep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.IsValid());
    WriteFile(dir_.File("default.ini"),
              "[Audio]\nSpeaker=Null Audio\nMicrophone=Null Audio\n[Custom]\nSendREGISTER=False\n");
  }
  // Runs one logon step on what is stored.
  void RunStoredLogon(TestPhone& phone) {
    CLogonDialog dialog(&phone);
    dialog.LoadSettings();
    dialog.StartInitialize();
    dialog.WaitForLogon();
    EXPECT_TRUE(phone.Has("sip started"));
  }
  TestSupport::TempDir dir_{"logon"};
};

TEST_F(LogonStep, InfoInLowerCaseSelectsRfc2833) {
  TestPhone phone(dir_);
  phone.GetDefaultConfig()->SetString(kCustom, "DTMFMode", "info");
  phone.SetDTMFAsRFC2833(false);
  RunStoredLogon(phone);
  EXPECT_TRUE(phone.GetDTMFAsRFC2833());
  // The field is written back as it was.
  EXPECT_EQ(phone.GetDefaultConfig()->GetString(kCustom, "DTMFMode", ""), "info");

  phone.GetDefaultConfig()->SetString(kCustom, "DTMFMode", "INFO");
  RunStoredLogon(phone);
  EXPECT_FALSE(phone.GetDTMFAsRFC2833());
}

// OK without the dialog ever shown stores what was loaded.
TEST_F(LogonStep, OkUnshownKeepsTheLoadedFields) {
  TestPhone phone(dir_);
  plat::Config* custom = phone.GetDefaultConfig();
  custom->SetString(kCustom, "DTMFMode", "INFO");
  custom->SetInteger(kCustom, "ListenerPort", 5072);
  phone.SetCodec(0, "GSM-06.10");
  phone.SetOutboundProxy("proxy.example.org");
  CLogonDialog dialog(&phone);
  dialog.LoadSettings();
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  dialog.WaitForLogon();
  EXPECT_EQ(custom->GetString(kCustom, "DTMFMode", ""), "INFO");
  EXPECT_EQ(custom->GetInteger(kCustom, "ListenerPort", 0), 5072);
  EXPECT_EQ(phone.GetCodec(0), "GSM-06.10");
  EXPECT_EQ(phone.GetSpeaker(), kNull);
  EXPECT_EQ(phone.GetServerAddress(), "proxy.example.org");
  EXPECT_FALSE(phone.GetDTMFAsRFC2833());
}

TEST_F(LogonStep, EmptyPasswordIsStoredEmpty) {
  TestPhone phone(dir_);
  phone.SetAuthenticationPassword("old");
  CLogonDialog dialog(&phone);
  dialog.LoadSettings();
  QTimer::singleShot(0, &dialog, [&] {
    Control<QLineEdit>(dialog, "1002")->clear();
    Control<QPushButton>(dialog, "1")->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  dialog.WaitForLogon();
  plat::Config file(dir_.File("default.ini"), "Account");
  EXPECT_TRUE(file.HasKey(kAccount, "AuthenticationPassword"));
  EXPECT_EQ(file.GetString(kAccount, "AuthenticationPassword", "absent"), "");
  EXPECT_EQ(phone.GetAuthenticationPassword(), "");
  dialog.LoadSettings();
  EXPECT_EQ(dialog.GetFields().password, "");
}

// The key file of a stored password is gone: the user is told to enter the
// password again, and a logon with the empty field leaves the stored value in
// the file (it reads again once the key file is back).
TEST_F(LogonStep, LostKeyFileAsksForThePasswordAndKeepsTheStoredOne) {
  { TestPhone(dir_).SetAuthenticationPassword("kept secret"); }
  const auto stored = [&] {
    return plat::Config(dir_.File("default.ini"), kAccount).GetString(kAccount, "AuthenticationPassword", "");
  };
  const std::string sealed = stored();
  ASSERT_TRUE(plat::SecretProtection::IsProtected(sealed));
  const std::string key = ReadFile(dir_.File("secret.key"));
  ASSERT_TRUE(std::filesystem::remove(dir_.File("secret.key")));
  {
    TestPhone phone(dir_);
    MessageCatcher catcher;
    RunStoredLogon(phone);
    ASSERT_TRUE(WaitFor([&] { return !catcher.messages.isEmpty(); }));
    EXPECT_EQ(catcher.messages.size(), 1);
    EXPECT_TRUE(catcher.messages.front().contains(QStringLiteral("Enter the password again"))) << catcher.messages.front().toStdString();
    EXPECT_EQ(stored(), sealed);
  }
  WriteFile(dir_.File("secret.key"), key);
  EXPECT_EQ(TestPhone(dir_).GetAuthenticationPassword(), "kept secret");
}

// A damaged "default.ini" is said to the user when the settings are loaded,
// and settings that cannot be saved when a logon step writes them: a message
// box each, besides the trace.
TEST_F(LogonStep, DamagedOrUnsavableSettingsAreShownToTheUser) {
  {
    SCOPED_TRACE("damaged");
    WriteFile(dir_.File("default.ini"), std::string("[Account\nRegistrarTTL=60\n\x01\x02garbage\n"));
    TestPhone phone(dir_);
    MessageCatcher catcher;
    CLogonDialog dialog(&phone);
    dialog.LoadSettings();
    ASSERT_TRUE(WaitFor([&] { return !catcher.messages.isEmpty(); }));
    EXPECT_EQ(catcher.messages.size(), 1);
    EXPECT_TRUE(catcher.messages.front().contains(QStringLiteral("default.ini\" is damaged")))
        << catcher.messages.front().toStdString();
  }
  {
    SCOPED_TRACE("cannot be saved");
    // A folder where the file should be: nothing can replace it, whoever runs the test.
    std::filesystem::remove(dir_.File("default.ini"));
    std::filesystem::create_directory(dir_.File("default.ini"));
    TestPhone phone(dir_);
    MessageCatcher catcher;
    RunStoredLogon(phone);
    ASSERT_TRUE(WaitFor([&] {
      return std::any_of(catcher.messages.begin(), catcher.messages.end(),
                         [](const QString& m) { return m.contains(QStringLiteral("cannot be saved")); });
    })) << catcher.messages.join(QStringLiteral(" | ")).toStdString();
  }
}

TEST_F(LogonStep, RefusedRegisterShowsTheBootStrapError) {
  TestPhone phone(dir_);
  MessageCatcher catcher;
  CLogonDialog dialog(&phone);
  dialog.LoadSettings();
  // No server: the REGISTER cannot be handed to the transport.
  QTimer::singleShot(0, &dialog, [&] {
    Control<QLineEdit>(dialog, "1000")->clear();
    Control<QCheckBox>(dialog, "1006")->setChecked(true);
    Control<QPushButton>(dialog, "1")->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  dialog.WaitForLogon();
  EXPECT_TRUE(phone.Has("registration error 500"));
  ASSERT_TRUE(WaitFor([&] { return !catcher.messages.isEmpty(); }));
  EXPECT_EQ(catcher.messages, QStringList{"Registration boot strap error"});
}

TEST_F(LogonStep, CancelLeavesTheSettingsAlone) {
  TestPhone phone(dir_);
  const std::string before = ReadFile(dir_.File("default.ini"));
  CLogonDialog dialog(&phone);
  dialog.LoadSettings();
  std::vector<int> steps;
  dialog.SetStepObserver([&](int step) { steps.push_back(step); });
  QTimer::singleShot(0, &dialog, [&] {
    Control<QLineEdit>(dialog, "1000")->setText("changed.example.org");
    Control<QLineEdit>(dialog, "1002")->setText("changed");
    Control<QCheckBox>(dialog, "1005")->setChecked(true);
    Select(dialog, "1020", "INFO");
    Control<QPushButton>(dialog, "2")->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  dialog.WaitForLogon();
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(ReadFile(dir_.File("default.ini")), before);
  EXPECT_FALSE(phone.Has("sip started"));
  EXPECT_FALSE(dialog.GetAutoLogon());
}

// The window lists the codecs (the dialog shown again) and places and ends
// calls while logon steps push the settings and rebuild the codec list: the
// window meets neither half done (run under ThreadSanitizer too), and every
// step still runs whole.
TEST_F(LogonStep, WindowCallsWhileLogonStepsRun) {
  // The callee never answers, on a port held until the phone is gone: the
  // INVITEs, sent again for half a minute, reach no other test's phone.
  plat::UdpSocket silent;
  ASSERT_TRUE(silent.Listen(plat::Address::Loopback(), 0));
  TestPhone phone(dir_);
  CLogonDialog dialog(&phone);
  dialog.LoadSettings();
  std::atomic<int> steps{0};
  dialog.SetStepObserver([&](int step) {
    if (step == 13) ++steps;
  });
  dialog.show();
  constexpr int Steps = 4;
  for (int i = 0; i < Steps; ++i) dialog.StartInitialize();
  const std::string callee = "sip:bob@127.0.0.1:" + std::to_string(silent.GetPort());
  ASSERT_TRUE(WaitFor([&] {
    dialog.LoadSettings();  // shown: the lists are filled afresh
    EXPECT_GT(Control<QComboBox>(dialog, "1018")->count(), 1);
    phone.MakeCall(callee);
    phone.HangUp();
    return steps == Steps;
  }, 120s));
  dialog.WaitForLogon();
  dialog.hide();
}

// Two logon steps started at once run one after the other, in order.
TEST_F(LogonStep, QuickSecondOkWaitsForTheFirst) {
  TestPhone phone(dir_);
  CLogonDialog dialog(&phone);
  dialog.LoadSettings();
  std::mutex mutex;
  std::vector<int> steps;
  dialog.SetStepObserver([&](int step) {
    std::lock_guard<std::mutex> guard(mutex);
    steps.push_back(step);
  });
  dialog.StartInitialize();
  dialog.StartInitialize();
  dialog.StartInitialize();
  dialog.WaitForLogon();
  ASSERT_EQ(steps.size(), 39u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i], static_cast<int>(i % 13) + 1) << i;
  }
}

}  // namespace
