/*
 * Exercises RegistrationDatabase, which keeps SIP bindings in memory and also writes each one as a
 * row of the ContactRecovery table in an SQLite file, so a restart can load them again. Each test
 * puts its file in a temporary directory of its own. It drives the database through
 * AddRegistration, FindRegistration and RemoveRegistration. It then checks the file through a
 * separate connection (ReadRows) or by building a second database on the same path. Trace output
 * is captured so tests can match the lines logged when the file cannot be opened or a write fails,
 * and the failure tests check that bindings are still kept in memory.
 */
#include "uacore/RegistrationDatabase.h"

#include "platform/Trace.h"
#include "support/TempDir.h"
#include "support/TraceCapture.h"
#include "tools/CppSQLite3.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using SIPParser::SIPMessage;
using SIPParser::SIPURI;
using TestSupport::TraceCapture;
using UACORE::RegistrationDatabase;

namespace {

// Exact text SQLite keeps in sqlite_master for the table; the first test compares against it, and
// the seeding tests run it to make the table without the class.
const char *const TableSQL =
    "CREATE TABLE ContactRecovery( timestamp int, uri char(256), register char( 1300 ), expires int)";

// The test reaches the file's own statements.
class TestDatabase : public RegistrationDatabase {
 public:
  using RegistrationDatabase::AddRegistrationRecovery;
  using RegistrationDatabase::RegistrationDatabase;
};

// Builds a minimal REGISTER whose To and From carry aor and whose CSeq and Via branch both come
// from cseq, so a recovered binding can be told apart by its CSeq; the Call-ID is fixed.
std::string RegisterText(const std::string &aor, const std::string &contact, int cseq) {
  return "REGISTER sip:example.com SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK" +
         std::to_string(cseq) +
         "\r\n"
         "From: <" +
         aor +
         ">;tag=42\r\n"
         "To: <" +
         aor +
         ">\r\n"
         "Call-ID: reg-1@127.0.0.1\r\n"
         "CSeq: " +
         std::to_string(cseq) +
         " REGISTER\r\n"
         "Contact: " +
         contact +
         "\r\n"
         "Expires: 3600\r\n"
         "Content-Length: 0\r\n\r\n";
}

// The default contact is used wherever a test does not care which Contact is registered.
SIPMessage Register(const SIPURI &aor, int cseq = 1, const std::string &contact = "<sip:alice@127.0.0.1:5070>") {
  return SIPMessage(RegisterText(aor.AsString(), contact, cseq));
}

// Wall-clock seconds since the epoch, the unit the timestamp column is compared in.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Base64 through OpenSSL, the form the register column is expected to hold.
std::string Base64(const std::string &data) {
  // Room for 4 output characters per started group of 3 input bytes, plus the NUL that
  // EVP_EncodeBlock appends: 5 bytes give 4*((5+2)/3)+1 = 9.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                          reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()));
  // The returned count excludes the NUL (8 in the example above), so the resize leaves only the
  // encoded text.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// One row of the table as text, read through a connection of the test's own.
struct Row {
  // Columns in table order, each as the text SQLite returns, so numbers are compared as their
  // decimal strings.
  std::string timestamp, uri, registration, expires;
};

// Opens its own connection, so it sees only what the database under test has committed; ordering
// by uri keeps the row order fixed for tests that index rows.
std::vector<Row> ReadRows(const std::string &path) {
  Tools::CppSQLite3DB db;
  db.Open(path);
  std::vector<Row> rows;
  for (auto q = db.ExecuteQuery("SELECT * FROM ContactRecovery ORDER BY uri;"); !q.AtEnd(); q.NextRow())
    rows.push_back({q.GetFieldText(0), q.GetFieldText(1), q.GetFieldText(2), q.GetFieldText(3)});
  return rows;
}

// Raw bytes of the file, used to show a file was left unmodified.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class RegistrationDatabaseTest : public ::testing::Test {
 protected:
  // Every test gets a fresh, empty directory, so no file from an earlier test is found.
  void SetUp() override {
    ASSERT_TRUE(dir.IsValid());
    path = dir.File("ContactRecovery.sqlite");
  }

  // Checks that the binding is kept in memory: stored, found, removed.
  static void ExpectMemoryOnlyWorks(RegistrationDatabase &db) {
    SIPURI aor("sip:carol@example.com");
    SIPMessage reg = Register(aor, 7);
    // A 60-second binding; callers use this helper both when the file is unusable and when it
    // works, so it must succeed either way.
    EXPECT_TRUE(db.AddRegistration(aor, reg, 60));
    SIPMessage found;
    ASSERT_TRUE(db.FindRegistration(aor, found));
    EXPECT_EQ(found.AsString(), reg.AsString());
    EXPECT_TRUE(db.RemoveRegistration(aor));
    EXPECT_FALSE(db.FindRegistration(aor, found));
  }

  TestSupport::TempDir dir{"tallix-regdb"};
  std::string path;
  // Collects trace output for the whole test, so checks can match logged lines and print them all
  // on failure.
  TraceCapture trace{1};
};

TEST_F(RegistrationDatabaseTest, FirstStartCreatesTheFileWithItsTable) {
  {
    // Scoped so the database is closed before another connection inspects the file.
    RegistrationDatabase db(path);
    EXPECT_TRUE(db.IsDatabaseOpen());
    EXPECT_EQ(db.GetSize(), 0u);
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  Tools::CppSQLite3DB check;
  check.Open(path);
  auto q = check.ExecuteQuery("SELECT sql FROM sqlite_master WHERE name = 'ContactRecovery';");
  ASSERT_FALSE(q.AtEnd());
  // sqlite_master keeps the CREATE statement's text, so this pins the column names and declared
  // types exactly.
  EXPECT_EQ(q.GetFieldText(0), TableSQL);
  EXPECT_TRUE(ReadRows(path).empty());
}

TEST_F(RegistrationDatabaseTest, DefaultFileIsInTheWorkingDirectory) {
  // The working directory is process-wide, so it is restored right after the block for later
  // tests.
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  {
    // Built without a path, so the file name is resolved against the directory set above.
    RegistrationDatabase db;
    EXPECT_TRUE(db.IsDatabaseOpen());
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(dir.File("ContactRecovery.sqlite")));
}

TEST_F(RegistrationDatabaseTest, ExistingEmptyFileGetsTheTable) {
  // SQLite treats a zero-byte file as an empty database, so the constructor must create the table
  // in it rather than fail.
  std::ofstream(path).close();  // a start that ended before the table was made
  RegistrationDatabase db(path);
  EXPECT_TRUE(db.IsDatabaseOpen());
  SIPURI aor("sip:alice@example.com");
  db.AddRegistration(aor, Register(aor), 100);
  EXPECT_EQ(ReadRows(path).size(), 1u);
}

TEST_F(RegistrationDatabaseTest, BindingIsWrittenAndRecoveredAfterRestart) {
  SIPURI aor("sip:alice@example.com");
  SIPMessage reg = Register(aor, 3);
  const std::int64_t before = Now();
  {
    RegistrationDatabase db(path);
    // 3960 seconds makes the cache lifetime a whole number: 3960 * 1.1 = 4356.
    ASSERT_TRUE(db.AddRegistration(aor, reg, 3960));
    SIPMessage found;
    ASSERT_TRUE(db.FindRegistration(aor, found));
    EXPECT_EQ(found.AsString(), reg.AsString());
    // The cache key is user@host, without the scheme.
    ASSERT_TRUE(db.FindObject("alice@example.com"));
    EXPECT_EQ(db.FindObject("alice@example.com")->GetTimeToLive(), 4356);  // 1.1 times the seconds given

    std::vector<Row> rows = ReadRows(path);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uri, "sip:alice@example.com");
    EXPECT_EQ(rows[0].expires, "3960");
    // The register column holds the whole message text Base64-encoded, not the raw text.
    EXPECT_EQ(rows[0].registration, Base64(reg.AsString()));
    EXPECT_GE(std::stoll(rows[0].timestamp), before);
    EXPECT_LE(std::stoll(rows[0].timestamp), Now());
  }
  // A second instance, made after the first was destroyed, must load the binding from the row
  // alone.
  RegistrationDatabase again(path);
  SIPMessage recovered;
  ASSERT_TRUE(again.FindRegistration(SIPURI("sip:alice@example.com"), recovered));
  EXPECT_EQ(recovered.AsString(), reg.AsString());
  EXPECT_EQ(recovered.GetCSeqNumber(), 3u);
  // Loading a row logs its URI and the value of its expires column.
  EXPECT_TRUE(trace.Has("*** CONTACT RECOVERY *** sip:alice@example.com;expires=3960")) << trace.All();
}

TEST_F(RegistrationDatabaseTest, SqlMetacharactersAreStoredAsText) {
  struct Case {
    std::string user, host, contact;
  } cases[] = {
      {"o'brien", "example.com", "<sip:o'brien@127.0.0.1>;q=\"0.5\""},
      {"say\"hi\"", "example.com", "\"x'); DROP TABLE ContactRecovery; --\" <sip:a@127.0.0.1>"},
      {"x');DROP TABLE ContactRecovery;--", "example.com", "<sip:b@127.0.0.1>;p='; DELETE FROM ContactRecovery;'"},
      {"bob", "host\";x.example.com", "<sip:bob@127.0.0.1>"},
  };
  // Each AOR paired with its REGISTER text, used to check the rows and to look bindings up again
  // after the restart.
  std::vector<std::pair<SIPURI, std::string>> stored;
  {
    RegistrationDatabase db(path);
    for (const Case &c : cases) {
      // Built with setters rather than parsed, so quotes and semicolons end up in the user and
      // host as given.
      SIPURI aor;
      aor.SetUser(c.user);
      aor.SetHost(c.host);
      SIPMessage reg(RegisterText(aor.AsString(), c.contact, 1));
      ASSERT_TRUE(db.AddRegistration(aor, reg, 600));
      SIPMessage found;
      ASSERT_TRUE(db.FindRegistration(aor, found)) << c.user;
      EXPECT_EQ(found.AsString(), reg.AsString());
      stored.emplace_back(aor, reg.AsString());
    }
  }
  // Every row is there, its uri exactly as printed, and the table survived.
  std::vector<Row> rows = ReadRows(path);
  // One row per case also shows that no DROP or DELETE inside the values ran as SQL.
  ASSERT_EQ(rows.size(), std::size(cases));
  std::map<std::string, std::string> byUri;
  // Keyed by the uri column, so each stored AOR can be found whatever the row order.
  for (const Row &r : rows) byUri[r.uri] = r.registration;
  for (const auto &[aor, text] : stored) {
    ASSERT_TRUE(byUri.count(aor.AsString())) << aor.AsString();
    EXPECT_EQ(byUri[aor.AsString()], Base64(text));
  }
  // After a restart each binding is found again under the URI its row names.
  RegistrationDatabase again(path);
  for (const auto &[aor, text] : stored) {
    SIPMessage found;
    // Rebuilt from the printed form, the same way a restart rebuilds the key from the uri column.
    ASSERT_TRUE(again.FindRegistration(SIPURI(aor.AsString()), found)) << aor.AsString();
    EXPECT_EQ(found.AsString(), text);
  }
}

TEST_F(RegistrationDatabaseTest, OneBindingPerAddressWhateverItsLetterCase) {
  RegistrationDatabase db(path);
  // Two spellings that differ only in letter case; the second write replaces the first, both in
  // the cache and in the file.
  ASSERT_TRUE(db.AddRegistration(SIPURI("sip:Bob@Example.COM"), Register(SIPURI("sip:Bob@Example.COM"), 1), 600));
  ASSERT_TRUE(db.AddRegistration(SIPURI("sip:bob@example.com"), Register(SIPURI("sip:bob@example.com"), 2), 600));
  EXPECT_EQ(db.GetSize(), 1u);
  ASSERT_EQ(ReadRows(path).size(), 1u);
  // The row carries the spelling used by the last write.
  EXPECT_EQ(ReadRows(path)[0].uri, "sip:bob@example.com");

  SIPMessage found;
  ASSERT_TRUE(db.FindRegistration(SIPURI("sip:BOB@EXAMPLE.com"), found));
  // CSeq 2 shows that the later write won.
  EXPECT_EQ(found.GetCSeqNumber(), 2u);

  // Removal under a third spelling still finds the binding and deletes its row.
  EXPECT_TRUE(db.RemoveRegistration(SIPURI("sip:BOB@example.com")));
  EXPECT_FALSE(db.FindRegistration(SIPURI("sip:bob@example.com"), found));
  EXPECT_TRUE(ReadRows(path).empty());
}

// "sip:bob@example.com" and "sip:bob@example.com:5060" name one binding: a
// later write or a removal under either spelling leaves no row of the other
// to come back at the next start.
TEST_F(RegistrationDatabaseTest, OneBindingPerAddressWhateverItsSpelling) {
  // stored and plain differ only by the explicit port 5060; withParameter differs by letter case
  // and a URI parameter; other has another host and stays separate.
  const SIPURI stored("sip:bob@example.com:5060"), plain("sip:bob@example.com"),
      withParameter("sip:Bob@example.com;transport=udp"), other("sip:bob@example.org:5060");
  {
    RegistrationDatabase db(path);
    ASSERT_TRUE(db.AddRegistration(stored, Register(stored, 1), 600));
    ASSERT_TRUE(db.AddRegistration(other, Register(other, 1), 600));
    // Writing plain must delete the row written under stored, leaving two rows, not three.
    ASSERT_TRUE(db.AddRegistration(plain, Register(plain, 2), 600));
    std::vector<Row> rows = ReadRows(path);
    std::set<std::string> uris;
    for (const Row &row : rows) uris.insert(row.uri);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(uris, (std::set<std::string>{other.AsString(), plain.AsString()}));
    // Removing under withParameter deletes the row written for plain.
    EXPECT_TRUE(db.RemoveRegistration(withParameter));
    rows = ReadRows(path);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uri, other.AsString());
  }
  RegistrationDatabase restarted(path);
  SIPMessage found;
  // No row under the :5060 spelling is left to be loaded again.
  EXPECT_FALSE(restarted.FindRegistration(stored, found));
  EXPECT_TRUE(restarted.FindRegistration(other, found));
}

TEST_F(RegistrationDatabaseTest, StartLoadsOnlyBindingsStillAlive) {
  // One reference time for both the seeding and the expected lifetimes.
  const std::int64_t now = Now();
  struct Seed {
    const char *user;
    std::int64_t age;  // seconds before now
    std::int64_t expires;
    // Only the expires column is set to NULL, after the insert.
    bool nullColumn;
    // Stores text that is not Base64 in the register column.
    bool badText;
    // Whether the constructor loads the binding into the cache.
    bool loaded;
    // Whether the row is still in the file after construction: expired rows are deleted, while
    // rows that cannot be read are left in place.
    bool rowKept;
  } seeds[] = {
      {"young", 3590, 7200, false, false, true, true},    // under the hour: loaded for what is left
      {"hour", 3600, 7200, false, false, false, false},   // an hour old: dropped
      {"expired", 100, 50, false, false, false, false},   // its own expiry passed: dropped
      {"nulled", 10, 600, true, false, false, true},      // a NULL column: left alone
      {"garbled", 10, 600, false, true, false, true},     // not Base64: not loaded
      {"future", -500, 100, false, false, true, true},    // written "later" than now: counted from now
  };
  {
    // Seeded through a connection of the test's own, so the rows exist before the class opens the
    // file.
    Tools::CppSQLite3DB db;
    db.Open(path);
    db.Execute(std::string(TableSQL) + ";");
    Tools::CppSQLite3Statement insert = db.Compile("INSERT INTO ContactRecovery VALUES( ?1, ?2, ?3, ?4 );");
    for (const Seed &s : seeds) {
      SIPURI aor(std::string("sip:") + s.user + "@example.com");
      // A negative age puts the timestamp in the future.
      insert.Bind(1, now - s.age);
      insert.Bind(2, aor.AsString());
      insert.Bind(3, s.badText ? std::string("!!not base64!!") : Base64(Register(aor).AsString()));
      insert.Bind(4, s.expires);
      insert.ExecuteDML();
    }
    db.Execute("UPDATE ContactRecovery SET expires = NULL WHERE uri = 'sip:nulled@example.com';");
  }

  // The constructor loads and prunes before any other call is made.
  TestDatabase db(path);
  ASSERT_TRUE(db.IsDatabaseOpen());
  std::vector<Row> rows = ReadRows(path);
  for (const Seed &s : seeds) {
    SCOPED_TRACE(s.user);
    SIPURI aor(std::string("sip:") + s.user + "@example.com");
    SIPMessage found;
    EXPECT_EQ(db.FindRegistration(aor, found), s.loaded);
    bool kept = false;
    for (const Row &r : rows) kept = kept || r.uri == aor.AsString();
    EXPECT_EQ(kept, s.rowKept);
  }
  // The cache keeps them 1.1 times the time they had left.
  ASSERT_TRUE(db.FindObject("young@example.com"));
  // 3610 seconds were left, so 3971 is expected; the tolerance covers seconds that pass between
  // seeding and loading.
  EXPECT_NEAR(db.FindObject("young@example.com")->GetTimeToLive(), (7200 - 3590) * 11 / 10, 12);
  ASSERT_TRUE(db.FindObject("future@example.com"));
  // A timestamp 500 s ahead is counted from now, so the full 100 s remain: 100 * 1.1 = 110.
  EXPECT_EQ(db.FindObject("future@example.com")->GetTimeToLive(), 110);
}

TEST_F(RegistrationDatabaseTest, KilledWriterLosesNoCommittedBinding) {
  constexpr int Addresses = 10;
  constexpr int Reports = 150;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child writes bindings in an endless loop and reports each index after its write; the
  // parent kills it mid-stream, and a new instance must then open the file with every reported
  // binding present.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    RegistrationDatabase db(path);
    for (int i = 0;; ++i) {
      // Index i goes to address i % 10 with CSeq i: i = 23 writes user3 with CSeq 23, and the next
      // write to user3 has CSeq 33.
      SIPURI aor("sip:user" + std::to_string(i % Addresses) + "@example.com");
      db.AddRegistration(aor, Register(aor, i), 3600);
      // Reported only after AddRegistration returned, so a reported index counts as committed.
      if (::write(fds[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(1);
    }
  }
  ::close(fds[1]);
  // The last CSeq the child reported written, per address.
  std::map<int, int> committed;
  int reported = 0;
  while (reported < Reports) {
    pollfd p{fds[0], POLLIN, 0};
    // Gives up after 60 s without data; the assertion below then reports the early stop.
    if (::poll(&p, 1, 60000) <= 0) break;
    int i;
    if (::read(fds[0], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) break;
    // Reports arrive in order, so this keeps the highest index per address.
    committed[i % Addresses] = i;
    ++reported;
  }
  ::kill(child, SIGKILL);  // most likely in the middle of a write
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fds[0]);
  ASSERT_EQ(reported, Reports) << "the writer stopped early";
  // Confirms the child ended through the kill and not by exiting on its own.
  ASSERT_TRUE(WIFSIGNALED(status));

  RegistrationDatabase db(path);
  ASSERT_TRUE(db.IsDatabaseOpen()) << trace.All();
  for (const auto &[k, cseq] : committed) {
    SIPMessage found;
    ASSERT_TRUE(db.FindRegistration(SIPURI("sip:user" + std::to_string(k) + "@example.com"), found)) << k;
    // The one reported, or the one written after it before the kill.
    EXPECT_GE(found.GetCSeqNumber(), static_cast<std::uint32_t>(cseq));
    // The upper bound allows for the next write to the same address, cseq + 10, having landed
    // before the kill.
    EXPECT_LE(found.GetCSeqNumber(), static_cast<std::uint32_t>(cseq + Addresses));
  }
  // Ten addresses with one row each: rewriting an address never leaves a second row.
  EXPECT_EQ(ReadRows(path).size(), static_cast<std::size_t>(Addresses));
  ExpectMemoryOnlyWorks(db);  // and the file takes new writes
  // The count is unchanged because the helper removes the row it added.
  EXPECT_EQ(ReadRows(path).size(), static_cast<std::size_t>(Addresses));
}

TEST_F(RegistrationDatabaseTest, CorruptFileLeavesBindingsInMemoryOnly) {
  std::string garbage;
  // 4096 bytes made by a fixed formula, so the same bytes can be compared with the file
  // afterwards.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 37 + 11) & 0xff);
  {
    std::ofstream out(path, std::ios::binary);
    out << garbage;
  }
  RegistrationDatabase db(path);
  EXPECT_FALSE(db.IsDatabaseOpen());
  // 26 is SQLite's not-a-database result code, logged after the name of the step that failed.
  EXPECT_TRUE(trace.Has("PrepareContactRecoveryDB - SQLite\t26:")) << trace.All();
  ExpectMemoryOnlyWorks(db);
  EXPECT_EQ(ReadFile(path), garbage);  // the file is left for whoever looks into it
}

TEST_F(RegistrationDatabaseTest, UncreatableFileLeavesBindingsInMemoryOnly) {
  // The parent directories do not exist, so SQLite cannot create the file; 14 is its cannot-open
  // code.
  std::string missing = dir.File("no/such/dir/ContactRecovery.sqlite");
  RegistrationDatabase db(missing);
  EXPECT_FALSE(db.IsDatabaseOpen());
  EXPECT_TRUE(trace.Has("PrepareContactRecoveryDB - SQLite\t14:")) << trace.All();
  ExpectMemoryOnlyWorks(db);
  // No directory or file is created as a side effect.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Run as an unprivileged user: root writes to any file.
int ReadOnlyStart(const std::string &path) {
  // Drops to an unprivileged group, then user; the group goes first because after setuid it can no
  // longer be changed. The code 10 lets the parent skip the test rather than fail it.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
  // A capture of the child's own, since the child's trace lines do not reach the parent's capture.
  TraceCapture trace(1);
  RegistrationDatabase db(path);
  if (db.IsDatabaseOpen()) return 11;
  // 8 is SQLite's read-only result code.
  if (!trace.Has("PrepareContactRecoveryDB - SQLite\t8:")) return 12;
  SIPURI aor("sip:carol@example.com");
  SIPMessage found;
  // The binding must still be kept in memory.
  if (!db.AddRegistration(aor, Register(aor), 60) || !db.FindRegistration(aor, found)) return 13;
  return 0;
}

TEST_F(RegistrationDatabaseTest, ReadOnlyFileLeavesBindingsInMemoryOnly) {
  {
    RegistrationDatabase db(path);
    SIPURI aor("sip:alice@example.com");
    db.AddRegistration(aor, Register(aor), 600);
  }
  // The unprivileged child must be able to enter the directory to reach the file.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  // Read-only for everyone, so opening the file for writing fails.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  std::string before = ReadFile(path);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Run in a child so that dropping privileges does not affect the test process.
  if (child == 0) ::_exit(ReadOnlyStart(path));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "root could not become an unprivileged user to meet a read-only file";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "11: opened, 12: no trace line, 13: not kept";
  EXPECT_EQ(ReadFile(path), before);
}

TEST_F(RegistrationDatabaseTest, SqlErrorIsRolledBackAndReported) {
  // TestDatabase makes AddRegistrationRecovery, the write to the file alone, callable directly.
  TestDatabase db(path);
  ASSERT_TRUE(db.IsDatabaseOpen());
  Tools::CppSQLite3DB other;
  other.Open(path);
  // Dropping the table from another connection makes the next INSERT fail with SQLite's generic
  // error code 1.
  other.Execute("DROP TABLE ContactRecovery;");

  SIPURI aor("sip:dave@example.com");
  EXPECT_FALSE(db.AddRegistrationRecovery(aor, Register(aor, 1), 600));
  EXPECT_TRUE(trace.Has("AddRegistrationRecovery - SQLite\t1:")) << trace.All();
  // AddRegistration still returns true: the copy in memory does not depend on the file write.
  EXPECT_TRUE(db.AddRegistration(aor, Register(aor, 2), 600));  // kept in memory all the same
  SIPMessage found;
  ASSERT_TRUE(db.FindRegistration(aor, found));
  EXPECT_EQ(found.GetCSeqNumber(), 2u);

  // Had the failed transaction stayed open, the next one could not begin and
  // its row would never reach the file.
  other.Execute(std::string(TableSQL) + ";");
  // With the table back, this write must begin a new transaction and commit.
  EXPECT_TRUE(db.AddRegistrationRecovery(aor, Register(aor, 3), 600)) << trace.All();
  std::vector<Row> rows = ReadRows(path);
  ASSERT_EQ(rows.size(), 1u);
  // Only CSeq 3's row is there; CSeq 2 never reached the file.
  EXPECT_EQ(rows[0].registration, Base64(Register(aor, 3).AsString()));
}

TEST_F(RegistrationDatabaseTest, FailedRewriteKeepsTheRowBefore) {
  TestDatabase db(path);
  SIPURI aor("sip:erin@example.com");
  ASSERT_TRUE(db.AddRegistrationRecovery(aor, Register(aor, 1), 600));
  // The new row is refused after the old one was deleted in the same write.
  Tools::CppSQLite3DB other;
  other.Open(path);
  // RAISE(ABORT) in a trigger fails the INSERT with SQLite's constraint code 19.
  other.Execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON ContactRecovery BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_FALSE(db.AddRegistrationRecovery(aor, Register(aor, 2), 600));
  EXPECT_TRUE(trace.Has("AddRegistrationRecovery - SQLite\t19:")) << trace.All();
  std::vector<Row> rows = ReadRows(path);
  ASSERT_EQ(rows.size(), 1u) << "the binding before was lost";
  // The row still holds CSeq 1, so the delete was undone together with the refused insert.
  EXPECT_EQ(rows[0].registration, Base64(Register(aor, 1).AsString()));
}

}  // namespace
