/*
 * Finds damage in app.db, builds a replacement from a copy, and swaps it in or throws it away.
 * checkDatabaseIntact runs first; on a finding, prepareRecovery makes the copy and the new
 * database, and its RecoveryOffer carries both paths to acceptRecovery or declineRecovery. Nothing
 * is held in memory between the calls except that offer, so the files in the data folder are the
 * shared state.
 */
#include "store/StoreRecovery.h"

#include "core/Utf8Path.h"

#include <kestrel_recover.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace kestrel::store {

namespace fs = std::filesystem;

namespace {

bool isDamage(int code)
{
    // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
    // 0xff is 11, SQLITE_CORRUPT.
    int const primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

using Handle = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

Handle openReadOnly(fs::path const& file, int& rc)
{
    sqlite3* raw = nullptr;
    rc = sqlite3_open_v2(utf8Of(file).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // A failed open usually still yields a handle, which the caller needs for the error text and
    // which must be closed too.
    if (raw)
        sqlite3_extended_result_codes(raw, 1);
    return Handle(raw, &sqlite3_close_v2);
}

std::string stamp(std::time_t now)
{
    std::tm local {};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// `base` + suffix, or with "-2", "-3"... when that name is taken.
fs::path freeName(fs::path const& folder, std::string const& base)
{
    std::error_code error;
    auto candidate = folder / base;
    // symlink_status does not follow links, so a dangling link also counts as taken. With base and
    // base-2 present the result is base-3.
    for (int n = 2; fs::exists(fs::symlink_status(candidate, error)); ++n)
        candidate = folder / (base + "-" + std::to_string(n));
    return candidate;
}

} // namespace

std::optional<StoreCheck> checkDatabaseIntact(fs::path const& dataDir)
{
    auto const file = dataDir / "app.db";
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    std::ifstream mark(dataDir / kDamageMarkName);
    // The mark decides alone: its text becomes the reason and the database is not opened.
    if (mark) {
        std::stringstream text;
        text << mark.rdbuf();
        auto reason = text.str();
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
            reason.pop_back();
        return StoreCheck { StoreProblem::DatabaseDamaged, file, reason.empty() ? "database disk image is malformed" : reason };
    }
    int rc = SQLITE_OK;
    auto db = openReadOnly(file, rc);
    if (rc != SQLITE_OK)
        return isDamage(sqlite3_extended_errcode(db.get()))
            ? std::optional(StoreCheck { StoreProblem::DatabaseDamaged, file, sqlite3_errmsg(db.get()) })
            : std::nullopt;
    sqlite3_stmt* raw = nullptr;
    // The argument 1 stops the check at its first finding; a whole file answers with the single
    // row "ok".
    rc = sqlite3_prepare_v2(db.get(), "PRAGMA quick_check(1)", -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, &sqlite3_finalize);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        std::string answer = reinterpret_cast<char const*>(sqlite3_column_text(stmt.get(), 0));
        if (answer == "ok")
            return std::nullopt;
        // "*** in database main ***" heads the first finding: the file is known.
        if (answer.starts_with("*** ")) {
            // Drops the heading line and keeps the finding after it; a heading with no newline
            // leaves an empty reason.
            auto const end = answer.find('\n');
            answer.erase(0, end == std::string::npos ? answer.size() : end + 1);
        }
        return StoreCheck { StoreProblem::DatabaseDamaged, file, answer };
    }
    // Reached when prepare or step gave no row. The statement is still alive here, so the
    // connection's last error is the one from that call.
    if (isDamage(sqlite3_extended_errcode(db.get())))
        return StoreCheck { StoreProblem::DatabaseDamaged, file, sqlite3_errmsg(db.get()) };
    return std::nullopt; // busy, out of memory...: not damage; opening tells
}

Result<RecoveryOffer> prepareRecovery(fs::path const& dataDir, std::time_t now)
{
    RecoveryOffer offer;
    std::error_code error;
    auto const file = dataDir / "app.db";
    offer.damagedCopy = freeName(dataDir, "app.db.damaged-" + stamp(now));
    // With copy_options::none an existing target is an error, so a file that appeared since
    // freeName looked is not overwritten.
    fs::copy_file(file, offer.damagedCopy, fs::copy_options::none, error);
    if (error)
        return fail(ErrorKind::Storage, "copy " + utf8Of(file) + " to " + utf8Of(offer.damagedCopy) + ": " + error.message(),
            error.value());
    offer.recovered = freeName(dataDir, "app.db.recovered-" + stamp(now));
    char* message = nullptr;
    int rc = kestrel_recover_database(utf8Of(offer.damagedCopy).c_str(), utf8Of(offer.recovered).c_str(), &message);
    // Copied before the free, because the failure below still uses the text.
    std::string const text = message ? message : "";
    std::free(message);
    if (rc != SQLITE_OK) {
        fs::remove(offer.recovered, error);
        return fail(ErrorKind::Storage, text.empty() ? sqlite3_errstr(rc) : text, rc);
    }
    auto db = openReadOnly(offer.recovered, rc);
    sqlite3_stmt* raw = nullptr;
    // A failed open or count does not fail the offer; sessions then stays 0.
    if (rc == SQLITE_OK && sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM sessions", -1, &raw, nullptr) == SQLITE_OK) {
        if (sqlite3_step(raw) == SQLITE_ROW)
            offer.sessions = sqlite3_column_int64(raw, 0);
    }
    sqlite3_finalize(raw); // no sessions table: nothing of it could be read
    return offer;
}

Result<void> acceptRecovery(fs::path const& dataDir, RecoveryOffer const& offer)
{
    std::error_code error;
    auto const file = dataDir / "app.db";
    // A journal beside the damaged file belongs to it, not to the new one.
    auto const journal = dataDir / "app.db-journal";
    // Must happen before the new file takes the name: SQLite would roll a leftover app.db-journal
    // back into it.
    if (fs::exists(journal, error)) {
        fs::rename(journal, fs::path(offer.damagedCopy) += "-journal", error);
        if (error)
            return fail(ErrorKind::Storage, "rename " + utf8Of(journal) + ": " + error.message(), error.value());
    }
    // Both names are in the same folder, so this replaces app.db in one step without copying.
    fs::rename(offer.recovered, file, error);
    if (error)
        return fail(ErrorKind::Storage, "rename " + utf8Of(offer.recovered) + " to " + utf8Of(file) + ": " + error.message(),
            error.value());
    // Cleared after the swap has succeeded; a mark left behind would make checkDatabaseIntact
    // report damage again.
    fs::remove(dataDir / kDamageMarkName, error);
    return {};
}

void declineRecovery(RecoveryOffer const& offer)
{
    std::error_code ignored;
    fs::remove(offer.recovered, ignored);
}

} // namespace kestrel::store
