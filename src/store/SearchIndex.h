#pragma once

// The full-text index of every message's text, kept in its own file
// ("search.db" beside "app.db") so that app.db holds exactly its five tables
// and nothing else. An FTS5 table with the trigram tokenizer finds any
// substring of three or more characters, which also serves Chinese and
// Japanese text (no spaces between words).
//
// The index follows app.db by record id: message_records' ids only grow
// (AUTOINCREMENT), so every row above the last indexed id is new, whoever
// wrote it. catchUp() indexes those rows in batches; the store calls it after
// each of its own writes, and once in the background at start, which also
// rebuilds a deleted index from scratch. Removals (a deleted session, a
// removed record) are told to the index; a hit whose record has gone from
// app.db anyway is dropped by the store when it reads the hit's session.

#include "core/Result.h"
#include "store/Records.h"
#include "store/Snippet.h"
#include "store/Utf8Text.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrel::store {

// One message as the index takes it.
struct IndexRow {
    int64_t id { 0 };
    std::string sessionUuid;
    std::string msgUuid;
    std::string role;
    int64_t time { 0 };
    std::string text;
};

// A match found by the index, newest record first.
struct IndexHit {
    int64_t id { 0 };
    std::string sessionUuid;
    std::string msgUuid;
    std::string role;
    int64_t time { 0 };
    std::string snippet;
};

class SearchIndex {
public:
    // Rows of app.db's message_records with an id above `afterId`, ascending,
    // at most `limit`.
    using FetchRows = std::function<Result<std::vector<IndexRow>>(int64_t afterId, int limit)>;
    // (rows with an id up to `upToId`, all rows) of message_records.
    using CountRows = std::function<Result<std::pair<int64_t, int64_t>>(int64_t upToId)>;

    static constexpr int kBatchRows = 2000;
    // Below this many characters a query cannot use the trigram index.
    static constexpr size_t kMinIndexedQuery = 3;

    // Opens or creates the index file. Fails when the file cannot be opened or
    // this SQLite has no FTS5 trigram tokenizer; a file that is not an index
    // (corrupt, or another program's) is replaced by an empty one.
    [[nodiscard]] static Result<std::unique_ptr<SearchIndex>> open(
        std::filesystem::path const& file, FetchRows fetch, CountRows count);

    ~SearchIndex();
    SearchIndex(SearchIndex const&) = delete;
    SearchIndex& operator=(SearchIndex const&) = delete;

    // Indexes every row above the last indexed id, in batches of kBatchRows
    // (one transaction each, so a search never waits long). Runs once at a
    // time: a call while another runs returns at once, and the running one
    // goes round again for rows that came meanwhile.
    Result<void> catchUp();
    // catchUp() on a thread of its own; joined by the destructor, which also
    // stops it between batches.
    void catchUpInBackground();

    Result<void> removeSession(std::string const& sessionUuid);
    Result<void> removeMessage(std::string const& msgUuid);

    // Records whose text contains `query` (at least kMinIndexedQuery
    // characters, taken as plain text), newest record first, each with a
    // snippet around its hits.
    [[nodiscard]] Result<std::vector<IndexHit>> match(std::string_view query, int limit);

    // How far the index has come: `indexed` of `total` messages; `running`
    // while a catch-up is under way.
    SearchProgress progress() const;
    // The last indexed record id.
    [[nodiscard]] Result<int64_t> lastIndexedId();

private:
    struct Impl;
    explicit SearchIndex(std::unique_ptr<Impl>);
    Result<void> catchUpOnce();
    std::unique_ptr<Impl> m_impl;
};

// The query as one FTS5 phrase: its text in double quotes, each quote
// doubled, so operators (NEAR, *, -, AND, parentheses, column filters) are
// searched as text.
std::string ftsPhrase(std::string_view query);

} // namespace kestrel::store
