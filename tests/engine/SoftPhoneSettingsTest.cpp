// The softphone's settings files: defaults, the key each setter writes,
// protected passwords, damaged files, a writer killed mid-write, the call
// history and concurrent use.
#include "engine/SoftPhoneSettings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "parser/Headers.h"
#include "parser/SIPURI.h"
#include "platform/Base64.h"
#include "platform/SoundChannel.h"
#include "platform/Time.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/TraceCapture.h"

using Tlx::SoftPhoneSettings;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

using Settings = SoftPhoneSettings;

// Each test gets its own temporary folder, and every file the settings write lands in it:
// default.ini, calls.ini, and the key file at key/tallix/secret.key below it. Tests compare the
// files afterwards by reading them directly.
class SoftPhoneSettingsTest : public ::testing::Test {
 protected:
  std::string KeyPath() const { return dir_.File("key/tallix/secret.key"); }
  std::string Ini(const char *file) const { return dir_.File(file); }
  // Each call builds a new Settings over the same folder and key. A second Open() after a write
  // shows that the value reached the file, not just the first object's memory.
  std::unique_ptr<Settings> Open() const { return std::make_unique<Settings>(dir_.Path(), KeyPath()); }
  // What the file holds now, read afresh.
  std::string Stored(const char *file, const char *section, const std::string &key) const {
    // Reads the file through a separate plat::Config, so no cached state inside Settings is
    // involved. The "<absent>" default tells a missing key apart from an empty value; for example,
    // the check that an empty password is stored as "" would fail if the key were absent.
    return plat::Config(Ini(file), section).GetString(section, key, "<absent>");
  }

  TestSupport::TempDir dir_{"tallix-settings"};
};

// A folder with no files gives empty account strings, a registrar TTL of 3600 s, RFC 2833 digits
// on, scrambling off, the platform's default recorder and player, and an empty codec list.
TEST_F(SoftPhoneSettingsTest, FreshFolderGivesTheDefaults) {
  auto s = Open();
  EXPECT_EQ(s->GetAccountName(), "");
  EXPECT_EQ(s->GetAccountAddress(), "");
  EXPECT_EQ(s->GetServerAddress(), "");
  EXPECT_EQ(s->GetOutboundProxy(), "");
  EXPECT_EQ(s->GetAuthenticationUser(), "");
  EXPECT_EQ(s->GetAuthenticationPassword(), "");
  EXPECT_EQ(s->GetProxyAuthenticationUser(), "");
  EXPECT_EQ(s->GetProxyAuthenticationPassword(), "");
  EXPECT_FALSE(s->GetXORHash());
  EXPECT_EQ(s->GetRegistrarTTL(), std::chrono::seconds(3600));
  EXPECT_EQ(s->GetSTUNServer(), "");
  EXPECT_EQ(s->GetMicrophone(), plat::PSoundChannel::GetDefaultDevice(plat::PSoundChannel::Recorder));
  EXPECT_EQ(s->GetSpeaker(), plat::PSoundChannel::GetDefaultDevice(plat::PSoundChannel::Player));
  EXPECT_TRUE(s->GetDTMFAsRFC2833());
  for (int n = 0; n < Settings::CodecSlots; ++n) EXPECT_EQ(s->GetCodec(n), "") << n;
  EXPECT_TRUE(s->GetCallHistory(10).empty());
  // Keys read without a section come from "Account".
  EXPECT_EQ(s->GetDefaultConfig().GetDefaultSection(), "Account");
  // Reading creates no file, and no key file.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));

  // The first initialisation writes the default codecs, once.
  EXPECT_TRUE(s->ApplyDefaultCodecs());
  // On the first call, the two default codecs are written as Codec0 and Codec1 in this order and
  // the call returns true. The second call returns false because codecs are already stored, so the
  // defaults are written only once.
  EXPECT_EQ(s->GetCodecs(), (std::vector<std::string>{"GSM-06.10", "G.711-uLaw-64k"}));
  EXPECT_EQ(Stored("default.ini", "Audio", "Codec0"), "GSM-06.10");
  EXPECT_EQ(Stored("default.ini", "Audio", "Codec1"), "G.711-uLaw-64k");
  EXPECT_FALSE(s->ApplyDefaultCodecs());
  // A single codec chosen by the user is kept as it is.
  std::filesystem::create_directory(dir_.File("other"));
  // A separate folder has its own default.ini but shares the key path, so its codec choice cannot
  // interfere with the first object's.
  auto other = std::make_unique<Settings>(dir_.File("other"), KeyPath());
  // Only slot 5 is set. GetCodecs gives just that name, skipping the empty slots 0 to 4, and
  // ApplyDefaultCodecs leaves a non-empty choice alone.
  ASSERT_TRUE(other->SetCodec(5, "G.711-uLaw-64k"));
  EXPECT_FALSE(other->ApplyDefaultCodecs());
  EXPECT_EQ(other->GetCodecs(), (std::vector<std::string>{"G.711-uLaw-64k"}));
}

// The codecs in use: the stored ones the build has, and the defaults
// beside them when a stored one is lacking or none is stored.
TEST(SoftPhoneSettingsCodecs, StoredNamesTheBuildLacksNeverNarrowTheCodecsInUse) {
  // The codec names this build offers, passed as the second argument of CodecsInUse.
  const std::vector<std::string> build = {"G.711-uLaw-64k", "G.711-ALaw-64k", "GSM-06.10", "SpeexNarrow-8k"};
  using V = std::vector<std::string>;
  struct Case {
    const char *what;
    V stored, inUse;
  };
  // Worked cases. For "a lacking one", iLBC is not in the build, so it is dropped; GSM is kept,
  // and because a stored name was lacking, the missing default uLaw is appended. For "other letter
  // case, twice", gsm-06.10 matches the build's GSM-06.10 regardless of case, the duplicate
  // collapses to the build's spelling, and no default is added because nothing was lacking.
  const Case cases[] = {
      {"none stored", {}, {"GSM-06.10", "G.711-uLaw-64k"}},
      {"all known", {"SpeexNarrow-8k", "G.711-ALaw-64k"}, {"SpeexNarrow-8k", "G.711-ALaw-64k"}},
      {"one the user chose", {"G.711-ALaw-64k"}, {"G.711-ALaw-64k"}},
      {"a lacking one", {"iLBC-13k3", "GSM-06.10"}, {"GSM-06.10", "G.711-uLaw-64k"}},
      {"only lacking ones", {"iLBC-13k3", "H.261(CIF)"}, {"GSM-06.10", "G.711-uLaw-64k"}},
      {"other letter case, twice", {"gsm-06.10", "GSM-06.10"}, {"GSM-06.10"}},
  };
  for (const Case &c : cases) EXPECT_EQ(c.inUse, Settings::CodecsInUse(c.stored, build)) << c.what;
  // A build without the defaults gets none of them.
  EXPECT_EQ(V{}, Settings::CodecsInUse({"iLBC-13k3"}, {"LPC-10"}));
}

// Each row pairs a setter with its section and key, a getter that renders the value as text, and
// the text the file is expected to hold.
TEST_F(SoftPhoneSettingsTest, EverySetterWritesItsKey) {
  struct Case {
    const char *section, *key;
    std::function<bool(Settings &)> set;
    std::function<std::string(Settings &)> get;  // read back, as text
    // A null here marks a password row, whose stored text is checked for protected form instead of
    // being compared.
    const char *stored;                          // the file's text (passwords: checked apart)
  };
  using namespace std::chrono_literals;
  // Two rows show conversions on the way to the file: 90500 ms is stored as "90", whole seconds
  // with the fraction dropped, and booleans are stored as "True" and "False".
  const std::vector<Case> cases = {
      {"Account", "AccountName", [](Settings &s) { return s.SetAccountName("Jo Bloggs"); },
       [](Settings &s) { return s.GetAccountName(); }, "Jo Bloggs"},
      {"Account", "AccountAddress", [](Settings &s) { return s.SetAccountAddress("sip:jo@example.org"); },
       [](Settings &s) { return s.GetAccountAddress(); }, "sip:jo@example.org"},
      {"Account", "ServerAddress", [](Settings &s) { return s.SetServerAddress("pbx.example.org"); },
       [](Settings &s) { return s.GetServerAddress(); }, "pbx.example.org"},
      {"Account", "OutboundProxy", [](Settings &s) { return s.SetOutboundProxy("proxy.example.org"); },
       [](Settings &s) { return s.GetOutboundProxy(); }, "proxy.example.org"},
      {"Account", "AuthenticationUser", [](Settings &s) { return s.SetAuthenticationUser("jo"); },
       [](Settings &s) { return s.GetAuthenticationUser(); }, "jo"},
      {"Account", "AuthenticationPassword", [](Settings &s) { return s.SetAuthenticationPassword("pw1"); },
       [](Settings &s) { return s.GetAuthenticationPassword(); }, nullptr},
      {"Account", "ProxyAuthenticationUser", [](Settings &s) { return s.SetProxyAuthenticationUser("pjo"); },
       [](Settings &s) { return s.GetProxyAuthenticationUser(); }, "pjo"},
      {"Account", "ProxyAuthenticationPassword",
       [](Settings &s) { return s.SetProxyAuthenticationPassword("pw2"); },
       [](Settings &s) { return s.GetProxyAuthenticationPassword(); }, nullptr},
      {"Account", "XORHash", [](Settings &s) { return s.SetXORHash(true); },
       [](Settings &s) { return std::string(s.GetXORHash() ? "on" : "off"); }, "True"},
      {"Account", "RegistrarTTL", [](Settings &s) { return s.SetRegistrarTTL(90500ms); },
       [](Settings &s) { return std::to_string(s.GetRegistrarTTL().count()); }, "90"},
      {"Account", "STUNServer", [](Settings &s) { return s.SetSTUNServer("stun.example.org"); },
       [](Settings &s) { return s.GetSTUNServer(); }, "stun.example.org"},
      {"Audio", "Microphone", [](Settings &s) { return s.SetMicrophone("in.wav"); },
       [](Settings &s) { return s.GetMicrophone(); }, "in.wav"},
      {"Audio", "Speaker", [](Settings &s) { return s.SetSpeaker("Null Audio"); },
       [](Settings &s) { return s.GetSpeaker(); }, "Null Audio"},
      {"Audio", "DTMFAsRFC2833", [](Settings &s) { return s.SetDTMFAsRFC2833(false); },
       [](Settings &s) { return std::string(s.GetDTMFAsRFC2833() ? "on" : "off"); }, "False"},
      {"Audio", "Codec0", [](Settings &s) { return s.SetCodec(0, "GSM-06.10"); },
       [](Settings &s) { return s.GetCodec(0); }, "GSM-06.10"},
      {"Audio", "Codec19", [](Settings &s) { return s.SetCodec(19, "G.711-ALaw-64k"); },
       [](Settings &s) { return s.GetCodec(19); }, "G.711-ALaw-64k"},
  };
  // Getter results that differ from the stored text: passwords read back as plain text, the
  // boolean getters' rendering gives on or off, and the TTL reads back as a count of seconds.
  const std::map<std::string, std::string> readBack = {
      {"AuthenticationPassword", "pw1"}, {"ProxyAuthenticationPassword", "pw2"}, {"XORHash", "on"},
      {"RegistrarTTL", "90"}, {"DTMFAsRFC2833", "off"}};
  auto s = Open();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(c.set(*s));
    // The file is read right after each setter, so every setter must save at once.
    const std::string stored = Stored("default.ini", c.section, c.key);
    if (c.stored)
      EXPECT_EQ(stored, c.stored);
    else
      EXPECT_TRUE(plat::SecretProtection::IsProtected(stored)) << stored;
    auto it = readBack.find(c.key);
    // Rows without a readBack entry expect the getter to return exactly the stored text.
    const std::string want = it != readBack.end() ? it->second : std::string(c.stored);
    EXPECT_EQ(c.get(*s), want);
    // A fresh object proves the value survives a reload from the file.
    EXPECT_EQ(c.get(*Open()), want) << "read back from the file";
  }
  // The history and the two unused files are not touched by the settings.
  EXPECT_FALSE(std::filesystem::exists(Ini("calls.ini")));
  EXPECT_FALSE(std::filesystem::exists(Ini("contacts.ini")));
  EXPECT_FALSE(std::filesystem::exists(Ini("accounts.ini")));
}

TEST_F(SoftPhoneSettingsTest, PasswordsAreStoredOnlyInProtectedForm) {
  const std::string password = "S3cret-Pa55word";
  const std::string proxyPassword = "Proxy-Pa55word";
  {
    auto s = Open();
    ASSERT_TRUE(s->SetAuthenticationPassword(password));
    ASSERT_TRUE(s->SetProxyAuthenticationPassword(proxyPassword));
    EXPECT_EQ(s->GetAuthenticationPassword(), password);
  }
  // The raw file is searched because a parsed read could hide how the value is encoded.
  const std::string file = ReadFile(Ini("default.ini"));
  for (const auto &secret : {password, proxyPassword}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << file;
    // Plain Base64 of a password must not appear either; protected form is more than an encoding.
    EXPECT_EQ(file.find(plat::Base64Encode(secret)), std::string::npos) << file;
  }
  EXPECT_TRUE(plat::SecretProtection::IsProtected(Stored("default.ini", "Account", "AuthenticationPassword")));
  // The key file is readable and writable by its owner only.
  EXPECT_EQ(TestSupport::ModeOf(KeyPath()), 0600u);
  auto s = Open();
  EXPECT_EQ(s->GetAuthenticationPassword(), password);
  EXPECT_EQ(s->GetProxyAuthenticationPassword(), proxyPassword);

  // An empty password is stored empty and reads back empty.
  ASSERT_TRUE(s->SetAuthenticationPassword(""));
  EXPECT_EQ(Stored("default.ini", "Account", "AuthenticationPassword"), "");
  EXPECT_EQ(s->GetAuthenticationPassword(), "");
}

// A stored value that is not in protected form is decoded as Base64 when read.
TEST_F(SoftPhoneSettingsTest, OlderBase64PasswordIsReadAndReplacedOnTheNextWrite) {
  WriteFile(Ini("default.ini"), "[Account]\nAuthenticationPassword=" + plat::Base64Encode("old-secret") +
                                    "\nProxyAuthenticationPassword=!!c2Vj!!\n");
  auto s = Open();
  EXPECT_EQ(s->GetAuthenticationPassword(), "old-secret");
  // A value that is not valid Base64 still yields the decoder's output; the test pins that result.
  EXPECT_EQ(s->GetProxyAuthenticationPassword(), "sec") << "not Base64: what the old decoder made of it";
  // A read never rewrites the file; only the next write replaces the value.
  EXPECT_EQ(Stored("default.ini", "Account", "AuthenticationPassword"), plat::Base64Encode("old-secret"))
      << "reading leaves the file alone";

  // Writing even the same password stores it sealed, and the Base64 text disappears from the file.
  ASSERT_TRUE(s->SetAuthenticationPassword("old-secret"));
  const std::string stored = Stored("default.ini", "Account", "AuthenticationPassword");
  EXPECT_TRUE(plat::SecretProtection::IsProtected(stored)) << stored;
  EXPECT_EQ(ReadFile(Ini("default.ini")).find(plat::Base64Encode("old-secret")), std::string::npos);
  EXPECT_EQ(Open()->GetAuthenticationPassword(), "old-secret");
}

TEST_F(SoftPhoneSettingsTest, PasswordThatDoesNotOpenReadsEmptyWithATraceLineWithoutIt) {
  const std::string password = "never-in-a-log";
  {
    // Sealed under another user's key.
    Settings foreign(dir_.Path(), dir_.File("foreign.key"));
    ASSERT_TRUE(foreign.SetAuthenticationPassword(password));
  }
  {
    Settings own(dir_.Path(), KeyPath());
    // This write creates the test's own key file, so the later failure comes from a wrong key
    // rather than a missing one.
    ASSERT_TRUE(own.SetProxyAuthenticationPassword("makes the own key"));
  }
  const std::string stored = Stored("default.ini", "Account", "AuthenticationPassword");
  TestSupport::TraceCapture trace(10);
  auto s = Open();
  EXPECT_EQ(s->GetAuthenticationPassword(), "");
  // A damaged protected value too.
  ASSERT_TRUE(s->GetDefaultConfig().SetString("Account", "AuthenticationPassword", "enc1:@@@"));
  EXPECT_EQ(s->GetAuthenticationPassword(), "");
  EXPECT_TRUE(trace.Has("Settings\tAuthenticationPassword: the stored password cannot be read")) << trace.All();
  // The trace line must carry neither the password nor its sealed text.
  EXPECT_EQ(trace.All().find(password), std::string::npos);
  EXPECT_EQ(trace.All().find(stored), std::string::npos);
}

// A key file lost or damaged never erases a stored password: it reads as
// empty, the user is told to enter it again, writing back the empty text
// keeps it, and it reads again once the key file is back. A new password
// entered replaces it (a lost key file is made anew); one that cannot be
// protected (a damaged key file stays) leaves it and is told too.
TEST_F(SoftPhoneSettingsTest, ALostOrDamagedKeyFileNeverErasesAPassword) {
  const std::string password = "kept-Pa55word";
  ASSERT_TRUE(Open()->SetAuthenticationPassword(password));
  // The sealed text and the key are kept so that each case can check the value is untouched and
  // then restore the key.
  const std::string sealed = Stored("default.ini", "Account", "AuthenticationPassword");
  const std::string key = ReadFile(KeyPath());
  // Three ways the key can fail: no file, text that is no key, and a well-formed 32-byte key that
  // did not seal the value.
  const struct {
    const char *name;
    std::function<void()> spoil;
  } cases[] = {
      {"lost", [&] { std::filesystem::remove(KeyPath()); }},
      {"damaged", [&] { WriteFile(KeyPath(), "not a key\n"); }},
      {"another key", [&] { WriteFile(KeyPath(), plat::Base64Encode(std::string(32, 'k')) + "\n"); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    auto s = Open();
    EXPECT_EQ(s->GetAuthenticationPassword(), "");
    // Writing back the empty text from a failed read leaves the sealed value in place rather than
    // clearing it.
    EXPECT_TRUE(s->SetAuthenticationPassword(""));  // what a logon with the field as read does
    EXPECT_EQ(Stored("default.ini", "Account", "AuthenticationPassword"), sealed);
    // Exactly one notice, naming the key file but containing neither the password nor the sealed
    // text.
    const std::vector<std::string> notices = s->TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("Enter the password again"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(KeyPath()), std::string::npos) << notices[0];
    EXPECT_EQ(notices[0].find(password), std::string::npos);
    EXPECT_EQ(notices[0].find(sealed), std::string::npos);
    s->GetAuthenticationPassword();
    // A second failed read in the same object adds no notice.
    EXPECT_TRUE(s->TakeNotices().empty());  // told once
    WriteFile(KeyPath(), key);
    // With the original key back, the password reads again, which shows nothing was erased.
    EXPECT_EQ(Open()->GetAuthenticationPassword(), password);
  }

  // With the key file gone, a new password creates a new key and seals the value differently.
  std::filesystem::remove(KeyPath());
  {
    auto s = Open();
    ASSERT_TRUE(s->SetAuthenticationPassword("entered-again"));
    EXPECT_EQ(s->GetAuthenticationPassword(), "entered-again");
  }
  const std::string renewed = Stored("default.ini", "Account", "AuthenticationPassword");
  EXPECT_NE(renewed, sealed);
  WriteFile(KeyPath(), "not a key\n");
  auto s = Open();
  // A key file that cannot be used makes the write return false. The stored value stays as it was
  // and a "cannot be saved" notice is given, without the password that was offered.
  EXPECT_FALSE(s->SetAuthenticationPassword("cannot be sealed"));
  EXPECT_EQ(Stored("default.ini", "Account", "AuthenticationPassword"), renewed);
  const std::vector<std::string> notices = s->TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("cannot be saved"), std::string::npos) << notices[0];
  EXPECT_EQ(notices[0].find("cannot be sealed"), std::string::npos);
}

// A damaged file, and a folder the settings cannot be written to, are told
// to the user once each, besides the trace.
TEST_F(SoftPhoneSettingsTest, DamagedOrUnwritableSettingsAreToldOnce) {
  // An unclosed header followed by control bytes counts as damage.
  WriteFile(Ini("default.ini"), "[Account\nRegistrarTTL=60\n\x01\x02garbage\n");
  {
    auto s = Open();
    const std::vector<std::string> notices = s->TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("\"" + Ini("default.ini") + "\" is damaged"), std::string::npos) << notices[0];
    EXPECT_TRUE(s->TakeNotices().empty());
  }
  // Settings opened over a folder that does not exist: there is nothing to read, so no notice is
  // given, but every write fails.
  const std::string missing = dir_.File("no-such-folder");
  Settings s(missing, KeyPath());
  EXPECT_TRUE(s.TakeNotices().empty());  // nothing to read is no fault
  EXPECT_FALSE(s.SetRegistrarTTL(std::chrono::seconds(60)));
  EXPECT_FALSE(s.SetAccountName("alice"));
  EXPECT_FALSE(s.SetXORHash(true));
  s.AddCall(SIPParser::SIPURI("sip:bob@example.com"));
  const std::vector<std::string> notices = s.TakeNotices();
  // Three failed setters give one notice for default.ini and one for calls.ini, so a notice is
  // given once per file, not once per write.
  ASSERT_EQ(notices.size(), 2u);  // default.ini once, calls.ini once
  EXPECT_NE(notices[0].find("cannot be saved in \"" + missing + "/default.ini\""), std::string::npos) << notices[0];
  EXPECT_NE(notices[1].find("cannot be saved in \"" + missing + "/calls.ini\""), std::string::npos) << notices[1];
  // The value is still held in memory although it could not be saved.
  EXPECT_EQ(s.GetRegistrarTTL(), std::chrono::seconds(60));  // held until the softphone ends
}

TEST_F(SoftPhoneSettingsTest, DamagedFilesGiveTheDefaultsAndATraceLine) {
  static const char garbage[] = "\x7f" "ELF\x02\x01\x01\0\0\0[\xff\xfe=\x01\n\0\0\0";
  // Lines twice the maximum line length of plat::Config.
  const std::string huge(plat::Config::MaxLineLength * 2, 'x');
  const std::vector<std::pair<const char *, std::string>> cases = {
      {"binary garbage", std::string(garbage, sizeof garbage - 1)},
      {"cut inside a header", "[Acc"},
      {"header without ]", "[Account\nRegistrarTTL=60\nXORHash=True\n[Audio\nDTMFAsRFC2833=0\nCodec0=GSM-06.10\n"},
      {"huge lines", "[Account]\nRegistrarTTL=" + huge + "\n[Audio]\n" + huge + "\n"},
      {"no = anywhere", "[Account]\nRegistrarTTL 60\nXORHash True\n"},
  };
  // The same damage is written to both files, so the defaults and the empty history are checked
  // together.
  for (const auto &[name, content] : cases) {
    SCOPED_TRACE(name);
    WriteFile(Ini("default.ini"), content);
    WriteFile(Ini("calls.ini"), content);
    TestSupport::TraceCapture trace(1);
    auto s = Open();
    EXPECT_EQ(s->GetRegistrarTTL(), std::chrono::seconds(3600));
    EXPECT_FALSE(s->GetXORHash());
    EXPECT_TRUE(s->GetDTMFAsRFC2833());
    EXPECT_TRUE(s->GetCodecs().empty());
    EXPECT_EQ(s->GetAuthenticationPassword(), "");
    EXPECT_TRUE(s->GetCallHistory(10).empty());
    // Each damaged file leaves a trace line beginning "Config" and a tab.
    EXPECT_TRUE(trace.Has("Config\t")) << trace.All();
    // The settings still work: written, and read back whole.
    ASSERT_TRUE(s->SetRegistrarTTL(std::chrono::seconds(120)));
    EXPECT_EQ(Open()->GetRegistrarTTL(), std::chrono::seconds(120));
  }
}

// The account name the writer below stores, with its number; the filler
// keys beside it make each write take a while.
constexpr int FillerKeys = 8;
// Eight keys of 40000 bytes each make every save about 320 KB, which widens the window for the
// kill to land mid-write.
const std::string Filler(40000, 'f');

// Runs in the forked child and loops until it is killed. Each SetAccountName saves the whole file,
// filler keys included.
void WriteUntilKilled(const std::string &folder, const std::string &keyPath) {
  Settings s(folder, keyPath);
  for (int k = 0; k < FillerKeys; ++k) s.GetDefaultConfig().SetString("Filler", "F" + std::to_string(k), Filler);
  // The counter makes every write differ, so the parent can see each change.
  for (long n = 1;; ++n) s.SetAccountName("name-" + std::to_string(n));
}

TEST_F(SoftPhoneSettingsTest, WriterKilledMidWriteLeavesTheOldOrTheNewFileWhole) {
  const std::string path = Ini("default.ini");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // The rounds share one file, so each round starts from what the previous round left.
    const std::string before = std::filesystem::exists(path) ? ReadFile(path) : std::string();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      WriteUntilKilled(dir_.Path(), KeyPath());
      ::_exit(0);
    }
    // Wait until the child has written a few times, then kill it at once.
    int changes = 0;
    std::string last = before;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The parent busy-polls until it has seen 3 + round distinct writes, so the kill lands at a
    // different moment in each round. The 60 s deadline stops the loop if the child stalls.
    while (changes < 3 + round && std::chrono::steady_clock::now() < deadline) {
      std::string now = ReadFile(path);
      // A read counts as a change only if it differs from the last one seen and holds an
      // AccountName key.
      if (now != last && now.find("AccountName=") != std::string::npos) {
        ++changes;
        last = now;
      }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A signal status confirms the child was still writing when it was killed, not that it exited.
    EXPECT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(changes, 3) << "the writer never got going";

    // Whole: every filler key at full length and a complete account name.
    TestSupport::TraceCapture trace(1);
    // No "Config" trace line while parsing means the parser found no damage.
    plat::Config cfg(path, "Account");
    EXPECT_FALSE(trace.Has("Config\t")) << trace.All();
    for (int k = 0; k < FillerKeys; ++k) {
      const std::string value = cfg.GetString("Filler", "F" + std::to_string(k), "");
      // A save cut short would leave some filler value shorter than 40000 bytes.
      EXPECT_TRUE(value == Filler) << "F" << k << " holds " << value.size() << " bytes";
    }
    // The account name must be complete, "name-" and a number, from either the old or the new
    // write.
    EXPECT_TRUE(std::regex_match(cfg.GetString("Account", "AccountName", ""), std::regex("name-[0-9]+")));
    const std::string text = ReadFile(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
  }
}

TEST_F(SoftPhoneSettingsTest, HistoryReturnsTheNewestFirst) {
  using namespace std::chrono_literals;
  auto s = Open();
  const auto t0 = std::chrono::system_clock::now();
  const char *callees[] = {"sip:1001@example.org", "sip:1002@example.org", "sip:bob@10.0.0.5"};
  std::vector<std::string> keys;
  // Three calls one second apart. AddCall returns each call's history key.
  for (int i = 0; i < 3; ++i) keys.push_back(s->AddCall(SIPParser::SIPURI(callees[i]), t0 + i * 1s));
  // A call's key is the RFC 1123 text of its time.
  EXPECT_EQ(keys[0], plat::FormatRFC1123Time(t0));

  auto history = Open()->GetCallHistory(10);
  ASSERT_EQ(history.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Newest first: entry 0 is the third call, entry 2 the first.
    EXPECT_EQ(history[i].time, keys[2 - i]);
    // The value reads back as a To header holding the callee.
    SIPParser::To to(history[i].callee);
    EXPECT_EQ(to.GetURI().AsString(), SIPParser::SIPURI(callees[2 - i]).AsString()) << history[i].callee;
    // Each value is a To header line, beginning "To: ".
    EXPECT_EQ(history[i].callee.rfind("To: ", 0), 0u) << history[i].callee;
  }
  // A limit of 2 gives the newest two entries; zero and negative limits give none.
  EXPECT_EQ(s->GetCallHistory(2), (std::vector<Settings::CallRecord>{history[0], history[1]}));
  EXPECT_TRUE(s->GetCallHistory(0).empty());
  EXPECT_TRUE(s->GetCallHistory(-1).empty());
  // calls.ini begins with its [Calls] section.
  EXPECT_EQ(TestSupport::ReadFile(Ini("calls.ini")).rfind("[Calls]\n", 0), 0u);
}

TEST_F(SoftPhoneSettingsTest, TwoCallsInOneSecondAreBothKept) {
  // A history written before, with the plain time key, reads the same.
  const auto when = std::chrono::system_clock::now();
  const std::string time = plat::FormatRFC1123Time(when);
  // An existing entry with the plain time key for the same second.
  WriteFile(Ini("calls.ini"), "[Calls]\n" + time + "=To: sip:old@example.org\n");
  auto s = Open();
  // The plain key counts as the first call in that second, so the next ones get " (2)" and then "
  // (3)".
  EXPECT_EQ(s->AddCall(SIPParser::SIPURI("sip:a@example.org"), when), time + " (2)");
  EXPECT_EQ(s->AddCall(SIPParser::SIPURI("sip:b@example.org"), when), time + " (3)");
  auto history = Open()->GetCallHistory(10);
  ASSERT_EQ(history.size(), 3u);
  // Suffixed keys sort as newer than the plain one: (3), then (2), then the plain key.
  EXPECT_EQ(history[0].time, time + " (3)");
  EXPECT_EQ(SIPParser::To(history[0].callee).GetURI().GetUser(), "b");
  EXPECT_EQ(SIPParser::To(history[1].callee).GetURI().GetUser(), "a");
  EXPECT_EQ(history[2].time, time);
  EXPECT_EQ(SIPParser::To(history[2].callee).GetURI().GetUser(), "old");
}

TEST_F(SoftPhoneSettingsTest, ConcurrentSettersAndHistoryFromSeveralThreads) {
  auto s = Open();
  // Four threads times 15 rounds give 60 history entries, all with the same time, so every one of
  // them needs a distinct suffix.
  constexpr int Threads = 4, Rounds = 15;
  const auto when = std::chrono::system_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&s, t, when] {
      for (int r = 0; r < Rounds; ++r) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(r);
        EXPECT_TRUE(s->SetAuthenticationUser("user" + tag));
        EXPECT_TRUE(s->SetAuthenticationPassword("pw" + tag));
        // Each thread owns codec slot t, so its last round, r = 14, decides that slot: "codec" + t
        // + "-14".
        EXPECT_TRUE(s->SetCodec(t, "codec" + tag));
        EXPECT_TRUE(s->SetXORHash(r % 2 == 0));
        s->AddCall(SIPParser::SIPURI("sip:" + tag + "@example.org"), when);
        // A read made while other threads are writing must still give a whole password beginning
        // with "pw".
        EXPECT_EQ(s->GetAuthenticationPassword().rfind("pw", 0), 0u);
        s->GetCallHistory(10);
        s->GetCodecs();
      }
    });
  for (auto &th : threads) th.join();
  auto again = Open();
  // All 60 calls are kept, which shows that no two threads got the same key.
  EXPECT_EQ(again->GetCallHistory(1000).size(), static_cast<std::size_t>(Threads * Rounds));
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(again->GetCodec(t), "codec" + std::to_string(t) + "-14");
  // Which thread wrote last is not fixed, so only the prefix of the password and user is checked.
  EXPECT_EQ(again->GetAuthenticationPassword().rfind("pw", 0), 0u);
  EXPECT_EQ(again->GetAuthenticationUser().rfind("user", 0), 0u);
}

}  // namespace
