// The store's access layer: opening, the write and read helpers, and the
// damage watch (see StoreAccess.h).

#include "store/StoreAccess.h"

#include "core/Utf8Path.h"
#include "store/DataFolder.h"
#include "store/Migrations.h"
#include "store/StoreRecovery.h"
#include "store/Transaction.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

namespace kestrel::store {

namespace {

// What a write is answered once the file is known to be damaged.
constexpr char const* kDamagedRefusal
    = "database disk image is malformed: app.db is no longer written into; start Kestrel again to recover it";

} // namespace

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

void Store::Impl::indexNewRows()
{
    if (!search)
        return;
    if (auto done = search->catchUp(); !done)
        fprintf(stderr, "search index: %s\n", done.error().message.c_str());
}

// Runs for each failed result passing through watched(), from reads as well as writes, so several
// threads may be in here at once.
void Store::Impl::noteDamage(Error const& error)
{
    // SQLite's extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267,
    // and 267 & 0xff gives 11, SQLITE_CORRUPT.
    int const primary = error.code & 0xff;
    if (error.kind != ErrorKind::Storage || (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB))
        return;
    // The exchange lets one thread through, so the log line and the mark are written once per
    // Store.
    if (damaged.exchange(true))
        return;
    fprintf(stderr, "store: %s is damaged (%s); nothing more is written into it\n", utf8Of(pool.path()).c_str(),
        error.message.c_str());
    std::ofstream(pool.path().parent_path() / kDamageMarkName) << error.message << '\n';
}

// The body must use the connection it is given: calling write() or read() from inside it would
// wait on the lock this thread already holds.
Result<void> Store::Impl::write(std::function<Result<void>(Database&)> const& body)
{
    if (damaged)
        return fail(ErrorKind::Storage, kDamagedRefusal, SQLITE_CORRUPT);
    // TRY returns from the lambda, not from write(), so a failure to begin, run or commit still
    // reaches watched(). Locals go in reverse order: transaction, connection, then lock.
    return watched([&]() -> Result<void> {
        std::unique_lock lock(access);
        auto db = TRY(pool.acquire());
        auto transaction = TRY(Transaction::begin(*db));
        TRY_VOID(body(*db));
        return transaction.commit();
    }());
}

// The statement runs before this returns, so sql may point into a temporary string, as insertOne
// does.
Result<void> Store::Impl::writeOne(char const* sql, std::function<void(Statement&)> const& binder)
{
    return write([&](Database& db) -> Result<void> {
        auto stmt = TRY(db.prepare(sql));
        binder(stmt);
        return stmt.run();
    });
}

Store::Store(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Defaulted here because unique_ptr needs the complete Impl, which Store.h only declares.
Store::~Store() = default;

Result<std::shared_ptr<Store>> Store::open(
    std::filesystem::path const& dataDir, std::shared_ptr<CredentialStore> credentials)
{
    if (!credentials)
        return fail(ErrorKind::Credential, "no credential store given");
    TRY_VOID(ensureFolder(dataDir));
    auto const path = dataDir / "app.db";
    auto db = TRY(Database::open(path));
    // Migration finishes before the pool gets this connection, so no operation sees an older
    // schema.
    TRY_VOID(migrate(db));
    auto impl = std::make_unique<Impl>(path, std::move(credentials));
    impl->pool.adopt(std::move(db));
    impl->openSearchIndex(dataDir);
    return std::shared_ptr<Store>(new Store(std::move(impl)));
}

std::filesystem::path const& Store::databasePath() const { return m_impl->pool.path(); }

} // namespace kestrel::store
