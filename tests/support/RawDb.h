#pragma once

// A raw SQLite handle for preparing and inspecting the store's files behind
// its back.

#include "core/Utf8Path.h"
#include "support/TempDir.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrel::store::test {

// The suites' temporary folder, by the name these tests have always used.
using kestrel::test::TempDir;

// A plain connection with the C API. Test data only: statements here are
// literal test fixtures.
class RawDb {
public:
    explicit RawDb(std::filesystem::path const& file)
    {
        if (sqlite3_open_v2(utf8Of(file).c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("open: ") + sqlite3_errmsg(m_db));
    }
    ~RawDb() { sqlite3_close_v2(m_db); }
    RawDb(RawDb const&) = delete;
    RawDb& operator=(RawDb const&) = delete;

    sqlite3* handle() const { return m_db; }

    void exec(std::string const& sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error("exec: " + text + " in: " + sql);
        }
    }

    // Every row of a query, each column rendered with its storage class so that
    // 1, 1.0, '1' and NULL all read differently.
    std::vector<std::vector<std::string>> rows(std::string const& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(m_db) + " in: " + sql);
        std::vector<std::vector<std::string>> out;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_NULL:
                    row.push_back("NULL");
                    break;
                case SQLITE_INTEGER:
                    row.push_back("i:" + std::to_string(sqlite3_column_int64(stmt, i)));
                    break;
                case SQLITE_FLOAT: {
                    char buffer[64];
                    snprintf(buffer, sizeof buffer, "f:%.17g", sqlite3_column_double(stmt, i));
                    row.push_back(buffer);
                    break;
                }
                default:
                    row.push_back("t:" + std::string(reinterpret_cast<char const*>(sqlite3_column_text(stmt, i))));
                }
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(m_db));
        return out;
    }

    std::string scalar(std::string const& sql)
    {
        auto const result = rows(sql);
        if (result.empty() || result[0].empty())
            throw std::runtime_error("no value from: " + sql);
        return result[0][0];
    }

    // The schema text and every row of every table, for before/after checks.
    std::vector<std::vector<std::string>> dump()
    {
        auto out = rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
        for (auto const& table : rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
            auto const name = table[0].substr(2);
            auto const contents = rows("SELECT * FROM \"" + name + "\" ORDER BY rowid");
            out.push_back({ "table", name });
            out.insert(out.end(), contents.begin(), contents.end());
        }
        return out;
    }

private:
    sqlite3* m_db { nullptr };
};

} // namespace kestrel::store::test
