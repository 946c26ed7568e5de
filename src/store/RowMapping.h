#pragma once

// Private to the Store's own files: each table's columns, listed once, and
// from that list its SELECT and INSERT texts and the mapping between its rows
// and the records of Records.h. A column's place in the list is its place in
// a row that was read and its parameter number (?N, counting the bound
// columns only) when one is written.

#include "store/Database.h"
#include "store/Records.h"
#include "store/Statement.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrel::store {

// How a column is written by the table's INSERT (and UPDATE).
enum class Write {
    Bound, // its value
    RowId, // its value, NULL for 0: SQLite assigns the next id
    Empty, // always the literal '' (a key that lives in the credential store)
    Large, // its value, bound without a copy (the record outlives the statement)
    Never, // left out: SQLite assigns it
};

template<typename R>
struct Column {
    using Field = std::variant<uint64_t R::*, int64_t R::*, int32_t R::*, bool R::*, float R::*, std::string R::*>;
    char const* name;
    Field field;
    Write write = Write::Bound;
};

template<typename R>
class Table {
public:
    Table(char const* name, std::initializer_list<Column<R>> columns)
        : m_name(name)
        , m_columns(columns)
    {
        std::string names;
        std::string values;
        int parameter = 0;
        for (auto const& column : m_columns) {
            m_select += (m_select.empty() ? "SELECT " : ", ") + std::string(column.name);
            if (column.write == Write::Never)
                continue;
            names += (names.empty() ? "" : ", ") + std::string(column.name);
            values += values.empty() ? "" : ", ";
            values += column.write == Write::Empty ? "''" : "?" + std::to_string(++parameter);
        }
        m_select += " FROM " + std::string(name);
        m_insert = "INSERT INTO " + std::string(name) + " (" + names + ") VALUES (" + values + ")";
        m_replace = "INSERT OR REPLACE INTO " + std::string(name) + " (" + names + ") VALUES (" + values + ")";
    }

    // "SELECT <every column> FROM <table>"; a WHERE or ORDER BY may follow.
    std::string const& select() const { return m_select; }
    std::string const& insert() const { return m_insert; }
    // insert() as INSERT OR REPLACE.
    std::string const& insertOrReplace() const { return m_replace; }
    // "UPDATE <table> SET <every written column but key> WHERE key = ?N",
    // with the parameters of insert().
    std::string update(std::string_view key) const
    {
        std::string sets;
        std::string where;
        int parameter = 0;
        for (auto const& column : m_columns) {
            if (column.write == Write::Never)
                continue;
            auto const value = column.write == Write::Empty ? std::string("''") : "?" + std::to_string(++parameter);
            if (column.name == key)
                where = " WHERE " + std::string(key) + " = " + value;
            else
                sets += (sets.empty() ? "" : ", ") + std::string(column.name) + " = " + value;
        }
        return "UPDATE " + std::string(m_name) + " SET " + sets + where;
    }

    // The record of a row read with select().
    R read(Statement const& row) const
    {
        R record {};
        int index = 0;
        for (auto const& column : m_columns) {
            std::visit([&](auto member) { readInto(record.*member, row, index); }, column.field);
            ++index;
        }
        return record;
    }

    // The parameters of insert() (or update()). `asNew`: RowId columns
    // bound as NULL whatever the record holds, for a row under an id of
    // this file's own.
    void bind(Statement& stmt, R const& record, bool asNew = false) const
    {
        int parameter = 0;
        for (auto const& column : m_columns) {
            if (column.write == Write::Never || column.write == Write::Empty)
                continue;
            ++parameter;
            if (asNew && column.write == Write::RowId) {
                stmt.bindNull(parameter);
                continue;
            }
            std::visit([&](auto member) { bindFrom(stmt, parameter, record.*member, column.write); }, column.field);
        }
    }

private:
    static void readInto(uint64_t& v, Statement const& row, int i) { v = static_cast<uint64_t>(row.columnInt64(i)); }
    static void readInto(int64_t& v, Statement const& row, int i) { v = row.columnInt64(i); }
    static void readInto(int32_t& v, Statement const& row, int i) { v = static_cast<int32_t>(row.columnInt64(i)); }
    static void readInto(bool& v, Statement const& row, int i) { v = row.columnBool(i); }
    static void readInto(float& v, Statement const& row, int i) { v = static_cast<float>(row.columnDouble(i)); }
    static void readInto(std::string& v, Statement const& row, int i) { v = row.columnText(i); }

    static void bindFrom(Statement& stmt, int at, uint64_t v, Write write)
    {
        if (write == Write::RowId && v == 0)
            stmt.bindNull(at);
        else
            stmt.bind(at, static_cast<int64_t>(v));
    }
    static void bindFrom(Statement& stmt, int at, int64_t v, Write) { stmt.bind(at, v); }
    static void bindFrom(Statement& stmt, int at, int32_t v, Write) { stmt.bind(at, int64_t { v }); }
    static void bindFrom(Statement& stmt, int at, bool v, Write) { stmt.bindBool(at, v); }
    static void bindFrom(Statement& stmt, int at, float v, Write) { stmt.bind(at, static_cast<double>(v)); }
    static void bindFrom(Statement& stmt, int at, std::string const& v, Write write)
    {
        if (write == Write::Large)
            stmt.bindNoCopy(at, v);
        else
            stmt.bind(at, std::string_view(v));
    }

    char const* m_name;
    std::vector<Column<R>> m_columns;
    std::string m_select;
    std::string m_insert;
    std::string m_replace;
};

// The five tables of app.db, and request_settings beside them.
Table<Session> const& sessionsTable();
Table<MessageRecord> const& messagesTable();
Table<Config> const& configsTable();
Table<ExtFiles> const& extFilesTable();
Table<InlineData> const& imagesTable();
Table<RequestSettings> const& requestSettingsTable();

// A reply_parts row, inside the caller's transaction.
Result<void> insertReplyParts(Database& db, std::string_view msgUuid, std::string_view parts, int64_t createTime);

} // namespace kestrel::store
