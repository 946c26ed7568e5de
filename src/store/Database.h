#pragma once

// Every error carries SQLite's own text (sqlite3_errmsg) and its extended
// result code. SQL text is always constant; values are always bound
// (Statement), never written into the text.

#include "core/Result.h"
#include "store/Statement.h"

#include <filesystem>
#include <memory>
#include <string_view>

struct sqlite3;

namespace kestrel::store {

// One open SQLite connection. Always open: the only way to get one is open().
// A connection is used by one thread at a time; the pool hands them out.
class Database {
public:
    // Opens (creating when missing) the file read-write. The path is the whole
    // connection string: no URI parsing. Sets the 5000 ms busy timeout and
    // nothing else.
    [[nodiscard]] static Result<Database> open(std::filesystem::path const& path);

    static constexpr int kBusyTimeoutMs = 5000;

    Database(Database&&) noexcept = default;
    Database& operator=(Database&&) noexcept = default;
    Database(Database const&) = delete;
    Database& operator=(Database const&) = delete;
    ~Database() = default;

    // sql is always a constant of this library (never built from outside input).
    [[nodiscard]] Result<Statement> prepare(std::string_view sql);
    // Runs statements that take no parameters and return no rows.
    [[nodiscard]] Result<void> exec(char const* sql);

    // The last error of this connection, with SQLite's own text.
    Error lastError() const;

    sqlite3* handle() const { return m_db.get(); }

private:
    struct Closer {
        void operator()(sqlite3*) const noexcept;
    };
    explicit Database(sqlite3* db)
        : m_db(db)
    {
    }
    std::unique_ptr<sqlite3, Closer> m_db;
};

} // namespace kestrel::store
