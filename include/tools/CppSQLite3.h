// A thin object layer over SQLite 3: a database connection, prepared
// statements with bound parameters, a forward-only query cursor, and the one
// exception type through which every failure of this layer is reported.
//
// No locking: a database object and its statements and queries are used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace Tools {

class CppSQLite3Exception {
 public:
  // The code of an error found by this layer itself rather than by SQLite.
  static constexpr int WrapperError = 1000;

  // The message is "<code name>[<code>]: <detail>"; a null detail is empty.
  CppSQLite3Exception(int code, const char *detail);
  virtual ~CppSQLite3Exception() = default;

  int ErrorCode() const { return code_; }
  const std::string &ErrorMessage() const { return message_; }

  // SQLite's name of a result code ("SQLITE_BUSY"), "CPPSQLITE_ERROR" for
  // this layer's own errors, "UNKNOWN_ERROR" for any other code.
  static const char *ErrorCodeName(int code);

 private:
  int code_;
  std::string message_;
};

// A cursor over the rows of a query, positioned on its current row.
class CppSQLite3Query {
 public:
  CppSQLite3Query() = default;
  CppSQLite3Query(sqlite3 *db, sqlite3_stmt *statement, bool atEnd, bool ownsStatement);
  CppSQLite3Query(CppSQLite3Query &&other) noexcept;
  CppSQLite3Query &operator=(CppSQLite3Query &&other) noexcept;
  CppSQLite3Query(const CppSQLite3Query &) = delete;
  CppSQLite3Query &operator=(const CppSQLite3Query &) = delete;
  // Finalises the statement, swallowing any error.
  virtual ~CppSQLite3Query();

  int GetColumnCount() const;
  // The column's text in the current row; a NULL column reads as empty text.
  std::string GetFieldText(int column) const;
  // SQLite's type of the column (SQLITE_INTEGER ... SQLITE_NULL).
  int GetFieldType(int column) const;
  bool IsFieldNull(int column) const;

  bool AtEnd() const { return atEnd_; }
  // Moves to the next row, or to the end.
  void NextRow();
  // Ends the query; a second call does nothing.
  void Finalize();

 private:
  void CheckStatement() const;
  void CheckColumn(int column) const;
  void Release() noexcept;

  sqlite3 *db_ = nullptr;
  sqlite3_stmt *statement_ = nullptr;
  bool atEnd_ = true;
  int columnCount_ = 0;
  bool ownsStatement_ = false;
};

// One prepared statement whose values are bound to its placeholders
// (numbered from 1) instead of being written into the SQL text.
class CppSQLite3Statement {
 public:
  CppSQLite3Statement(sqlite3 *db, sqlite3_stmt *statement);
  CppSQLite3Statement(CppSQLite3Statement &&other) noexcept;
  CppSQLite3Statement &operator=(CppSQLite3Statement &&other) noexcept;
  CppSQLite3Statement(const CppSQLite3Statement &) = delete;
  CppSQLite3Statement &operator=(const CppSQLite3Statement &) = delete;
  virtual ~CppSQLite3Statement();

  void Bind(int parameter, const std::string &value);
  void Bind(int parameter, std::int64_t value);

  // Runs the statement to its end and makes it ready to run again (the bound
  // values stay); the number of rows it changed.
  int ExecuteDML();

  void Finalize();

 private:
  void CheckStatement() const;
  void Release() noexcept;

  sqlite3 *db_ = nullptr;
  sqlite3_stmt *statement_ = nullptr;
};

class CppSQLite3DB {
 public:
  static constexpr int DefaultBusyTimeout = 60000;  // milliseconds

  CppSQLite3DB() = default;
  CppSQLite3DB(const CppSQLite3DB &) = delete;
  CppSQLite3DB &operator=(const CppSQLite3DB &) = delete;
  // Closes the connection when one is open.
  virtual ~CppSQLite3DB();

  // Opens (or creates) the file, closing any connection held before, and
  // sets the busy timeout; SQLite's result of that. A failed open leaves no
  // connection behind.
  int Open(const std::string &file);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  // True when the connection can only read its file.
  bool IsReadOnly() const;

  // Runs the statements of the text; the number of rows changed.
  int Execute(const std::string &sql);
  // Prepares the first statement of the text.
  CppSQLite3Statement Compile(const std::string &sql);
  // Prepares the statement and steps to its first row.
  CppSQLite3Query ExecuteQuery(const std::string &sql);

  // False outside an open transaction (SQLite's autocommit mode).
  bool InTransaction() const;

 private:
  void CheckDB() const;
  sqlite3_stmt *Prepare(const std::string &sql);

  sqlite3 *db_ = nullptr;
  int busyTimeout_ = DefaultBusyTimeout;
};

}  // namespace Tools
