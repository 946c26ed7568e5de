#include "store/Database.h"

#include "core/Utf8Path.h"

#include <sqlite3.h>

namespace kestrel::store {

void Database::Closer::operator()(sqlite3* db) const noexcept
{
    // Statements are finalized by their owners first; close_v2 copes with any
    // left over instead of failing.
    sqlite3_close_v2(db);
}

Result<Database> Database::open(std::filesystem::path const& path)
{
    // Some SQLite builds (Debian's among them) read names that start with
    // "file:" as URIs with options. A relative name gets a "./" so that it is
    // always taken as a plain path; absolute ones start with "/" anyway.
    // SQLite takes the name as UTF-8 (on Windows it opens it with the wide API).
    auto const name = path.is_relative() ? std::filesystem::path(".") / path : path;
    sqlite3* raw = nullptr;
    int const rc = sqlite3_open_v2(utf8Of(name).c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Database db(raw); // owns the handle even when opening failed
    if (rc != SQLITE_OK) {
        if (!raw)
            return fail(ErrorKind::Storage, sqlite3_errstr(rc), rc);
        return fail(db.lastError());
    }
    sqlite3_extended_result_codes(raw, 1);
    if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK)
        return fail(db.lastError());
    return db;
}

Result<Statement> Database::prepare(std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    int const rc = sqlite3_prepare_v2(m_db.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(lastError());
    }
    return Statement(m_db.get(), stmt);
}

Result<void> Database::exec(char const* sql)
{
    if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(lastError());
    return {};
}

Error Database::lastError() const
{
    return Error::make(ErrorKind::Storage, sqlite3_errmsg(m_db.get()), sqlite3_extended_errcode(m_db.get()));
}

} // namespace kestrel::store
