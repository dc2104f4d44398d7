/*
 * Checks the INI-style Config store against files in a per-test temporary folder. Reads fall back
 * to the given defaults without creating the file, and each Set writes the file while keeping its
 * comments, key spelling, order and mode. Names that would read back differently are refused, and
 * line breaks in values cannot start new lines of their own. Damaged files are read as far as they
 * make sense, with a "Config" trace logged. A failed write keeps the value in memory, and
 * concurrent setters from several threads all reach the file without leaving a temporary file
 * behind.
 */
#include "platform/Config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/Files.h"
#include "support/TempDir.h"
#include "support/TraceCapture.h"

using plat::Config;

namespace {

using TestSupport::ModeOf;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// A literal with the NUL bytes inside it.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  // N counts the literal's terminating NUL, so N - 1 takes every byte up to it, embedded NULs
  // included, which a const char* constructor would cut at the first NUL.
  return std::string(literal, N - 1);
}

class ConfigTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder; path_ names a file in it that exists only once a test
  // writes it.
  TestSupport::TempDir dir_{"tallix-config"};
  std::string path_ = dir_.File("test.ini");
};

TEST_F(ConfigTest, MissingFileReadsDefaultsAndTheFirstChangeCreatesIt) {
  Config cfg(path_, "Account");
  EXPECT_EQ(cfg.GetDefaultSection(), "Account");
  EXPECT_EQ(cfg.GetString("Account", "Name", "none"), "none");
  EXPECT_EQ(cfg.GetInteger("Account", "TTL", 3600), 3600);
  EXPECT_TRUE(cfg.GetBoolean("Account", "Flag", true));
  EXPECT_TRUE(cfg.GetKeys("Account").empty());
  // Reading never creates the file; only the first successful change does.
  EXPECT_FALSE(std::filesystem::exists(path_));

  ASSERT_TRUE(cfg.SetString("Account", "Name", "Jo"));
  EXPECT_EQ(ReadFile(path_), "[Account]\nName=Jo\n");
  // A newly created file gets Config::NewFileMode, whereas an existing file keeps its own mode, as
  // the next test checks with 0640.
  EXPECT_EQ(ModeOf(path_), Config::NewFileMode);
}

TEST_F(ConfigTest, NamesWithoutCaseValuesInPlaceAndFileOrderKept) {
  const std::string original =
      "; settings\n"
      "[Account]\n"
      "Name = Jo\n"
      "# a comment\n"
      "Server=sip.example.org\n"
      "\n"
      "[Audio]\n"
      "Codec0=GSM-06.10\n";
  WriteFile(path_, original);
  ::chmod(path_.c_str(), 0640);
  Config cfg(path_, "Account");
  // Section and key names match regardless of case, and the blanks around "=" are not part of the
  // value.
  EXPECT_EQ(cfg.GetString("ACCOUNT", "name", ""), "Jo");
  EXPECT_EQ(cfg.GetString("audio", "CODEC0", ""), "GSM-06.10");

  ASSERT_TRUE(cfg.SetString("account", "SERVER", "10.0.0.1"));  // in place, the file's spelling kept
  ASSERT_TRUE(cfg.SetString("Account", "Proxy", "p"));         // after the last key of its section
  ASSERT_TRUE(cfg.SetString("Custom", "AutoLogon", "True"));    // a new section at the end
  EXPECT_EQ(ReadFile(path_),
            "; settings\n"
            "[Account]\n"
            "Name = Jo\n"
            "# a comment\n"
            "Server=10.0.0.1\n"
            "Proxy=p\n"
            "\n"
            "[Audio]\n"
            "Codec0=GSM-06.10\n"
            "\n"
            "[Custom]\n"
            "AutoLogon=True\n");
  EXPECT_EQ(ModeOf(path_), 0640u) << "a file that exists keeps its mode";
  // GetKeys returns the file's spelling in file order.
  EXPECT_EQ(cfg.GetKeys("account"), (std::vector<std::string>{"Name", "Server", "Proxy"}));

  // Another object on the file reads the same.
  Config again(path_, "Account");
  EXPECT_EQ(again.GetString("Account", "Server", ""), "10.0.0.1");
  EXPECT_TRUE(again.GetBoolean("Custom", "AutoLogon", false));
}

TEST_F(ConfigTest, BooleanAndIntegerForms) {
  Config cfg(path_, "S");
  ASSERT_TRUE(cfg.SetBoolean("S", "On", true));
  ASSERT_TRUE(cfg.SetBoolean("S", "Off", false));
  ASSERT_TRUE(cfg.SetInteger("S", "N", -42));
  EXPECT_EQ(ReadFile(path_), "[S]\nOn=True\nOff=False\nN=-42\n");

  struct Case { const char *value; bool want; };
  // The rows expect true for True, t, Yes, y and nonzero numbers such as 7, and false for the
  // others, off and x included; each lookup passes the opposite default, so falling back to the
  // default would fail the row.
  const Case booleans[] = {
      {"True", true}, {"true", true}, {"TRUE", true}, {"t", true},  {"Yes", true},  {"y", true},
      {"1", true},    {"7", true},    {"False", false}, {"no", false}, {"0", false}, {"off", false},
      {"x", false},
  };
  for (const auto &c : booleans) {
    ASSERT_TRUE(cfg.SetString("S", "B", c.value));
    EXPECT_EQ(cfg.GetBoolean("S", "B", !c.want), c.want) << c.value;
  }
  ASSERT_TRUE(cfg.SetString("S", "B", ""));
  EXPECT_TRUE(cfg.GetBoolean("S", "B", true)) << "an empty value gives the default";
  // Checked with both defaults, so the empty value follows whichever default is given.
  EXPECT_FALSE(cfg.GetBoolean("S", "B", false));

  struct IntCase { const char *value; long want; };
  // Leading blanks are skipped and reading stops at the first non-digit ("  90s" gives 90); text
  // with no digits gives 0, while an empty value gives the default 77.
  const IntCase integers[] = {{"3600", 3600}, {"  90s", 90}, {"-5", -5}, {"abc", 0}, {"", 77}};
  for (const auto &c : integers) {
    ASSERT_TRUE(cfg.SetString("S", "I", c.value));
    EXPECT_EQ(cfg.GetInteger("S", "I", 77), c.want) << c.value;
  }
  EXPECT_EQ(cfg.GetString("S", "B", "dflt"), "") << "a present empty value is not the default";
}

TEST_F(ConfigTest, ValueWithLineBreaksCannotBreakTheFileApart) {
  Config cfg(path_, "Calls");
  // Written raw, these line breaks would start a new section with a key of its own; the value must
  // read back as one value, CRLF turned into LF, with no such key in an Account section.
  ASSERT_TRUE(cfg.SetString("Calls", "Note", "one\r\ntwo\n[Account]\nAuthenticationPassword=x"));
  ASSERT_TRUE(cfg.SetString("Calls", "After", "z"));
  Config again(path_, "Calls");
  EXPECT_EQ(again.GetString("Calls", "Note", ""), "one\ntwo\n[Account]\nAuthenticationPassword=x");
  EXPECT_FALSE(again.HasKey("Account", "AuthenticationPassword"));
  EXPECT_EQ(again.GetKeys("Calls"), (std::vector<std::string>{"Note", "After"}));
  // Written again with one line, the extra lines go.
  ASSERT_TRUE(again.SetString("Calls", "Note", "single"));
  EXPECT_EQ(ReadFile(path_), "[Calls]\nNote=single\nAfter=z\n");
}

TEST_F(ConfigTest, NamesThatWouldReadBackDifferentlyAreRefused) {
  TestSupport::TraceCapture trace(1);
  Config cfg(path_, "S");
  // None of these keys would read back as the same key: empty or blank, holding "=", starting like
  // a section header or a comment, holding a line break, or holding "]".
  for (const char *key : {"", "  ", "a=b", "[x", ";c", "#c", "a\nb", "a]"})
    EXPECT_FALSE(cfg.SetString("S", key, "v")) << key;
  EXPECT_FALSE(cfg.SetString("S]x", "k", "v"));
  EXPECT_FALSE(cfg.SetString("", "k", "v"));
  // Refused changes write nothing, not even an empty file.
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_TRUE(trace.Has("Config\t")) << trace.All();
}

TEST_F(ConfigTest, DamagedFilesAreReadAsFarAsTheyMakeSense) {
  // A line longer than the limit the reader accepts.
  const std::string huge(Config::MaxLineLength + 10, 'A');
  struct Case {
    const char *name;
    std::string content;
    std::vector<std::pair<std::string, std::string>> readable;  // Account keys still read
    // fault says whether reading must log a Config trace. An empty expected value means the key
    // must not be found in Account, e.g. Codec0 after the unclosed "[Audio" header, or Name=Evil
    // before any section.
    bool fault;
  };
  const std::vector<Case> cases = {
      {"binary garbage", Bytes("\x00\xff\xfe\x01\x02garbage\x7f\n\x89PNG\r\n\x1a\n"), {}, true},
      {"lines without =", "[Account]\nName=Jo\njust words\nServer=s\n", {{"Name", "Jo"}, {"Server", "s"}}, true},
      {"header without ]", "[Account]\nName=Jo\n[Audio\nCodec0=GSM\n", {{"Name", "Jo"}, {"Codec0", ""}}, true},
      {"cut inside a header", "[Account]\nName=Jo\n[Acc", {{"Name", "Jo"}}, true},
      {"cut inside a value", "[Account]\nName=Jo\nServer=sip.exa", {{"Name", "Jo"}, {"Server", "sip.exa"}}, false},
      {"keys before any section", "Name=Evil\n[Account]\nServer=s\n", {{"Name", ""}, {"Server", "s"}}, true},
      {"huge line", "[Account]\nName=Jo\n" + huge + "\nServer=s\n", {{"Name", "Jo"}, {"Server", "s"}}, true},
      {"huge last line", "[Account]\nName=Jo\nX=" + huge, {{"Name", "Jo"}, {"X", ""}}, true},
      {"NUL in a value", Bytes("[Account]\nName=J\0o\nServer=s\n"), {{"Server", "s"}}, false},
      {"repeated section", "[Account]\nName=Jo\n[Audio]\n[account]\nServer=s\n", {{"Name", "Jo"}, {"Server", "s"}},
       false},
      {"CRLF line ends", "[Account]\r\nName=Jo\r\n", {{"Name", "Jo"}}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path_, c.content);
    TestSupport::TraceCapture trace(1);
    {
      Config cfg(path_, "Account");
      for (const auto &[key, value] : c.readable) EXPECT_EQ(cfg.GetString("Account", key, ""), value) << key;
      EXPECT_EQ(trace.Has("Config\t"), c.fault) << trace.All();
      // A change writes a file that reads back whole.
      ASSERT_TRUE(cfg.SetString("Account", "Written", "yes"));
    }
    // A second object reads the rewritten file: the new key, plus every key that was readable
    // before.
    Config again(path_, "Account");
    EXPECT_EQ(again.GetString("Account", "Written", ""), "yes");
    for (const auto &[key, value] : c.readable) EXPECT_EQ(again.GetString("Account", key, ""), value) << key;
  }
}

TEST_F(ConfigTest, FailedWriteIsReportedAndTheValueKept) {
  TestSupport::TraceCapture trace(1);
  // The folder does not exist, so the write fails: the setter returns false, yet the value stays
  // readable from memory.
  Config cfg(dir_.File("no-such-folder/test.ini"), "S");
  EXPECT_FALSE(cfg.SetString("S", "K", "v"));
  EXPECT_EQ(cfg.GetString("S", "K", ""), "v");
  EXPECT_TRUE(trace.Has("Config\t")) << trace.All();
}

TEST_F(ConfigTest, ConcurrentChangesAllReachTheFile) {
  Config cfg(path_, "S");
  constexpr int Threads = 4, Keys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&cfg, t] {
      for (int k = 0; k < Keys; ++k) {
        std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
        EXPECT_TRUE(cfg.SetInteger("S", key, k));
        EXPECT_EQ(cfg.GetInteger("S", key, -1), k);
        // GetKeys runs on each thread between the other threads' writes, so keys are listed while
        // the section changes.
        cfg.GetKeys("S");
      }
    });
  for (auto &th : threads) th.join();
  Config again(path_, "S");
  // 4 threads of 25 keys each make 100 distinct keys, and all of them must be in the file, so no
  // write lost another thread's change.
  EXPECT_EQ(again.GetKeys("S").size(), static_cast<std::size_t>(Threads * Keys));
  EXPECT_EQ(again.GetInteger("S", "T3K24", -1), 24);
  // No temporary file is left behind.
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir_.Path())) files += entry.is_regular_file();
  // Only test.ini remains in the folder.
  EXPECT_EQ(files, 1);
}

}  // namespace
