// Message search: the search index fed from message_records, and searching
// it (or, for short queries and without an index, the newest records).

#include "store/Snippet.h"
#include "store/StoreAccess.h"
#include "store/Utf8Text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace kestrel::store {

namespace {

// A message record as the index takes it.
constexpr char const* kSelectIndexRows = "SELECT id, uuid, msg_uuid, role, time, message FROM message_records";

} // namespace

// Gives the index two ways to read message_records: rows in pages, and counts for progress. Both
// callbacks hold a raw pointer to this Impl, which must outlive them. If opening fails, search
// stays unset and SearchMessages scans instead.
void Store::Impl::openSearchIndex(std::filesystem::path const& dataDir)
{
    auto index = SearchIndex::open(
        dataDir / "search.db",
        [this](int64_t afterId, int limit) -> Result<std::vector<IndexRow>> {
            // Pages by id, not by offset: passing the last id seen as afterId continues right
            // after it, even when ids have gaps or rows were deleted.
            static std::string const sql = std::string(kSelectIndexRows) + " WHERE id > ?1 ORDER BY id LIMIT ?2";
            return readAll<IndexRow>(
                sql.c_str(), [&](Statement& s) { s.bind(1, afterId).bind(2, int64_t { limit }); },
                +[](Statement const& row) {
                    // The column order here must match kSelectIndexRows.
                    return IndexRow { row.columnInt64(0), row.columnText(1), row.columnText(2), row.columnText(3),
                        row.columnInt64(4), row.columnText(5) };
                });
        },
        [this](int64_t upToId) -> Result<std::pair<int64_t, int64_t>> {
            using Counts = std::pair<int64_t, int64_t>;
            // Returns the rows up to upToId and the total. With ids 1, 2, 5 and 9 and upToId 5
            // that is 3 and 4.
            return readFirst<Counts>(
                "SELECT count(*) FILTER (WHERE id <= ?1), count(*) FROM message_records",
                [&](Statement& s) { s.bind(1, upToId); },
                +[](Statement const& row) { return Counts { row.columnInt64(0), row.columnInt64(1) }; });
        });
    if (index)
        search = std::move(*index);
    else
        fprintf(stderr, "search index: %s\n", index.error().message.c_str());
}

Result<std::vector<MessageHit>> Store::SearchMessages(std::string const& query, int limit)
{
    std::vector<MessageHit> out;
    limit = std::min(limit, kMaxSearchResults);
    // A blank query or a limit of zero or less is an empty success, answered before any database
    // work.
    if (limit <= 0 || query.find_first_not_of(" \t\r\n") == std::string::npos)
        return out;

    // Candidates, newest record first: from the index, or by scanning.
    std::vector<IndexHit> candidates;
    // A few more than asked, for hits whose record has gone meanwhile.
    int const wanted = limit + 16;
    // The length is in characters, not bytes: "é" counts as 1 although it takes 2 bytes.
    if (m_impl->search && utf8Length(query) >= SearchIndex::kMinIndexedQuery) {
        // An error from the index is returned to the caller; it does not fall back to the scan.
        candidates = TRY(m_impl->search->match(query, wanted));
    } else {
        struct Scanned {
            IndexHit hit;
            std::string text;
        };
        // ?3 limits the scan to a window of ids, not a number of rows. With a highest id of 5000
        // and a window of 1000, ids from 4001 up are read, fewer rows if there are gaps. coalesce
        // covers an empty table.
        static std::string const sql = std::string(kSelectIndexRows)
            + " WHERE id > (SELECT coalesce(max(id), 0) FROM message_records) - ?3 AND instr(lower(message), "
              "lower(?1)) > 0 ORDER BY id DESC LIMIT ?2";
        auto scanned = TRY(m_impl->readAll<Scanned>(
            sql.c_str(),
            [&](Statement& s) {
                s.bind(1, std::string_view(query)).bind(2, int64_t { wanted }).bind(3, kShortQueryScanRows);
            },
            +[](Statement const& row) {
                return Scanned { IndexHit { row.columnInt64(0), row.columnText(1), row.columnText(2),
                                     row.columnText(3), row.columnInt64(4), {} },
                    row.columnText(5) };
            }));
        for (auto& s : scanned) {
            // A row for which no snippet can be cut is dropped.
            s.hit.snippet = substringSnippet(s.text, query, kSnippetContext);
            if (!s.hit.snippet.empty())
                candidates.push_back(std::move(s.hit));
        }
    }

    // Keep the hits whose record and session are still in app.db, with the
    // session's current name.
    std::shared_lock lock(m_impl->access);
    // Lock, connection and statements are declared in this order so that they are destroyed in
    // reverse, the statements before their connection and the lock last.
    auto db = TRY(m_impl->pool.acquire());
    auto record = TRY(db->prepare("SELECT msg_uuid FROM message_records WHERE id = ?1"));
    auto session = TRY(db->prepare("SELECT session_name FROM sessions WHERE uuid = ?1 ORDER BY id LIMIT 1"));
    // Caches the session lookup for each uuid; an entry holding nullopt means the session was
    // looked up and is gone.
    std::map<std::string, std::optional<std::string>> names;
    for (auto& hit : candidates) {
        // With a limit of 20, 36 candidates were requested, so up to 16 can be dropped before the
        // result runs short.
        if (static_cast<int>(out.size()) >= limit)
            break;
        // A statement that has been stepped must be reset before SQLite accepts new bindings.
        TRY_VOID(record.reset());
        record.bind(1, hit.id);
        // Comparing msg_uuid as well as id rejects an index entry whose id now belongs to a
        // different message.
        if (!TRY(record.step()) || record.columnText(0) != hit.msgUuid)
            continue;
        auto [name, added] = names.try_emplace(hit.sessionUuid);
        if (added) {
            TRY_VOID(session.reset());
            session.bind(1, std::string_view(hit.sessionUuid));
            if (TRY(session.step()))
                name->second = session.columnText(0);
        }
        if (!name->second)
            continue;
        // The name is copied because later hits of the same session read it from the cache; the
        // hit itself is finished with and can be moved.
        out.push_back(MessageHit { std::move(hit.sessionUuid), *name->second, std::move(hit.msgUuid),
            std::move(hit.role), hit.time, std::move(hit.snippet) });
    }
    return out;
}

void Store::startSearchIndexing()
{
    if (m_impl->search)
        m_impl->search->catchUpInBackground();
}

Result<void> Store::catchUpSearchIndex()
{
    if (!m_impl->search)
        return fail(ErrorKind::State, "search index unavailable");
    return m_impl->search->catchUp();
}

SearchProgress Store::searchProgress() const
{
    if (!m_impl->search)
        return {};
    return m_impl->search->progress();
}

void Store::messageRemoved(std::string const& msgUuid)
{
    if (!m_impl->search)
        return;
    // A failure is only logged. An entry left in the index is dropped by the record check in
    // SearchMessages once its record is gone.
    if (auto removed = m_impl->search->removeMessage(msgUuid); !removed)
        fprintf(stderr, "search index: %s\n", removed.error().message.c_str());
}

} // namespace kestrel::store
