#include "store/SearchIndex.h"

#include "store/Database.h"
#include "store/Transaction.h"
#include "store/Utf8Text.h"

#include <sqlite3.h>

#include <mutex>
#include <system_error>

namespace kestrel::store {

namespace {

// `message_text` holds the text (FTS5, trigram, rowid = the record's id);
// `entries` the record's other fields, with indexes for removing a session's
// or a record's rows; `index_state` the last indexed id.
constexpr char const* kSchema
    = "CREATE VIRTUAL TABLE IF NOT EXISTS message_text USING fts5(message, tokenize = 'trigram');"
      "CREATE TABLE IF NOT EXISTS entries (id INTEGER PRIMARY KEY, session_uuid TEXT, msg_uuid TEXT, role TEXT, "
      "time INTEGER);"
      "CREATE INDEX IF NOT EXISTS entries_session ON entries (session_uuid);"
      "CREATE INDEX IF NOT EXISTS entries_msg ON entries (msg_uuid);"
      "CREATE TABLE IF NOT EXISTS index_state (name TEXT PRIMARY KEY, value INTEGER);";

// The settings and tables of a connection to the index; the first statement
// reads the file, so this is where a lock held by another connection shows.
Result<void> prepareIndex(Database& db)
{
    // The file can always be rebuilt from app.db: no need to wait for the
    // disk on each batch.
    TRY_VOID(db.exec("PRAGMA synchronous = OFF"));
    return db.exec(kSchema);
}

Result<Database> openIndexFile(std::filesystem::path const& file)
{
    auto db = TRY(Database::open(file));
    TRY_VOID(prepareIndex(db));
    return db;
}

// Another connection (this folder's other process, most likely) holds the
// file past the busy timeout: the file is sound, only busy.
bool isLocked(Error const& error)
{
    int const primary = error.code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

} // namespace

std::string ftsPhrase(std::string_view query)
{
    std::string phrase = "\"";
    for (char c : query) {
        if (c == '"')
            phrase += '"';
        phrase += c;
    }
    phrase += '"';
    return phrase;
}

struct SearchIndex::Impl {
    Impl(Database db, FetchRows fetch, CountRows count)
        : db(std::move(db))
        , fetch(std::move(fetch))
        , count(std::move(count))
    {
    }

    std::mutex dbMutex; // the index connection, one user at a time
    Database db;
    FetchRows fetch;
    CountRows count;
    // False while the schema could not be checked because another connection
    // held the file locked at open: each use tries again (under dbMutex).
    bool schemaChecked { true };

    Result<void> ensureSchema()
    {
        if (schemaChecked)
            return {};
        TRY_VOID(prepareIndex(db));
        schemaChecked = true;
        return {};
    }

    std::mutex runMutex; // held by the one running catch-up
    std::atomic<bool> pending { false };
    std::atomic<bool> stopping { false };
    std::thread background;

    mutable std::mutex progressMutex;
    SearchProgress progress;
    bool counted { false };

    Result<int64_t> lastId()
    {
        TRY_VOID(ensureSchema());
        auto stmt = TRY(db.prepare("SELECT value FROM index_state WHERE name = 'last_id'"));
        return TRY(stmt.step()) ? stmt.columnInt64(0) : int64_t { 0 };
    }

    Result<void> add(std::vector<IndexRow> const& rows)
    {
        std::lock_guard lock(dbMutex);
        auto transaction = TRY(Transaction::begin(db));
        // Another store on the same folder (a second process) may have
        // indexed some of these rows since they were fetched: those are
        // skipped rather than failing the whole batch.
        int64_t const indexed = TRY(lastId());
        auto text = TRY(db.prepare("INSERT INTO message_text (rowid, message) VALUES (?1, ?2)"));
        auto entry = TRY(db.prepare(
            "INSERT OR REPLACE INTO entries (id, session_uuid, msg_uuid, role, time) VALUES (?1, ?2, ?3, ?4, ?5)"));
        for (auto const& row : rows) {
            if (row.id <= indexed)
                continue;
            auto const body = indexableText(row.text);
            TRY_VOID(text.bind(1, row.id).bind(2, std::string_view(body)).run());
            TRY_VOID(entry.bind(1, row.id)
                         .bind(2, std::string_view(row.sessionUuid))
                         .bind(3, std::string_view(row.msgUuid))
                         .bind(4, std::string_view(row.role))
                         .bind(5, row.time)
                         .run());
            TRY_VOID(text.reset());
            TRY_VOID(entry.reset());
        }
        if (rows.back().id <= indexed)
            return transaction.commit();
        auto state = TRY(db.prepare("INSERT OR REPLACE INTO index_state (name, value) VALUES ('last_id', ?1)"));
        TRY_VOID(state.bind(1, rows.back().id).run());
        return transaction.commit();
    }

    // Removes the rows of `entries` that `where` (with ?1 bound to key) selects.
    Result<void> remove(char const* textSql, char const* entriesSql, std::string const& key)
    {
        std::lock_guard lock(dbMutex);
        TRY_VOID(ensureSchema());
        auto transaction = TRY(Transaction::begin(db));
        TRY_VOID(TRY(db.prepare(textSql)).bind(1, std::string_view(key)).run());
        TRY_VOID(TRY(db.prepare(entriesSql)).bind(1, std::string_view(key)).run());
        return transaction.commit();
    }
};

SearchIndex::SearchIndex(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

SearchIndex::~SearchIndex()
{
    m_impl->stopping = true;
    if (m_impl->background.joinable())
        m_impl->background.join();
}

Result<std::unique_ptr<SearchIndex>> SearchIndex::open(
    std::filesystem::path const& file, FetchRows fetch, CountRows count)
{
    auto db = openIndexFile(file);
    if (!db && isLocked(db.error())) {
        // Locked is not damaged: the file is kept and used once it is free
        // (each use waits for the lock as every write does).
        auto connection = TRY(Database::open(file));
        auto impl = std::make_unique<Impl>(std::move(connection), std::move(fetch), std::move(count));
        impl->schemaChecked = false;
        return std::unique_ptr<SearchIndex>(new SearchIndex(std::move(impl)));
    }
    if (!db && db.error().message.find("tokenizer") == std::string::npos) {
        // Not an index we can use (corrupt, another program's file): it only
        // ever holds what app.db holds, so start it again.
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        for (char const* suffix : { "-journal", "-wal", "-shm" })
            std::filesystem::remove(file.string() + suffix, ignored);
        db = openIndexFile(file);
    }
    if (!db)
        return fail(db.error());
    return std::unique_ptr<SearchIndex>(
        new SearchIndex(std::make_unique<Impl>(std::move(*db), std::move(fetch), std::move(count))));
}

Result<int64_t> SearchIndex::lastIndexedId()
{
    std::lock_guard lock(m_impl->dbMutex);
    return m_impl->lastId();
}

Result<void> SearchIndex::catchUp()
{
    m_impl->pending = true;
    while (m_impl->pending.load()) {
        std::unique_lock running(m_impl->runMutex, std::try_to_lock);
        if (!running)
            return {}; // the running one sees `pending` and goes round again
        m_impl->pending = false;
        auto done = catchUpOnce();
        if (!done) {
            std::lock_guard lock(m_impl->progressMutex);
            m_impl->progress.running = false;
            return done;
        }
    }
    return {};
}

Result<void> SearchIndex::catchUpOnce()
{
    auto& m = *m_impl;
    int64_t last = TRY(lastIndexedId());
    bool countNow = false;
    {
        std::lock_guard lock(m.progressMutex);
        countNow = !m.counted;
    }
    if (countNow) {
        // Counted once: the progress of a first catch-up (a rebuild after
        // search.db was deleted, or rows another program wrote).
        auto const [done, total] = TRY(m.count(last));
        std::lock_guard lock(m.progressMutex);
        m.progress = { done, total, false };
        m.counted = true;
    }
    for (;;) {
        if (m.stopping)
            break;
        auto rows = TRY(m.fetch(last, kBatchRows));
        if (rows.empty())
            break;
        {
            std::lock_guard lock(m.progressMutex);
            m.progress.running = true;
        }
        TRY_VOID(m.add(rows));
        last = rows.back().id;
        std::lock_guard lock(m.progressMutex);
        m.progress.indexed += static_cast<int64_t>(rows.size());
        m.progress.total = std::max(m.progress.total, m.progress.indexed);
    }
    std::lock_guard lock(m.progressMutex);
    m.progress.running = false;
    return {};
}

void SearchIndex::catchUpInBackground()
{
    if (m_impl->background.joinable())
        return;
    {
        std::lock_guard lock(m_impl->progressMutex);
        m_impl->progress.running = true;
    }
    m_impl->background = std::thread([this] {
        auto const done = catchUp();
        if (!done)
            fprintf(stderr, "search index: %s\n", done.error().message.c_str());
        std::lock_guard lock(m_impl->progressMutex);
        m_impl->progress.running = false;
    });
}

Result<void> SearchIndex::removeSession(std::string const& sessionUuid)
{
    return m_impl->remove(
        "DELETE FROM message_text WHERE rowid IN (SELECT id FROM entries WHERE session_uuid = ?1)",
        "DELETE FROM entries WHERE session_uuid = ?1", sessionUuid);
}

Result<void> SearchIndex::removeMessage(std::string const& msgUuid)
{
    return m_impl->remove("DELETE FROM message_text WHERE rowid IN (SELECT id FROM entries WHERE msg_uuid = ?1)",
        "DELETE FROM entries WHERE msg_uuid = ?1", msgUuid);
}

Result<std::vector<IndexHit>> SearchIndex::match(std::string_view query, int limit)
{
    std::vector<IndexHit> hits;
    if (utf8Length(query) < kMinIndexedQuery || limit <= 0)
        return hits;
    std::lock_guard lock(m_impl->dbMutex);
    TRY_VOID(m_impl->ensureSchema());
    // The inner query walks the index newest id first and stops at the
    // limit; only those rows are joined and given snippets.
    auto stmt = TRY(m_impl->db.prepare(
        "SELECT e.id, e.session_uuid, e.msg_uuid, e.role, e.time, m.message FROM (SELECT rowid AS id, message "
        "FROM message_text WHERE message_text MATCH ?1 ORDER BY rowid DESC LIMIT ?2) AS m "
        "JOIN entries AS e ON e.id = m.id ORDER BY m.id DESC"));
    auto const phrase = ftsPhrase(indexableText(query));
    stmt.bind(1, std::string_view(phrase)).bind(2, int64_t { limit });
    while (TRY(stmt.step())) {
        // The snippet is cut here rather than by FTS5's snippet(), whose
        // window can miss a long phrase match. A hit that matched only by
        // the index's wider case folding (non-ASCII letters) gets the text's
        // start, unmarked.
        auto const text = stmt.columnTextView(5);
        auto snippet = substringSnippet(text, query, kSnippetContext);
        if (snippet.empty())
            snippet = leadingSnippet(text, 2 * kSnippetContext);
        hits.push_back(IndexHit { stmt.columnInt64(0), stmt.columnText(1), stmt.columnText(2), stmt.columnText(3),
            stmt.columnInt64(4), std::move(snippet) });
    }
    return hits;
}

SearchProgress SearchIndex::progress() const
{
    std::lock_guard lock(m_impl->progressMutex);
    return m_impl->progress;
}

} // namespace kestrel::store
