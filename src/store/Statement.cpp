/*
 * Binds, steps and reads one prepared SQLite statement and turns SQLite's result codes into Result
 * values. The bind calls return the statement so that they chain; a failed one only records its
 * code, and step() reports the first such code before running anything. Callers bind, then step()
 * or run(), read columns while a row is current, and call reset() before binding again, since
 * SQLite refuses a bind on a statement that was stepped and not reset.
 */
#include "store/Statement.h"

#include <sqlite3.h>

namespace kestrel::store {

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

Statement& Statement::bind(int index, int64_t value)
{
    int const rc = sqlite3_bind_int64(m_stmt.get(), index, value);
    if (rc != SQLITE_OK && !m_bindError)
        m_bindError = rc;
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    int const rc = sqlite3_bind_double(m_stmt.get(), index, value);
    if (rc != SQLITE_OK && !m_bindError)
        m_bindError = rc;
    return *this;
}

Statement& Statement::bind(int index, std::string_view value)
{
    // A non-null pointer even for "", so an empty string binds as '' and not NULL.
    int const rc = sqlite3_bind_text64(m_stmt.get(), index, value.empty() ? "" : value.data(), value.size(),
        SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK && !m_bindError)
        m_bindError = rc;
    return *this;
}

Statement& Statement::bindNoCopy(int index, std::string const& value)
{
    int const rc = sqlite3_bind_text64(m_stmt.get(), index, value.c_str(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK && !m_bindError)
        m_bindError = rc;
    return *this;
}

Statement& Statement::bindNull(int index)
{
    int const rc = sqlite3_bind_null(m_stmt.get(), index);
    if (rc != SQLITE_OK && !m_bindError)
        m_bindError = rc;
    return *this;
}

// Reads the connection's latest error, so it has to come before another call on that connection
// replaces it.
Error Statement::error() const
{
    return Error::make(ErrorKind::Storage, sqlite3_errmsg(m_db), sqlite3_extended_errcode(m_db));
}

Result<bool> Statement::step()
{
    // Returns the saved code without stepping, so the SQL does not run with a parameter its bind
    // failed to set.
    if (m_bindError)
        return fail(ErrorKind::Storage, sqlite3_errstr(m_bindError), m_bindError);
    int const rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return fail(error());
}

Result<void> Statement::run()
{
    while (TRY(step())) { }
    return {};
}

Result<void> Statement::reset()
{
    // sqlite3_reset repeats the error of a failed step, so a failure here can stem from that step.
    if (int const rc = sqlite3_reset(m_stmt.get()); rc != SQLITE_OK)
        return fail(ErrorKind::Storage, sqlite3_errstr(rc), rc);
    return {};
}

int64_t Statement::columnInt64(int column) const { return sqlite3_column_int64(m_stmt.get(), column); }

double Statement::columnDouble(int column) const { return sqlite3_column_double(m_stmt.get(), column); }

std::string Statement::columnText(int column) const
{
    auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(m_stmt.get(), column));
    if (!text)
        return {};
    // The size is asked for after the text, so it counts the UTF-8 bytes just returned; embedded
    // NULs are kept.
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_stmt.get(), column)));
}

std::string_view Statement::columnTextView(int column) const
{
    auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(m_stmt.get(), column));
    if (!text)
        return {};
    return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(m_stmt.get(), column)));
}

} // namespace kestrel::store
