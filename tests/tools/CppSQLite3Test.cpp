/*
 * Tests the SQLite wrapper's exceptions, connection handling, queries, bound statements and
 * transactions against a real database file. Each fixture test gets a fresh temporary directory
 * holding test.sqlite, and OpenWithTable opens it and creates table t with an integer and a text
 * column. Thrown captures the wrapper's exception so a test can compare its code and its message,
 * formatted as NAME[code]: detail. Code 1000 is the wrapper's own error for misuse, such as a call
 * without an open connection or on a finalised query.
 */
#include "tools/CppSQLite3.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>

using Tools::CppSQLite3DB;
using Tools::CppSQLite3Exception;
using Tools::CppSQLite3Query;

namespace {

// Runs the call and returns the exception it throws; fails the test when it
// throws none.
template <class F>
CppSQLite3Exception Thrown(F &&call) {
  // Only CppSQLite3Exception is caught; any other exception leaves Thrown and reaches the test
  // itself.
  try {
    call();
  } catch (const CppSQLite3Exception &e) {
    return e;
  }
  // ADD_FAILURE marks the test failed without stopping it, so the placeholder below lets the
  // caller's checks run; they then fail as well, its message reading UNKNOWN_ERROR[-1]: none.
  ADD_FAILURE() << "no exception thrown";
  return CppSQLite3Exception(-1, "none");
}

class CppSQLite3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test before its body when the temporary directory could not be made; path is only
    // a name until Open creates the file.
    ASSERT_TRUE(dir.IsValid());
    path = dir.File("test.sqlite");
  }
  void OpenWithTable() {
    db.Open(path);
    db.Execute("CREATE TABLE t( id int, name char(64) );");
  }

  // Declared before db, so db is destroyed first and the directory is removed only after it.
  TestSupport::TempDir dir{"tallix-sqlite"};
  std::string path;
  CppSQLite3DB db;
};

TEST(CppSQLite3Exception, CodeNamesAndMessage) {
  struct Case {
    int code;
    const char *name;
  } cases[] = {{0, "SQLITE_OK"},        {1, "SQLITE_ERROR"},     {5, "SQLITE_BUSY"},     {8, "SQLITE_READONLY"},
               {14, "SQLITE_CANTOPEN"}, {19, "SQLITE_CONSTRAINT"}, {25, "SQLITE_RANGE"}, {26, "UNKNOWN_ERROR"},
               {100, "SQLITE_ROW"},     {101, "SQLITE_DONE"},    {1000, "CPPSQLITE_ERROR"}, {-1, "UNKNOWN_ERROR"},
               {99, "UNKNOWN_ERROR"}};
  // Codes absent from the table, here 26, 99 and -1, all name UNKNOWN_ERROR, while 1000 names
  // CPPSQLITE_ERROR.
  for (const Case &c : cases) EXPECT_STREQ(CppSQLite3Exception::ErrorCodeName(c.code), c.name) << c.code;

  CppSQLite3Exception e(5, "database is locked");
  EXPECT_EQ(e.ErrorCode(), 5);
  EXPECT_EQ(e.ErrorMessage(), "SQLITE_BUSY[5]: database is locked");
  CppSQLite3Exception copy = e;
  EXPECT_EQ(copy.ErrorMessage(), e.ErrorMessage());
  // A null message leaves the detail after the colon and space empty.
  EXPECT_EQ(CppSQLite3Exception(1, nullptr).ErrorMessage(), "SQLITE_ERROR[1]: ");
}

TEST_F(CppSQLite3Test, WithoutAConnectionEveryCallThrows) {
  const std::string expected = "CPPSQLITE_ERROR[1000]: Database not open";
  EXPECT_EQ(Thrown([&] { db.Execute("SELECT 1;"); }).ErrorMessage(), expected);
  EXPECT_EQ(Thrown([&] { db.Compile("SELECT 1;"); }).ErrorMessage(), expected);
  EXPECT_EQ(Thrown([&] { db.ExecuteQuery("SELECT 1;"); }).ErrorCode(), 1000);
  EXPECT_FALSE(db.InTransaction());
}

TEST_F(CppSQLite3Test, FailedOpenThrowsAndLeavesNoConnection) {
  // The directory does not exist, so SQLite cannot create the file. The
  // handle SQLite hands out on failure is closed (the leak checker sees it
  // otherwise).
  CppSQLite3Exception e = Thrown([&] { db.Open(dir.File("missing/dir/test.sqlite")); });
  EXPECT_EQ(e.ErrorCode(), SQLITE_CANTOPEN);
  EXPECT_EQ(e.ErrorMessage().rfind("SQLITE_CANTOPEN[14]: ", 0), 0u) << e.ErrorMessage();
  EXPECT_GT(e.ErrorMessage().size(), std::string("SQLITE_CANTOPEN[14]: ").size()) << "SQLite's text is missing";
  // After a failed open the object behaves as never opened: calls fail with 1000, not with
  // SQLite's code.
  EXPECT_FALSE(db.IsOpen());
  EXPECT_EQ(Thrown([&] { db.Execute("SELECT 1;"); }).ErrorCode(), 1000);

  // The same object opens a good file afterwards.
  EXPECT_EQ(db.Open(path), SQLITE_OK);
  EXPECT_TRUE(db.IsOpen());
}

TEST_F(CppSQLite3Test, RowsAreWrittenAndReadBack) {
  OpenWithTable();
  EXPECT_TRUE(db.ExecuteQuery("SELECT * FROM t;").AtEnd());

  // Two one-row inserts in one call are expected to return 1, not 2.
  EXPECT_EQ(db.Execute("INSERT INTO t VALUES( 1, 'one' ); INSERT INTO t VALUES( 2, 'two' );"), 1);
  CppSQLite3Query q = db.ExecuteQuery("SELECT id, name FROM t ORDER BY id;");
  ASSERT_FALSE(q.AtEnd());
  EXPECT_EQ(q.GetColumnCount(), 2);
  // An integer column reads as its text, "1", while its type stays SQLITE_INTEGER.
  EXPECT_EQ(q.GetFieldText(0), "1");
  EXPECT_EQ(q.GetFieldType(0), SQLITE_INTEGER);
  EXPECT_EQ(q.GetFieldText(1), "one");
  EXPECT_EQ(q.GetFieldType(1), SQLITE_TEXT);
  q.NextRow();
  ASSERT_FALSE(q.AtEnd());
  EXPECT_EQ(q.GetFieldText(1), "two");
  q.NextRow();
  EXPECT_TRUE(q.AtEnd());
}

TEST_F(CppSQLite3Test, NullColumnReadsAsEmptyText) {
  OpenWithTable();
  db.Execute("INSERT INTO t VALUES( NULL, NULL );");
  CppSQLite3Query q = db.ExecuteQuery("SELECT * FROM t;");
  ASSERT_FALSE(q.AtEnd());
  EXPECT_TRUE(q.IsFieldNull(0));
  EXPECT_EQ(q.GetFieldType(1), SQLITE_NULL);
  // NULL reads as empty text, so only IsFieldNull or GetFieldType tells a NULL from an empty
  // string.
  EXPECT_EQ(q.GetFieldText(0), "");
  EXPECT_EQ(q.GetFieldText(1), "");
}

TEST_F(CppSQLite3Test, ColumnIndexOutsideTheRowThrows) {
  OpenWithTable();
  db.Execute("INSERT INTO t VALUES( 1, 'one' );");
  CppSQLite3Query q = db.ExecuteQuery("SELECT * FROM t;");
  // 2 is one past the two columns, -1 is below them, 1000 far past; all give the same code 1000
  // message.
  for (int bad : {2, -1, 1000}) {
    CppSQLite3Exception e = Thrown([&] { q.GetFieldText(bad); });
    EXPECT_EQ(e.ErrorCode(), 1000);
    EXPECT_EQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    EXPECT_EQ(Thrown([&] { q.IsFieldNull(bad); }).ErrorCode(), 1000);
  }
}

TEST_F(CppSQLite3Test, FinalisedQueryRefusesWorkAndEndsQuietly) {
  OpenWithTable();
  db.Execute("INSERT INTO t VALUES( 1, 'one' );");
  CppSQLite3Query q = db.ExecuteQuery("SELECT * FROM t;");
  // A second Finalize must not throw; afterwards every call reports the same error as a
  // default-constructed query.
  q.Finalize();
  q.Finalize();
  const std::string expected = "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer";
  EXPECT_EQ(Thrown([&] { q.GetFieldText(0); }).ErrorMessage(), expected);
  EXPECT_EQ(Thrown([&] { q.NextRow(); }).ErrorMessage(), expected);
  EXPECT_EQ(Thrown([&] { q.GetColumnCount(); }).ErrorMessage(), expected);
  CppSQLite3Query empty;
  EXPECT_EQ(Thrown([&] { empty.GetFieldType(0); }).ErrorMessage(), expected);
}

TEST_F(CppSQLite3Test, ErrorsCarryTheirCodeAndText) {
  OpenWithTable();
  // A syntax error found while compiling has no detail.
  CppSQLite3Exception compile = Thrown([&] { db.Compile("SELEKT * FROM t;"); });
  EXPECT_EQ(compile.ErrorCode(), SQLITE_ERROR);
  // A compile failure has an empty detail, whereas a failing Execute carries SQLite's text.
  EXPECT_EQ(compile.ErrorMessage(), "SQLITE_ERROR[1]: ");
  EXPECT_EQ(Thrown([&] { db.ExecuteQuery("SELECT * FROM nowhere;"); }).ErrorCode(), SQLITE_ERROR);

  // The exec call's own text is the detail.
  CppSQLite3Exception exec = Thrown([&] { db.Execute("DELETE FROM nowhere;"); });
  EXPECT_EQ(exec.ErrorMessage(), "SQLITE_ERROR[1]: no such table: nowhere");

  // A failing step of a bound statement, and the statement runs again.
  db.Execute("CREATE TABLE u( k char(8) UNIQUE );");
  Tools::CppSQLite3Statement insert = db.Compile("INSERT INTO u VALUES( ?1 );");
  insert.Bind(1, std::string("a"));
  EXPECT_EQ(insert.ExecuteDML(), 1);
  CppSQLite3Exception twice = Thrown([&] { insert.ExecuteDML(); });
  EXPECT_EQ(twice.ErrorCode(), SQLITE_CONSTRAINT);
  EXPECT_NE(twice.ErrorMessage().find("UNIQUE"), std::string::npos) << twice.ErrorMessage();
  // The failed step leaves the statement usable: rebinding and executing it again inserts a row.
  insert.Bind(1, std::string("b"));
  EXPECT_EQ(insert.ExecuteDML(), 1);
  // Parameter 2 does not exist in a one-placeholder statement, giving SQLITE_RANGE, code 25.
  EXPECT_EQ(Thrown([&] { insert.Bind(2, std::int64_t{1}); }).ErrorCode(), SQLITE_RANGE);
}

TEST_F(CppSQLite3Test, BoundValuesStayValues) {
  OpenWithTable();
  const std::string hostile[] = {
      "o'brien",
      "\"quoted\"; still text",
      "x'); DROP TABLE t; --",
      std::string("nul\0inside", 10),
      "",
  };
  Tools::CppSQLite3Statement insert = db.Compile("INSERT INTO t VALUES( ?1, ?2 );");
  // Each row's id is its array index, so ORDER BY id returns the strings in array order; the
  // string with an embedded NUL is 10 bytes and must come back whole.
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(std::size(hostile)); ++i) {
    insert.Bind(1, i);
    insert.Bind(2, hostile[i]);
    EXPECT_EQ(insert.ExecuteDML(), 1);
  }
  insert.Finalize();
  CppSQLite3Query q = db.ExecuteQuery("SELECT id, name FROM t ORDER BY id;");
  for (const std::string &text : hostile) {
    ASSERT_FALSE(q.AtEnd());
    EXPECT_EQ(q.GetFieldText(1), text);
    q.NextRow();
  }
  EXPECT_TRUE(q.AtEnd());

  q.Finalize();
  // Five rows, one per string: the text containing DROP TABLE was stored as a value and never ran.
  EXPECT_EQ(db.ExecuteQuery("SELECT count(*) FROM t;").GetFieldText(0), "5");
}

TEST_F(CppSQLite3Test, TransactionsAreSeenAndEnded) {
  OpenWithTable();
  EXPECT_FALSE(db.InTransaction());
  db.Execute("BEGIN TRANSACTION;");
  EXPECT_TRUE(db.InTransaction());
  db.Execute("INSERT INTO t VALUES( 1, 'one' );");
  // ROLLBACK discards the insert, so the table reads empty, and InTransaction follows BEGIN and
  // ROLLBACK issued as plain SQL.
  db.Execute("ROLLBACK TRANSACTION;");
  EXPECT_FALSE(db.InTransaction());
  EXPECT_TRUE(db.ExecuteQuery("SELECT * FROM t;").AtEnd());
}

TEST_F(CppSQLite3Test, FileThatIsNoDatabaseFailsOnFirstUse) {
  {
    std::ofstream garbage(path, std::ios::binary);
    // 512 copies of the 8-byte text make 4096 bytes that are not a database.
    for (int i = 0; i < 512; ++i) garbage << "garbage!";
  }
  EXPECT_EQ(db.Open(path), SQLITE_OK);  // SQLite reads the file lazily
  CppSQLite3Exception e = Thrown([&] { db.Execute("SELECT count(*) FROM sqlite_master;"); });
  // The first statement fails with SQLITE_NOTADB, and the connection is still not reported as
  // read-only.
  EXPECT_EQ(e.ErrorCode(), SQLITE_NOTADB);
  EXPECT_NE(e.ErrorMessage().find("not a database"), std::string::npos) << e.ErrorMessage();
  EXPECT_FALSE(db.IsReadOnly());
}

}  // namespace
