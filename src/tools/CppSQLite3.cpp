/*
 * Wraps the SQLite C API in RAII types and one exception type. CppSQLite3DB owns the connection
 * and compiles SQL text into statements. Compile yields a CppSQLite3Statement for binding and
 * repeated execution, while ExecuteQuery steps once and yields a CppSQLite3Query that is already
 * on its first row or already at its end. Both handle types take the statement pointer from their
 * source on move, and they finalize it when released; the query does so only when it owns the
 * statement. Each SQLite failure becomes a CppSQLite3Exception whose text joins the code's name,
 * its number and SQLite's message.
 */
#include "tools/CppSQLite3.h"

#include <sqlite3.h>

#include <utility>

namespace Tools {

namespace {

const char *const DatabaseNotOpen = "Database not open";
const char *const InvalidFieldIndex = "Invalid field index requested";
const char *const NullStatement = "Null Virtual Machine pointer";

// Indexed by result code: entry n names primary code n, so the order must follow SQLite's
// numbering from 0 to 25.
const char *const CodeNames[] = {
    "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",      "SQLITE_ABORT",
    "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",    "SQLITE_READONLY",  "SQLITE_INTERRUPT",
    "SQLITE_IOERR",    "SQLITE_CORRUPT",  "SQLITE_NOTFOUND", "SQLITE_FULL",      "SQLITE_CANTOPEN",
    "SQLITE_PROTOCOL", "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG",    "SQLITE_CONSTRAINT",
    "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",      "SQLITE_FORMAT",
    "SQLITE_RANGE",
};

// db may be null, and then the exception carries no detail text.
[[noreturn]] void ThrowFrom(int code, sqlite3 *db) {
  throw CppSQLite3Exception(code, db ? sqlite3_errmsg(db) : nullptr);
}

}  // namespace

// ---- CppSQLite3Exception ----

CppSQLite3Exception::CppSQLite3Exception(int code, const char *detail) : code_(code) {
  // Example: code 5 with detail "x" gives "SQLITE_BUSY[5]: x"; a null detail leaves nothing after
  // the colon.
  message_ = std::string(ErrorCodeName(code)) + "[" + std::to_string(code) + "]: " + (detail ? detail : "");
}

const char *CppSQLite3Exception::ErrorCodeName(int code) {
  // Codes past the table, such as extended result codes, fall through to the switch and come out
  // as UNKNOWN_ERROR unless they are ROW, DONE or the wrapper's own code.
  if (code >= 0 && code < static_cast<int>(std::size(CodeNames))) return CodeNames[code];
  switch (code) {
    case SQLITE_ROW:
      return "SQLITE_ROW";
    case SQLITE_DONE:
      return "SQLITE_DONE";
    case WrapperError:
      return "CPPSQLITE_ERROR";
    default:
      return "UNKNOWN_ERROR";
  }
}

// ---- CppSQLite3Query ----

CppSQLite3Query::CppSQLite3Query(sqlite3 *db, sqlite3_stmt *statement, bool atEnd, bool ownsStatement)
    : db_(db),
      statement_(statement),
      atEnd_(atEnd),
      columnCount_(statement ? sqlite3_column_count(statement) : 0),
      ownsStatement_(ownsStatement) {}

// The source is left with a null statement, so its destructor finalizes nothing.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query &&other) noexcept
    : db_(other.db_),
      statement_(std::exchange(other.statement_, nullptr)),
      atEnd_(other.atEnd_),
      columnCount_(other.columnCount_),
      ownsStatement_(other.ownsStatement_) {}

CppSQLite3Query &CppSQLite3Query::operator=(CppSQLite3Query &&other) noexcept {
  if (this != &other) {
    // Releases the statement held so far before taking the other's, so that one is neither leaked
    // nor finalized twice.
    Release();
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
    atEnd_ = other.atEnd_;
    columnCount_ = other.columnCount_;
    ownsStatement_ = other.ownsStatement_;
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() { Release(); }

// Finalize may throw; the error is swallowed because this runs from the destructor and from the
// noexcept move assignment.
void CppSQLite3Query::Release() noexcept {
  try {
    Finalize();
  } catch (const CppSQLite3Exception &) {
    // A destructor reports nothing.
  }
}

void CppSQLite3Query::CheckStatement() const {
  if (!statement_) throw CppSQLite3Exception(CppSQLite3Exception::WrapperError, NullStatement);
}

void CppSQLite3Query::CheckColumn(int column) const {
  CheckStatement();
  // Valid columns run from 0 to columnCount_ - 1, so with no columns every index throws.
  if (column < 0 || column > columnCount_ - 1)
    throw CppSQLite3Exception(CppSQLite3Exception::WrapperError, InvalidFieldIndex);
}

int CppSQLite3Query::GetColumnCount() const {
  CheckStatement();
  return columnCount_;
}

std::string CppSQLite3Query::GetFieldText(int column) const {
  CheckColumn(column);
  const unsigned char *text = sqlite3_column_text(statement_, column);
  // A NULL column yields an empty string, the same as empty text; IsFieldNull tells the two apart.
  if (!text) return {};
  // Measured by SQLite, so a text holding a NUL byte comes back whole.
  return std::string(reinterpret_cast<const char *>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

int CppSQLite3Query::GetFieldType(int column) const {
  CheckColumn(column);
  return sqlite3_column_type(statement_, column);
}

bool CppSQLite3Query::IsFieldNull(int column) const { return GetFieldType(column) == SQLITE_NULL; }

void CppSQLite3Query::NextRow() {
  CheckStatement();
  // SQLITE_DONE marks the end and SQLITE_ROW makes the next row current. Any other code releases
  // the statement (finalized if owned, reset otherwise), leaving the query unusable, and then
  // throws the code that call returned.
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_DONE) {
    atEnd_ = true;
    return;
  }
  if (rc == SQLITE_ROW) return;
  rc = ownsStatement_ ? sqlite3_finalize(statement_) : sqlite3_reset(statement_);
  statement_ = nullptr;
  atEnd_ = true;
  ThrowFrom(rc, db_);
}

void CppSQLite3Query::Finalize() {
  // A statement this query does not own is only forgotten, never finalized.
  if (!statement_ || !ownsStatement_) {
    statement_ = nullptr;
    return;
  }
  // The pointer is cleared before the call, so even a throw leaves the query empty.
  int rc = sqlite3_finalize(std::exchange(statement_, nullptr));
  if (rc != SQLITE_OK) ThrowFrom(rc, db_);
}

// ---- CppSQLite3Statement ----

CppSQLite3Statement::CppSQLite3Statement(sqlite3 *db, sqlite3_stmt *statement) : db_(db), statement_(statement) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement &&other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

CppSQLite3Statement &CppSQLite3Statement::operator=(CppSQLite3Statement &&other) noexcept {
  if (this != &other) {
    Release();
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() { Release(); }

void CppSQLite3Statement::Release() noexcept {
  // The result of finalize is ignored here; Finalize is the variant that reports it.
  if (statement_) sqlite3_finalize(std::exchange(statement_, nullptr));
}

void CppSQLite3Statement::CheckStatement() const {
  if (!statement_) throw CppSQLite3Exception(CppSQLite3Exception::WrapperError, NullStatement);
}

void CppSQLite3Statement::Bind(int parameter, const std::string &value) {
  CheckStatement();
  // SQLITE_TRANSIENT makes SQLite copy the text, so value need not outlive the call.
  int rc = sqlite3_bind_text64(statement_, parameter, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) ThrowFrom(rc, db_);
}

void CppSQLite3Statement::Bind(int parameter, std::int64_t value) {
  CheckStatement();
  int rc = sqlite3_bind_int64(statement_, parameter, value);
  if (rc != SQLITE_OK) ThrowFrom(rc, db_);
}

// Steps until done and discards any rows; on failure, the code returned by reset is thrown. After
// success the statement is reset, keeping its bindings, so it can run again.
int CppSQLite3Statement::ExecuteDML() {
  CheckStatement();
  int rc;
  do {
    rc = sqlite3_step(statement_);
  } while (rc == SQLITE_ROW);
  if (rc != SQLITE_DONE) {
    rc = sqlite3_reset(statement_);
    ThrowFrom(rc, db_);
  }
  // Read before the reset: it is the connection's change count for its most recent completed
  // INSERT, UPDATE or DELETE.
  int changed = sqlite3_changes(db_);
  sqlite3_reset(statement_);
  return changed;
}

void CppSQLite3Statement::Finalize() {
  if (!statement_) return;
  int rc = sqlite3_finalize(std::exchange(statement_, nullptr));
  if (rc != SQLITE_OK) ThrowFrom(rc, db_);
}

// ---- CppSQLite3DB ----

CppSQLite3DB::~CppSQLite3DB() { Close(); }

int CppSQLite3DB::Open(const std::string &file) {
  // Any earlier connection is closed first, so Open can be called again to switch files.
  Close();
  int rc = sqlite3_open(file.c_str(), &db_);
  if (rc != SQLITE_OK) {
    // SQLite hands out a connection even when the open fails: it carries the
    // error text and must be closed all the same.
    CppSQLite3Exception error(rc, db_ ? sqlite3_errmsg(db_) : nullptr);
    Close();
    throw error;
  }
  // Returns the result of setting the busy timeout, not of the open itself.
  return sqlite3_busy_timeout(db_, busyTimeout_);
}

void CppSQLite3DB::Close() {
  if (!db_) return;
  // A statement left unfinalised keeps the connection alive until it goes.
  sqlite3_close_v2(std::exchange(db_, nullptr));
}

bool CppSQLite3DB::IsReadOnly() const {
  CheckDB();
  return sqlite3_db_readonly(db_, "main") == 1;
}

// False when no database is open; otherwise true while an explicit transaction is open, since
// autocommit is off then.
bool CppSQLite3DB::InTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

void CppSQLite3DB::CheckDB() const {
  if (!db_) throw CppSQLite3Exception(CppSQLite3Exception::WrapperError, DatabaseNotOpen);
}

int CppSQLite3DB::Execute(const std::string &sql) {
  CheckDB();
  char *error = nullptr;
  // sqlite3_exec runs every statement in the text; the error string it allocates is copied into
  // the exception and then freed.
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    CppSQLite3Exception e(rc, error);
    sqlite3_free(error);
    throw e;
  }
  // Counts only the changes of the last statement in the text.
  return sqlite3_changes(db_);
}

sqlite3_stmt *CppSQLite3DB::Prepare(const std::string &sql) {
  CheckDB();
  sqlite3_stmt *statement = nullptr;
  // Only the first statement in sql is compiled; the tail is not requested, so any text after it
  // is ignored.
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    throw CppSQLite3Exception(rc, nullptr);
  }
  // Text holding only whitespace or comments compiles to a null statement without an error.
  if (!statement) throw CppSQLite3Exception(CppSQLite3Exception::WrapperError, "No statement in the text");
  return statement;
}

CppSQLite3Statement CppSQLite3DB::Compile(const std::string &sql) { return CppSQLite3Statement(db_, Prepare(sql)); }

CppSQLite3Query CppSQLite3DB::ExecuteQuery(const std::string &sql) {
  sqlite3_stmt *statement = Prepare(sql);
  int rc = sqlite3_step(statement);
  // In both cases the query takes ownership of the statement; a failed first step finalizes it and
  // throws.
  if (rc == SQLITE_DONE) return CppSQLite3Query(db_, statement, true, true);
  if (rc == SQLITE_ROW) return CppSQLite3Query(db_, statement, false, true);
  rc = sqlite3_finalize(statement);
  ThrowFrom(rc, db_);
}

}  // namespace Tools
