#pragma once

#include "core/Result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrel::store {

// A prepared statement of one connection. Parameters are 1-based, columns
// 0-based, as in SQLite. Text is copied when bound. Reading a NULL column
// gives the zero value (0, 0.0, "").
class Statement {
public:
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;
    Statement(Statement const&) = delete;
    Statement& operator=(Statement const&) = delete;
    ~Statement() = default;

    Statement& bind(int index, int64_t value);
    Statement& bind(int index, double value);
    // Named apart so that a string literal never binds as a bool.
    Statement& bindBool(int index, bool value) { return bind(index, int64_t { value ? 1 : 0 }); }
    Statement& bind(int index, std::string_view value);
    Statement& bindNull(int index);
    // Binds without copying: value must stay alive and unchanged until the
    // statement has run. For large values (stored images); a temporary would
    // dangle, so that overload is deleted.
    Statement& bindNoCopy(int index, std::string const& value);
    Statement& bindNoCopy(int index, std::string&&) = delete;

    // true: a row is available; false: done.
    [[nodiscard]] Result<bool> step();
    // Steps to the end, for statements that return no rows.
    [[nodiscard]] Result<void> run();
    // Makes the statement ready to run again; bindings stay until rebound.
    [[nodiscard]] Result<void> reset();

    int64_t columnInt64(int column) const;
    double columnDouble(int column) const;
    bool columnBool(int column) const { return columnInt64(column) != 0; }
    std::string columnText(int column) const;
    // The text as SQLite holds it, valid until the next step, reset or the
    // statement's end. Saves a copy of large values.
    std::string_view columnTextView(int column) const;

private:
    friend class Database;
    struct Finalizer {
        void operator()(sqlite3_stmt*) const noexcept;
    };
    Statement(sqlite3* db, sqlite3_stmt* stmt)
        : m_db(db)
        , m_stmt(stmt)
    {
    }
    Error error() const;

    sqlite3* m_db { nullptr };
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
    // The first failed bind; reported by the next step(), so call sites read
    // as plain chains of binds.
    int m_bindError { 0 };
};

} // namespace kestrel::store
