#pragma once

// Private to the Store's own files (Store*.cpp, RowMapping.cpp): the state
// behind one Store and the access layer every operation goes through.
//
// The connection strategy: a small pool of SQLite connections to "app.db"
// (ConnectionPool). Every operation borrows one connection for its
// duration, so any number of threads may call into one Store at once. Each
// connection is opened on demand with the 5000 ms busy timeout and no other
// setting; up to four idle ones are kept.
//
// Every insert, update and deletion is a transaction of its own, begun with
// BEGIN IMMEDIATE so the write lock is taken before anything is read and the
// busy timeout covers waiting for it.
//
// Within this process, reads share and writes exclude one another through a
// reader-writer lock (readers first, as glibc's rwlock does). With SQLite's
// default rollback journal a commit needs the whole file to itself, and
// SQLite's busy wait polls with growing sleeps: under a steady stream of
// commits a reader polling like that can miss every gap and fail with
// "database is locked" after five seconds, and writers poll one another the
// same way. Queueing here hands the file over without polling. Other
// processes sharing the file are still serialised by SQLite's file locks and
// the busy timeout alone.
//
// Ordering: lists are sorted with ORDER BY on the one documented column
// only; SQLite's sorter keeps rows with equal keys in the order the scan
// returned them (by id, i.e. insertion order, for these tables), which the
// tests check.

#include "store/ConnectionPool.h"
#include "store/RowMapping.h"
#include "store/SearchIndex.h"
#include "store/Statement.h"
#include "store/Store.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace kestrel::store {

// The not-found text of every lookup that expects one row.
inline constexpr char const* kRecordNotFound = "record not found";

inline Error recordNotFound() { return Error::make(ErrorKind::NotFound, kRecordNotFound); }

int64_t nowSeconds();

struct Store::Impl {
    Impl(std::filesystem::path path, std::shared_ptr<CredentialStore> credentials)
        : pool(std::move(path))
        , credentials(std::move(credentials))
    {
    }

    ConnectionPool pool;
    std::shared_ptr<CredentialStore> credentials;
    // Reads share it, writes hold it alone (see above).
    std::shared_mutex access;
    // Last, so it (and its background thread) goes before the pool.
    std::unique_ptr<SearchIndex> search;

    // Opens the search index "search.db" in `dataDir` over this store's
    // message rows; without one, searching scans the newest messages.
    void openSearchIndex(std::filesystem::path const& dataDir);

    // Keeps the search index up to date after a write; a failure there never
    // fails the write (the next catch-up takes the rows again).
    void indexNewRows();

    // Set once any statement has answered that the file is damaged. From then
    // on nothing is written into it, and a mark beside it has the next start
    // offer recovery.
    std::atomic<bool> damaged { false };

    template<typename T>
    Result<T> watched(Result<T> result)
    {
        if (!result)
            noteDamage(result.error());
        return result;
    }

    void noteDamage(Error const& error);

    // Runs body in a write transaction of its own on a pooled connection.
    Result<void> write(std::function<Result<void>(Database&)> const& body);

    // One statement with bound parameters, in a write transaction of its own.
    Result<void> writeOne(char const* sql, std::function<void(Statement&)> const& binder);

    // Runs body on a pooled connection under the shared lock.
    template<typename T>
    Result<T> read(std::function<Result<T>(Database&)> const& body)
    {
        return watched([&]() -> Result<T> {
            std::shared_lock lock(access);
            auto db = TRY(pool.acquire());
            return body(*db);
        }());
    }

    template<typename Row>
    Result<std::vector<Row>> readAll(char const* sql, std::function<void(Statement&)> const& binder,
        std::function<Row(Statement const&)> const& reader)
    {
        return read<std::vector<Row>>([&](Database& db) -> Result<std::vector<Row>> {
            auto stmt = TRY(db.prepare(sql));
            binder(stmt);
            std::vector<Row> rows;
            while (TRY(stmt.step()))
                rows.push_back(reader(stmt));
            return rows;
        });
    }

    template<typename Row>
    Result<Row> readFirst(char const* sql, std::function<void(Statement&)> const& binder,
        std::function<Row(Statement const&)> const& reader)
    {
        return read<Row>([&](Database& db) -> Result<Row> {
            auto stmt = TRY(db.prepare(sql));
            binder(stmt);
            if (!TRY(stmt.step()))
                return fail(recordNotFound());
            return reader(stmt);
        });
    }

    // The records of `table` that its select() followed by `clause` (a
    // WHERE, an ORDER BY) gives.
    template<typename Row>
    Result<std::vector<Row>> readAll(
        Table<Row> const& table, char const* clause, std::function<void(Statement&)> const& binder)
    {
        auto const sql = table.select() + clause;
        return readAll<Row>(sql.c_str(), binder, [&](Statement const& row) { return table.read(row); });
    }

    template<typename Row>
    Result<Row> readFirst(Table<Row> const& table, char const* clause, std::function<void(Statement&)> const& binder)
    {
        auto const sql = table.select() + clause;
        return readFirst<Row>(sql.c_str(), binder, [&](Statement const& row) { return table.read(row); });
    }

    // One record into `table`, in a write transaction of its own.
    template<typename Row>
    Result<void> insertOne(Table<Row> const& table, Row const& record)
    {
        return writeOne(table.insert().c_str(), [&](Statement& s) { table.bind(s, record); });
    }
};

} // namespace kestrel::store
