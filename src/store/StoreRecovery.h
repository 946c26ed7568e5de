#pragma once

// A damaged "app.db" is never written into or deleted. At start it is found
// (a page SQLite refuses as malformed or not a database, PRAGMA quick_check,
// or the mark a running store left when a query answered that way), copied
// aside under a timestamped name, and what SQLite's recovery extension can
// read of the copy is written into a new database. The user then chooses
// between starting with that one (it takes app.db's place; the damaged copy
// stays) and changing nothing.
//
// Recovery runs SQLite's recovery extension (sqlite3_recover_*), vendored in
// third_party/sqlite-recover with a private, all-static SQLite built with
// SQLITE_ENABLE_DBPAGE_VTAB: Debian's libsqlite3 has neither. A running store
// whose statement answers SQLITE_CORRUPT or SQLITE_NOTADB writes the mark and
// refuses every later write (StoreAccess.cpp), so the file stays as it was
// for the next start. Recovery is offered at start only: replacing app.db
// needs every pooled connection closed, which a running window cannot
// promise.

#include "core/Result.h"
#include "store/StoreCheck.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrel::store {

// Beside app.db: left by a store whose query answered that the file is
// damaged, so that the next start offers recovery even when quick_check
// does not see the damage. Holds the text SQLite gave.
inline constexpr char const* kDamageMarkName = "app.db.damaged";

// Damage in `dataDir`'s app.db, or nullopt when it reads as whole (or does not
// exist yet). Opens the file read only.
[[nodiscard]] std::optional<StoreCheck> checkDatabaseIntact(std::filesystem::path const& dataDir);

struct RecoveryOffer {
    // The damaged file, copied aside (app.db.damaged-YYYYMMDD-HHMMSS).
    std::filesystem::path damagedCopy;
    // The database made from it, not in use yet.
    std::filesystem::path recovered;
    // How many sessions (conversations) it holds.
    int64_t sessions { 0 };
};

// Copies app.db aside and recovers the copy into a new file beside it.
// `now` names the copy. On failure the copy (when made) stays and the
// recovered file is removed.
[[nodiscard]] Result<RecoveryOffer> prepareRecovery(std::filesystem::path const& dataDir, std::time_t now);

// Puts the recovered database in app.db's place and clears the damage mark.
[[nodiscard]] Result<void> acceptRecovery(std::filesystem::path const& dataDir, RecoveryOffer const& offer);

// Removes the recovered file; app.db and the copy stay as they are.
void declineRecovery(RecoveryOffer const& offer);

} // namespace kestrel::store
