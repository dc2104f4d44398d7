// The registrar's bindings: the accepted REGISTER of each address-of-record,
// kept in an expiring cache under "user@host" (without letter case) and
// mirrored into an SQLite file so that bindings survive a restart. At start
// the file is opened or created, and the bindings that are still alive are
// loaded back into the cache. When the file cannot be used the bindings are
// kept in memory only.
#pragma once

#include "parser/SIPMessage.h"
#include "parser/SIPURI.h"
#include "platform/Sync.h"
#include "tools/CacheManager.h"
#include "tools/CppSQLite3.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace UACORE {

class RegistrationDatabase : public Cache::CacheManager {
 public:
  static constexpr const char *DefaultFileName = "ContactRecovery.sqlite";
  // A row older than this is dropped at start, whatever its expiry.
  static constexpr std::int64_t RecoveryAge = 3600;  // seconds

  // Opens or creates the file and loads the bindings still alive from it.
  // The tick is the cache's (for tests).
  explicit RegistrationDatabase(const std::string &path = DefaultFileName,
                                std::chrono::milliseconds tick = Cache::CacheManager::TickInterval);
  ~RegistrationDatabase() override;

  // Stores a copy of the REGISTER under the address-of-record for 1.1 times
  // the seconds given, in place of the binding stored before, and writes it
  // to the file. True: the binding is in memory whatever became of the row.
  bool AddRegistration(const SIPParser::SIPURI &aor, const SIPParser::SIPMessage &registration,
                       std::int32_t seconds);
  bool RemoveRegistration(const SIPParser::SIPURI &aor);
  // Copies the stored REGISTER into `registration`; false when there is none.
  bool FindRegistration(const SIPParser::SIPURI &aor, SIPParser::SIPMessage &registration) const;

  // Whether the file is in use (false: memory only).
  bool IsDatabaseOpen() const { return databaseOpen_; }

  // The cache key of an address-of-record: user "@" host.
  static std::string MakeKey(const SIPParser::SIPURI &aor);

 protected:
  bool PrepareContactRecoveryDB(const std::string &path);
  bool AddRegistrationRecovery(const SIPParser::SIPURI &uri, const SIPParser::SIPMessage &registration,
                               std::int32_t expires);
  // The rows of the address-of-record, whatever its spelling.
  bool RemoveRegistrationRecovery(const SIPParser::SIPURI &uri);
  // The rows of exactly that text.
  bool RemoveRegistrationRecovery(const std::string &uriText);
  bool RecoverRegistrations();

 private:
  void DeleteRowsOf(const SIPParser::SIPURI &uri);
  void StoreInCache(const SIPParser::SIPURI &aor, const SIPParser::SIPMessage &registration, std::int64_t seconds);

  Tools::CppSQLite3DB database_;
  bool databaseOpen_ = false;
  mutable plat::Mutex databaseLock_;
};

}  // namespace UACORE
