#include "uacore/RegistrationDatabase.h"

#include "platform/Base64.h"
#include "platform/Strings.h"
#include "platform/Trace.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

namespace UACORE {

namespace {

const std::int32_t MaximumEntries = 0x7fffffff;
const std::size_t CacheThreadStack = 2048;

const char *const CreateTableSQL =
    "CREATE TABLE ContactRecovery( timestamp int, uri char(256), register char( 1300 ), expires int);";
const char *const CheckFileSQL = "SELECT count(*) FROM sqlite_master;";
const char *const FindTableSQL = "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'ContactRecovery';";
const char *const SelectAllSQL = "SELECT * from ContactRecovery;";
const char *const SelectUrisSQL = "SELECT DISTINCT uri FROM ContactRecovery WHERE uri IS NOT NULL;";
// A row per address-of-record, found without regard to letter case as the
// cache finds its entry.
const char *const DeleteRowsSQL = "DELETE FROM ContactRecovery WHERE uri = ?1 COLLATE NOCASE;";
const char *const InsertRowSQL = "INSERT INTO ContactRecovery VALUES( ?1, ?2, ?3, ?4 );";
const char *const BeginSQL = "BEGIN TRANSACTION;";
const char *const CommitSQL = "COMMIT TRANSACTION;";
const char *const RollbackSQL = "ROLLBACK TRANSACTION;";

enum Column { TimestampColumn, UriColumn, RegisterColumn, ExpiresColumn, ColumnCount };

// Texts that came from the network or from the file reach the trace without
// control characters and bounded in size.
const std::size_t MaximumTraceText = 256;

std::string TraceText(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= MaximumTraceText) {
      out += "...";
      break;
    }
    auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  return out;
}

void TraceError(const char *where, const Tools::CppSQLite3Exception &e) {
  PLAT_TRACE(1, std::string(where) + " - SQLite\t" + std::to_string(e.ErrorCode()) + ":" + e.ErrorMessage());
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The cache keeps a binding 1.1 times the seconds given, in whole seconds.
std::int32_t TimeToLive(std::int64_t seconds) {
  std::int64_t ttl = seconds * 11 / 10;
  if (ttl > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (ttl < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(ttl);
}

// Runs the change in a transaction of its own; on an error the transaction is
// rolled back, so that the next change finds the database free, and the
// error goes on to the caller.
template <class Change>
void InTransaction(Tools::CppSQLite3DB &db, Change &&change) {
  db.Execute(BeginSQL);
  try {
    change();
    db.Execute(CommitSQL);
  } catch (const Tools::CppSQLite3Exception &) {
    if (db.InTransaction()) {
      try {
        db.Execute(RollbackSQL);
      } catch (const Tools::CppSQLite3Exception &) {
        // The first error is the one worth reporting.
      }
    }
    throw;
  }
}

struct RecoveryRow {
  bool complete = false;
  std::string timestamp, uri, registration, expires;
};

}  // namespace

RegistrationDatabase::RegistrationDatabase(const std::string &path, std::chrono::milliseconds tick)
    : CacheManager(MaximumEntries, CacheThreadStack, tick) {
  databaseOpen_ = PrepareContactRecoveryDB(path);
  if (databaseOpen_) RecoverRegistrations();
}

RegistrationDatabase::~RegistrationDatabase() {
  plat::Lock lock(databaseLock_);
  database_.Close();
  databaseOpen_ = false;
}

std::string RegistrationDatabase::MakeKey(const SIPParser::SIPURI &aor) { return aor.GetUser() + "@" + aor.GetHost(); }

void RegistrationDatabase::StoreInCache(const SIPParser::SIPURI &aor, const SIPParser::SIPMessage &registration,
                                        std::int64_t seconds) {
  plat::Lock lock(GetCacheLock());
  std::string key = MakeKey(aor);
  RemoveObject(key, true);
  auto entry = std::make_shared<Cache::CacheObject>(key, std::make_unique<SIPParser::SIPMessage>(registration),
                                                    TimeToLive(seconds));
  if (!AddObject(std::move(entry))) PLAT_TRACE(1, "RegistrationDatabase - cache full, binding not kept");
}

bool RegistrationDatabase::AddRegistration(const SIPParser::SIPURI &aor, const SIPParser::SIPMessage &registration,
                                           std::int32_t seconds) {
  plat::Lock lock(GetCacheLock());
  StoreInCache(aor, registration, seconds);
  if (databaseOpen_) AddRegistrationRecovery(aor, registration, seconds);
  return true;
}

bool RegistrationDatabase::RemoveRegistration(const SIPParser::SIPURI &aor) {
  plat::Lock lock(GetCacheLock());
  RemoveObject(MakeKey(aor), true);
  if (databaseOpen_) RemoveRegistrationRecovery(aor);
  return true;
}

bool RegistrationDatabase::FindRegistration(const SIPParser::SIPURI &aor,
                                            SIPParser::SIPMessage &registration) const {
  plat::Lock lock(GetCacheLock());
  Cache::CacheEntry entry = FindObject(MakeKey(aor));
  if (!entry) return false;
  auto *stored = entry->GetPayload<SIPParser::SIPMessage>();
  PLAT_ASSERT(stored != nullptr, "NULL pointer");
  if (!stored) return false;
  registration = *stored;
  return true;
}

bool RegistrationDatabase::PrepareContactRecoveryDB(const std::string &path) {
  plat::Lock lock(databaseLock_);
  std::error_code ec;
  bool existed = std::filesystem::exists(path, ec);
  try {
    database_.Open(path);
    if (existed) {
      // Reading the schema shows at once whether the file is a database at all.
      database_.Execute(CheckFileSQL);
    }
    if (database_.IsReadOnly())
      throw Tools::CppSQLite3Exception(SQLITE_READONLY, "the database file is read-only");
    // A file left without its table (the process ended between creating the
    // file and making the table) gets it now.
    if (database_.ExecuteQuery(FindTableSQL).AtEnd()) database_.Execute(CreateTableSQL);
    return true;
  } catch (const Tools::CppSQLite3Exception &e) {
    TraceError("PrepareContactRecoveryDB", e);
    database_.Close();
    // A file made here is removed again; a file found here is left as it is.
    if (!existed) std::filesystem::remove(path, ec);
    return false;
  }
}

bool RegistrationDatabase::AddRegistrationRecovery(const SIPParser::SIPURI &uri,
                                                   const SIPParser::SIPMessage &registration, std::int32_t expires) {
  plat::Lock lock(databaseLock_);
  const std::string uriText = uri.AsString();
  const std::string encoded = plat::Base64Encode(registration.AsString());
  try {
    // The old row goes and the new one comes in one transaction: a process
    // ended half-way keeps the binding as it was.
    InTransaction(database_, [&] {
      DeleteRowsOf(uri);
      Tools::CppSQLite3Statement insert = database_.Compile(InsertRowSQL);
      insert.Bind(1, Now());
      insert.Bind(2, uriText);
      insert.Bind(3, encoded);
      insert.Bind(4, static_cast<std::int64_t>(expires));
      insert.ExecuteDML();
    });
    return true;
  } catch (const Tools::CppSQLite3Exception &e) {
    TraceError("AddRegistrationRecovery", e);
    return false;
  }
}

bool RegistrationDatabase::RemoveRegistrationRecovery(const SIPParser::SIPURI &uri) {
  plat::Lock lock(databaseLock_);
  try {
    InTransaction(database_, [&] { DeleteRowsOf(uri); });
    return true;
  } catch (const Tools::CppSQLite3Exception &e) {
    TraceError("AddRegistrationRecovery", e);
    return false;
  }
}

// Under the database lock, within a transaction. The rows of the
// address-of-record under every spelling of it ("sip:alice@host" and
// "sip:alice@host:5060" alike): the cache keeps them as one binding, and a
// row left under another spelling would come back at the next start.
void RegistrationDatabase::DeleteRowsOf(const SIPParser::SIPURI &uri) {
  const std::string key = MakeKey(uri);
  std::vector<std::string> spellings;
  {
    // Read to the end before anything is deleted beneath the cursor.
    Tools::CppSQLite3Query query = database_.ExecuteQuery(SelectUrisSQL);
    for (; !query.AtEnd(); query.NextRow()) {
      const std::string text = query.GetFieldText(0);
      if (plat::EqualNoCase(MakeKey(SIPParser::SIPURI(text)), key)) spellings.push_back(text);
    }
  }
  spellings.push_back(uri.AsString());
  for (const std::string &text : spellings) {
    Tools::CppSQLite3Statement remove = database_.Compile(DeleteRowsSQL);
    remove.Bind(1, text);
    remove.ExecuteDML();
  }
}

bool RegistrationDatabase::RemoveRegistrationRecovery(const std::string &uriText) {
  plat::Lock lock(databaseLock_);
  try {
    InTransaction(database_, [&] {
      Tools::CppSQLite3Statement remove = database_.Compile(DeleteRowsSQL);
      remove.Bind(1, uriText);
      remove.ExecuteDML();
    });
    return true;
  } catch (const Tools::CppSQLite3Exception &e) {
    TraceError("AddRegistrationRecovery", e);
    return false;
  }
}

bool RegistrationDatabase::RecoverRegistrations() {
  // The rows are read first and handled after the query has ended, so that
  // deleting a row never runs beneath an open cursor of the same table.
  std::vector<RecoveryRow> rows;
  try {
    plat::Lock lock(databaseLock_);
    Tools::CppSQLite3Query query = database_.ExecuteQuery(SelectAllSQL);
    if (!query.AtEnd() && query.GetColumnCount() < ColumnCount)
      throw Tools::CppSQLite3Exception(Tools::CppSQLite3Exception::WrapperError, "ContactRecovery lacks columns");
    for (; !query.AtEnd(); query.NextRow()) {
      RecoveryRow row;
      row.complete = true;
      for (int c = 0; c < ColumnCount; ++c)
        if (query.IsFieldNull(c)) row.complete = false;
      if (row.complete) {
        row.timestamp = query.GetFieldText(TimestampColumn);
        row.uri = query.GetFieldText(UriColumn);
        row.registration = query.GetFieldText(RegisterColumn);
        row.expires = query.GetFieldText(ExpiresColumn);
      }
      rows.push_back(std::move(row));
    }
  } catch (const Tools::CppSQLite3Exception &e) {
    TraceError("RecoverRegistrations", e);
    return false;
  }

  bool ok = true;
  const std::int64_t now = Now();
  for (const RecoveryRow &row : rows) {
    if (!row.complete) continue;
    std::int64_t age = now - plat::AsInt64(row.timestamp);
    if (age < 0) age = 0;  // written "later" than now: the clock went back
    // A row past the recovery age, or whose binding has run out meanwhile,
    // is dropped rather than brought back.
    std::int64_t left = plat::AsInt64(row.expires) - age;
    if (age >= RecoveryAge || left <= 0) {
      ok = RemoveRegistrationRecovery(row.uri) && ok;
      continue;
    }
    std::string text;
    if (!plat::Base64Decode(row.registration, text)) {
      PLAT_TRACE(1, "RecoverRegistrations - unreadable REGISTER of " + TraceText(row.uri));
      continue;
    }
    SIPParser::SIPURI uri(row.uri);
    SIPParser::SIPMessage registration(text);
    plat::Lock lock(GetCacheLock());
    PLAT_TRACE(1, "*** CONTACT RECOVERY *** " + TraceText(uri.AsString()) + ";expires=" + TraceText(row.expires));
    StoreInCache(uri, registration, left);
  }
  return ok;
}

}  // namespace UACORE
