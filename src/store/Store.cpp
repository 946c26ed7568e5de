// The store's connection strategy: a small pool of SQLite connections to
// "app.db" (ConnectionPool). Every operation borrows one connection for its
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

#include "store/Store.h"

#include "core/Base64.h"
#include "core/Utf8Path.h"
#include "core/Uuid.h"
#include "store/ConnectionPool.h"
#include "store/DataFolder.h"
#include "store/Migrations.h"
#include "store/SearchIndex.h"
#include "store/StoreRecovery.h"
#include "store/Transaction.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_set>

namespace kestrel::store {

namespace {

// What a write is answered once the file is known to be damaged.
constexpr char const* kDamagedRefusal
    = "database disk image is malformed: app.db is no longer written into; start Kestrel again to recover it";

// The not-found text of every lookup that expects one row.
constexpr char const* kRecordNotFound = "record not found";

Error recordNotFound() { return Error::make(ErrorKind::NotFound, kRecordNotFound); }

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// The id of a new row: NULL lets SQLite assign the next one.
void bindRowId(Statement& stmt, int index, uint64_t id)
{
    // Ids assigned by SQLite start at 1, so 0 is free to mean "not stored yet". BranchSession()
    // and MergeConversations() set a copied record's ID to 0 for this reason: the copy gets a new
    // id of its own.
    if (id == 0)
        stmt.bindNull(index);
    else
        stmt.bind(index, static_cast<int64_t>(id));
}

// readSession() reads by position, so a column added or moved here has to be changed there too.
// Callers append their own WHERE and ORDER BY to this text.
constexpr char const* kSessionColumns
    = "SELECT id, model, apikey, create_time, update_time, session_name, uuid, instruction FROM sessions";

Session readSession(Statement const& row)
{
    Session s;
    s.ID = static_cast<uint64_t>(row.columnInt64(0));
    s.Model = row.columnText(1);
    s.Apikey = row.columnText(2);
    s.CreateTime = row.columnInt64(3);
    s.UpdateTime = row.columnInt64(4);
    s.SessionName = row.columnText(5);
    s.Uuid = row.columnText(6);
    s.Instruction = row.columnText(7);
    return s;
}

// Positions follow the column list that GetHistoryMessage(), BranchSession() and
// ReadAllConversations() each spell out; the three have to keep the same order. `uuid` (6) is the
// session's, `msg_uuid` (7) the message's own.
MessageRecord readMessage(Statement const& row)
{
    MessageRecord m;
    m.ID = static_cast<uint64_t>(row.columnInt64(0));
    m.Time = row.columnInt64(1);
    m.Role = row.columnText(2);
    m.Message = row.columnText(3);
    m.IsError = row.columnBool(4);
    m.ErrInfo = row.columnText(5);
    m.Uuid = row.columnText(6);
    m.MsgUUID = row.columnText(7);
    m.HasExtFiles = row.columnBool(8);
    m.ResponseIsError = row.columnBool(9);
    m.Finished = row.columnBool(10);
    return m;
}

// Twenty-one columns, in the order GetConfig() selects them. Column 2 is the key column, which
// bindConfig() does not bind, so from column 3 on a column's position equals its parameter number:
// end_point is column 3 here and ?3 there, civic_integrity 20 and ?20.
Config readConfig(Statement const& row)
{
    Config c;
    c.ID = static_cast<uint64_t>(row.columnInt64(0));
    c.LastModified = row.columnInt64(1);
    c.Apikey = row.columnText(2);
    c.EndPoint = row.columnText(3);
    c.SystemInstruction = row.columnText(4);
    c.Default = row.columnBool(5);
    c.Provider = row.columnText(6);
    c.Uuid = row.columnText(7);
    c.DefaultModel = row.columnText(8);
    // Widening a float to a double is exact, so a value bound by bindConfig() comes back as the
    // same float.
    c.Temperature = static_cast<float>(row.columnDouble(9));
    c.TopP = static_cast<float>(row.columnDouble(10));
    c.SessionLoadModel = row.columnInt64(11);
    c.NewSessionUseDefault = row.columnBool(12);
    c.GenSessionName = row.columnBool(13);
    c.GenSessionAfter = row.columnInt64(14);
    c.MaxOutputToken = static_cast<int32_t>(row.columnInt64(15));
    c.Harassment = row.columnInt64(16);
    c.HateSpeech = row.columnInt64(17);
    c.SexuallyExplicit = row.columnInt64(18);
    c.Dangerous = row.columnInt64(19);
    c.CivicIntegrity = row.columnInt64(20);
    return c;
}

// Parameters ?1..?20 of both the insert and the update of a settings row. The
// key column is always written as the literal '' and never bound.
void bindConfig(Statement& stmt, Config const& c)
{
    // Unlike bindRowId(), an ID of 0 is bound as 0 and not as NULL. Both statements number their
    // parameters alike so that this one function serves them; ?7, the uuid, is a value in the
    // insert and the WHERE key in the update.
    stmt.bind(1, static_cast<int64_t>(c.ID))
        .bind(2, c.LastModified)
        .bind(3, std::string_view(c.EndPoint))
        .bind(4, std::string_view(c.SystemInstruction))
        .bindBool(5, c.Default)
        .bind(6, std::string_view(c.Provider))
        .bind(7, std::string_view(c.Uuid))
        .bind(8, std::string_view(c.DefaultModel))
        .bind(9, static_cast<double>(c.Temperature))
        .bind(10, static_cast<double>(c.TopP))
        .bind(11, c.SessionLoadModel)
        .bindBool(12, c.NewSessionUseDefault)
        .bindBool(13, c.GenSessionName)
        .bind(14, c.GenSessionAfter)
        .bind(15, int64_t { c.MaxOutputToken })
        .bind(16, c.Harassment)
        .bind(17, c.HateSpeech)
        .bind(18, c.SexuallyExplicit)
        .bind(19, c.Dangerous)
        .bind(20, c.CivicIntegrity);
}

// The Base64 text of inline_data row `id` decoded through incremental reads,
// or nullopt when that does not work out (the caller then reads it whole).
std::optional<std::string> decodeInPieces(sqlite3* db, int64_t id)
{
    sqlite3_blob* blob = nullptr;
    int const rc = sqlite3_blob_open(db, "main", "inline_data", "data", id, 0, &blob);
    // Closes the handle on each return below. After a failed open `blob` is null, and unique_ptr
    // does not call its deleter then.
    std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> closer(blob, &sqlite3_blob_close);
    if (rc != SQLITE_OK)
        return std::nullopt;
    int const size = sqlite3_blob_bytes(blob);
    // Base64 writes three bytes as a group of four characters. A text of another length is left to
    // the whole read, which decodes it or reports the error.
    if (size % 4 != 0)
        return std::nullopt;
    // 100000 characters reserve 75000 bytes and are read as pieces of 65536 and 34464, each a
    // multiple of four. An empty text skips the loop and gives an empty string.
    std::string out;
    out.reserve(static_cast<size_t>(size) / 4 * 3);
    constexpr int kPiece = 64 * 1024; // whole groups of four characters
    std::string piece(static_cast<size_t>(std::min(size, kPiece)), '\0');
    for (int offset = 0; offset < size; offset += kPiece) {
        int const n = std::min(kPiece, size - offset);
        if (sqlite3_blob_read(blob, piece.data(), n, offset) != SQLITE_OK)
            return std::nullopt;
        std::string_view text(piece.data(), static_cast<size_t>(n));
        // Padding may only end the whole text, not a piece of it.
        if (offset + n < size && text.find('=') != std::string_view::npos)
            return std::nullopt;
        // A piece starts and ends on a group boundary, so it decodes on its own and its bytes can
        // simply be appended. One bad piece drops what was decoded so far.
        auto bytes = base64::decode(text);
        if (!bytes)
            return std::nullopt;
        out += *bytes;
    }
    return out;
}

} // namespace

// What the Store's methods share. Access to app.db goes through write(), readAll() or readFirst(),
// or through a method that takes `access` and a pooled connection itself, as GetInlineData(),
// HasSavedConfig() and SearchMessages() do. `access` is not recursive: a body passed to write()
// must work on the Database it is given, since calling another of these helpers from inside it
// would wait for a lock its own thread holds.
struct Store::Impl {
    Impl(std::filesystem::path path, std::shared_ptr<CredentialStore> credentials)
        : pool(std::move(path))
        , credentials(std::move(credentials))
    {
    }

    ConnectionPool pool;
    std::shared_ptr<CredentialStore> credentials;
    // Shared by reads, exclusive for write(). It is taken before a connection is borrowed, so a
    // thread waiting here does not keep a connection from the others.
    std::shared_mutex access;
    // Last, so it (and its background thread) goes before the pool.
    std::unique_ptr<SearchIndex> search;

    // Keeps the search index up to date after a write; a failure there never
    // fails the write (the next catch-up takes the rows again).
    void indexNewRows()
    {
        // Null when the index could not be opened; the store then works without it. Call this
        // after write() has returned, not from its body: catchUp() reads the new rows back through
        // readAll(), which needs the shared lock.
        if (!search)
            return;
        if (auto done = search->catchUp(); !done)
            fprintf(stderr, "search index: %s\n", done.error().message.c_str());
    }

    // Set once any statement has answered that the file is damaged. From then
    // on nothing is written into it, and a mark beside it has the next start
    // offer recovery.
    std::atomic<bool> damaged { false };

    // Passes a result through unchanged after looking at its error. The helpers hand it the value
    // of a lambda they call on the spot, so lock, connection and statement are already given up
    // when noteDamage() prints and writes the mark file.
    template<typename T>
    Result<T> watched(Result<T> result)
    {
        if (!result)
            noteDamage(result.error());
        return result;
    }

    void noteDamage(Error const& error)
    {
        // SQLite's extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is
        // 267, and 267 & 0xff is 11, SQLITE_CORRUPT. The kind is checked as well, because other
        // errors carry numbers of their own in `code`: a keyring error holds a GError code, which
        // could be 11 too.
        int const primary = error.code & 0xff;
        if (error.kind != ErrorKind::Storage || (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB))
            return;
        // exchange() returns the old value, so of several threads that meet the damage at once
        // just the first prints and writes the mark.
        if (damaged.exchange(true))
            return;
        fprintf(stderr, "store: %s is damaged (%s); nothing more is written into it\n",
            utf8Of(pool.path()).c_str(), error.message.c_str());
        // The first error's text becomes the mark's content. If the mark cannot be written this
        // goes unreported, and `damaged` still stops the writes of this process.
        std::ofstream(pool.path().parent_path() / kDamageMarkName) << error.message << '\n';
    }

    // Runs body in a write transaction of its own on a pooled connection.
    Result<void> write(std::function<Result<void>(Database&)> const& body)
    {
        // Reads have no such check, so what is still legible in a damaged file can be read. The
        // refusal carries SQLITE_CORRUPT, the code SQLite itself would give, and skips watched()
        // because the damage is already noted.
        if (damaged)
            return fail(ErrorKind::Storage, kDamagedRefusal, SQLITE_CORRUPT);
        return watched([&]() -> Result<void> {
            // Lock, connection, transaction: they end in the reverse order, so the connection is
            // given back before the next writer is let in. commit() is reached only when body
            // succeeded; an error leaves through TRY before it.
            std::unique_lock lock(access);
            auto db = TRY(pool.acquire());
            auto transaction = TRY(Transaction::begin(*db));
            TRY_VOID(body(*db));
            return transaction.commit();
        }());
    }

    // One statement with bound parameters, in a write transaction of its own.
    Result<void> writeOne(char const* sql, std::function<void(Statement&)> const& binder)
    {
        // binder runs once, between prepare and run. A bind that fails is not seen there: the
        // Statement keeps the first failed code, and the step inside run() reports it. An UPDATE
        // or DELETE that matches no row is a success, so callers do not learn that a uuid was
        // unknown.
        return write([&](Database& db) -> Result<void> {
            auto stmt = TRY(db.prepare(sql));
            binder(stmt);
            return stmt.run();
        });
    }

    // Runs a SELECT under the shared lock and turns each row into a Row with `reader`, which must
    // copy what it keeps, as a column view ends with the next step. No rows give an empty vector,
    // not an error. The whole result is held in memory, so a query that may cover a long table
    // wants a LIMIT, as the index's fetch has.
    template<typename Row>
    Result<std::vector<Row>> readAll(char const* sql, std::function<void(Statement&)> const& binder,
        Row (*reader)(Statement const&))
    {
        return watched([&]() -> Result<std::vector<Row>> {
            std::shared_lock lock(access);
            auto db = TRY(pool.acquire());
            auto stmt = TRY(db->prepare(sql));
            binder(stmt);
            std::vector<Row> rows;
            while (TRY(stmt.step()))
                rows.push_back(reader(stmt));
            return rows;
        }());
    }

    // Reads the first row alone, and answers NotFound when there is none. Rows after the first are
    // not looked at, so the SQL has to put the wanted one in front. An aggregate such as count(*)
    // gives a row even on an empty table and does not run into NotFound.
    template<typename Row>
    Result<Row> readFirst(char const* sql, std::function<void(Statement&)> const& binder,
        Row (*reader)(Statement const&))
    {
        return watched([&]() -> Result<Row> {
            std::shared_lock lock(access);
            auto db = TRY(pool.acquire());
            auto stmt = TRY(db->prepare(sql));
            binder(stmt);
            if (!TRY(stmt.step()))
                return fail(recordNotFound());
            return reader(stmt);
        }());
    }
};

Store::Store(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

Store::~Store() = default;

// Brings the file up to date before anything else can use it: the folder, the database, migrate(),
// and then the Impl with its pool. A failure in one of these fails the open, while a search index
// that does not open is just reported.
Result<std::shared_ptr<Store>> Store::open(
    std::filesystem::path const& dataDir, std::shared_ptr<CredentialStore> credentials)
{
    if (!credentials)
        return fail(ErrorKind::Credential, "no credential store given");
    TRY_VOID(ensureFolder(dataDir));
    auto const path = dataDir / "app.db";
    auto db = TRY(Database::open(path));
    TRY_VOID(migrate(db));
    auto impl = std::make_unique<Impl>(path, std::move(credentials));
    // The connection that ran the migrations is handed to the pool instead of being closed and
    // opened again.
    impl->pool.adopt(std::move(db));
    // The callbacks below keep this plain pointer. The Impl stays at the same heap address when
    // its unique_ptr is moved into the Store, and it owns the index that holds the callbacks.
    auto* const raw = impl.get();
    auto search = SearchIndex::open(
        dataDir / "search.db",
        [raw](int64_t afterId, int limit) -> Result<std::vector<IndexRow>> {
            // Ascending ids matter: the index takes the last row of a batch as its new last id, so
            // a lower id arriving later would be skipped. The lock is taken anew for each batch,
            // which lets writers in between two batches of a long rebuild.
            return raw->readAll<IndexRow>(
                "SELECT id, uuid, msg_uuid, role, time, message FROM message_records WHERE id > ?1 ORDER BY id "
                "LIMIT ?2",
                [&](Statement& s) { s.bind(1, afterId).bind(2, int64_t { limit }); },
                +[](Statement const& row) {
                    // In message_records `uuid` is the session's uuid, so column 1 fills
                    // sessionUuid.
                    return IndexRow { row.columnInt64(0), row.columnText(1), row.columnText(2), row.columnText(3),
                        row.columnInt64(4), row.columnText(5) };
                });
        },
        [raw](int64_t upToId) -> Result<std::pair<int64_t, int64_t>> {
            using Counts = std::pair<int64_t, int64_t>;
            // Both counts come from one statement and so describe the same state of the table.
            // With ids 1, 2, 4 and 7 stored and an upToId of 4 this gives (3, 4).
            return raw->readFirst<Counts>(
                "SELECT count(*) FILTER (WHERE id <= ?1), count(*) FROM message_records",
                [&](Statement& s) { s.bind(1, upToId); },
                +[](Statement const& row) { return Counts { row.columnInt64(0), row.columnInt64(1) }; });
        });
    // Without an index the store still opens: `search` stays null, SearchMessages() scans app.db
    // instead, and catchUpSearchIndex() answers with an error.
    if (search)
        impl->search = std::move(*search);
    else
        fprintf(stderr, "search index: %s\n", search.error().message.c_str());
    return std::shared_ptr<Store>(new Store(std::move(impl)));
}

std::filesystem::path const& Store::databasePath() const { return m_impl->pool.path(); }

// Sessions

Result<void> Store::SaveSession(Session const& session)
{
    // `apikey` is never written: the key lives in the credential store only.
    return m_impl->writeOne("INSERT INTO sessions (id, model, apikey, create_time, update_time, session_name, uuid, "
                            "instruction) VALUES (?1, ?2, '', ?3, ?4, ?5, ?6, ?7)",
        [&](Statement& s) {
            bindRowId(s, 1, session.ID);
            s.bind(2, std::string_view(session.Model))
                .bind(3, session.CreateTime)
                .bind(4, session.UpdateTime)
                .bind(5, std::string_view(session.SessionName))
                .bind(6, std::string_view(session.Uuid))
                .bind(7, std::string_view(session.Instruction));
        });
}

// Most recently updated first. The SQL text is built on the first call; C++ runs that
// initialisation once even when several threads arrive together.
Result<std::vector<Session>> Store::QueryAllSessions()
{
    static std::string const sql = std::string(kSessionColumns) + " ORDER BY update_time DESC";
    return m_impl->readAll<Session>(
        sql.c_str(), [](Statement&) {}, readSession);
}

// Should two rows share a uuid, the one with the lowest id answers. BranchSession() and the name
// lookup in SearchMessages() choose the same way, so they agree on which session is meant. An
// unknown uuid gives NotFound.
Result<Session> Store::GetSessisonByUUID(std::string const& uuid)
{
    static std::string const sql = std::string(kSessionColumns) + " WHERE uuid = ?1 ORDER BY id LIMIT 1";
    return m_impl->readFirst<Session>(
        sql.c_str(), [&](Statement& s) { s.bind(1, std::string_view(uuid)); },
        readSession);
}

// Leaves update_time alone, so a rename does not move the session in QueryAllSessions(). An
// unknown uuid changes nothing and still succeeds.
Result<void> Store::UpdateSessionTitle(std::string const& uuid, std::string const& title)
{
    return m_impl->writeOne("UPDATE sessions SET session_name = ?1 WHERE uuid = ?2",
        [&](Statement& s) { s.bind(1, std::string_view(title)).bind(2, std::string_view(uuid)); });
}

// The time is in whole seconds, so two sessions touched within one second compare as equal in
// QueryAllSessions().
Result<void> Store::UpdateSessionUpdateTime(std::string const& uuid)
{
    return m_impl->writeOne("UPDATE sessions SET update_time = ?1 WHERE uuid = ?2",
        [&](Statement& s) { s.bind(1, nowSeconds()).bind(2, std::string_view(uuid)); });
}

Result<void> Store::UpdateSessionInstruction(std::string const& uuid, std::string const& instruction)
{
    return m_impl->writeOne("UPDATE sessions SET instruction = ?1 WHERE uuid = ?2",
        [&](Statement& s) { s.bind(1, std::string_view(instruction)).bind(2, std::string_view(uuid)); });
}

Result<void> Store::DeleteSession(std::string const& uuid)
{
    // Five transactions, in this order; attachment rows (ext_files) stay.
    // The reply extras and parts go before the records that name their messages.
    auto const bindUuid = [&](Statement& s) { s.bind(1, std::string_view(uuid)); };
    // With the session's row gone first, requireSession() turns away a reply that is still
    // streaming for it, so SaveReplyRecord() and the others that check add no record behind the
    // deletes that follow.
    TRY_VOID(m_impl->writeOne("DELETE FROM sessions WHERE uuid = ?1", bindUuid));
    TRY_VOID(m_impl->writeOne(
        "DELETE FROM reply_extras WHERE msg_uuid IN (SELECT msg_uuid FROM message_records WHERE uuid = ?1)", bindUuid));
    TRY_VOID(m_impl->writeOne(
        "DELETE FROM reply_parts WHERE msg_uuid IN (SELECT msg_uuid FROM message_records WHERE uuid = ?1)", bindUuid));
    TRY_VOID(m_impl->writeOne("DELETE FROM reply_model_versions WHERE msg_uuid IN (SELECT msg_uuid FROM "
                              "message_records WHERE uuid = ?1)",
        bindUuid));
    TRY_VOID(m_impl->writeOne("DELETE FROM message_records WHERE uuid = ?1", bindUuid));
    // The index finds the rows through its own `entries` table, so this works although the records
    // have already left app.db. A failure is printed and passed over: SearchMessages() drops hits
    // whose record is gone.
    if (m_impl->search) {
        if (auto removed = m_impl->search->removeSession(uuid); !removed)
            fprintf(stderr, "search index: %s\n", removed.error().message.c_str());
    }
    // Images carry the session's uuid themselves, so they are found without the message records
    // deleted above.
    return m_impl->writeOne("DELETE FROM inline_data WHERE session_uuid = ?1", bindUuid);
}

// Messages and attachments

namespace {

// The columns stand in the order readMessage() reads them: its column n is parameter n + 1 here,
// so time is column 1 there and ?2 here.
constexpr char const* kInsertMessage
    = "INSERT INTO message_records (id, time, role, message, is_error, err_info, uuid, msg_uuid, has_ext_files, "
      "response_is_error, finished) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

void bindMessage(Statement& s, MessageRecord const& record)
{
    bindRowId(s, 1, record.ID);
    s.bind(2, record.Time)
        .bind(3, std::string_view(record.Role))
        .bind(4, std::string_view(record.Message))
        .bindBool(5, record.IsError)
        .bind(6, std::string_view(record.ErrInfo))
        .bind(7, std::string_view(record.Uuid))
        .bind(8, std::string_view(record.MsgUUID))
        .bindBool(9, record.HasExtFiles)
        .bindBool(10, record.ResponseIsError)
        .bindBool(11, record.Finished);
}

} // namespace

// A plain insert: unlike insertRecords() it does not replace a record with the same msg_uuid, and
// it does not ask for the session's row. The record is committed before the index sees it, so a
// failed indexing does not change the answer.
Result<void> Store::SaveMessageRecord(MessageRecord const& record)
{
    TRY_VOID(m_impl->writeOne(kInsertMessage, [&](Statement& s) { bindMessage(s, record); }));
    m_impl->indexNewRows();
    return {};
}

namespace {

// The records, then the reply's extras, on one connection inside the
// caller's transaction.
Result<void> insertRecords(Database& db, std::initializer_list<MessageRecord const*> records,
    std::vector<ReplyExtra> const& extras, MessageRecord const& reply, std::string const& replyParts)
{
    // An empty string means there are no parts to keep and writes no row, which
    // SaveRunningRecord() relies on.
    if (!replyParts.empty()) {
        auto stmt = TRY(db.prepare("INSERT INTO reply_parts (msg_uuid, parts, create_time) VALUES (?1, ?2, ?3)"));
        stmt.bind(1, std::string_view(reply.MsgUUID)).bind(2, std::string_view(replyParts)).bind(3, reply.Time);
        TRY_VOID(stmt.run());
    }
    for (auto const* record : records) {
        // A record stored while its exchange ran (the prompt, the reply so
        // far) is replaced by this one.
        auto gone = TRY(db.prepare("DELETE FROM message_records WHERE msg_uuid = ?1"));
        // The replacement is a new row and not an update, so that with an ID of 0 it gets a fresh,
        // higher id. The index looks for ids above its last one: if the reply so far was row 41
        // and is indexed, its final text comes in as row 42 and is picked up by indexNewRows(). An
        // update of row 41 would go unnoticed.
        gone.bind(1, std::string_view(record->MsgUUID));
        TRY_VOID(gone.run());
        auto stmt = TRY(db.prepare(kInsertMessage));
        bindMessage(stmt, *record);
        TRY_VOID(stmt.run());
    }
    for (auto const& extra : extras) {
        // Model versions arrive among the extras but have a table of their own. The kind is not
        // stored there; GetReplyExtras() puts it back when reading.
        if (extra.Kind == kModelVersionKind) {
            auto stmt = TRY(db.prepare(
                "INSERT INTO reply_model_versions (msg_uuid, model_version, create_time) VALUES (?1, ?2, ?3)"));
            stmt.bind(1, std::string_view(extra.MsgUUID)).bind(2, std::string_view(extra.Data)).bind(3, extra.CreateTime);
            TRY_VOID(stmt.run());
            continue;
        }
        auto stmt
            = TRY(db.prepare("INSERT INTO reply_extras (msg_uuid, kind, data, create_time) VALUES (?1, ?2, ?3, ?4)"));
        stmt.bind(1, std::string_view(extra.MsgUUID))
            .bind(2, std::string_view(extra.Kind))
            .bind(3, std::string_view(extra.Data))
            .bind(4, extra.CreateTime);
        TRY_VOID(stmt.run());
    }
    return {};
}

} // namespace

namespace {

// Inside the caller's transaction: the session row is still there. Another
// process (or this one) may have deleted it while the reply streamed.
Result<void> requireSession(Database& db, std::string const& uuid)
{
    // Asked inside the write transaction, whose write lock is already held, so no other connection
    // can delete the session between this check and the inserts that depend on it.
    auto stmt = TRY(db.prepare("SELECT 1 FROM sessions WHERE uuid = ?1 LIMIT 1"));
    stmt.bind(1, std::string_view(uuid));
    if (!TRY(stmt.step()))
        return fail(Error::make(ErrorKind::NotFound, Store::kSessionGone));
    return {};
}

// Inside the caller's transaction: the session's update time is now.
Result<void> touchSession(Database& db, std::string const& uuid)
{
    // For an unknown session this would change nothing and still succeed, so its callers run
    // requireSession() first.
    auto stmt = TRY(db.prepare("UPDATE sessions SET update_time = ?1 WHERE uuid = ?2"));
    stmt.bind(1, nowSeconds()).bind(2, std::string_view(uuid));
    return stmt.run();
}

} // namespace

Result<void> Store::SaveExchangeRecords(MessageRecord const& prompt, MessageRecord const& reply,
    std::vector<ReplyExtra> const& extras, std::string const& replyParts)
{
    // The rows replaced here leave the search index first; their new rows
    // are indexed after the commit.
    messageRemoved(prompt.MsgUUID);
    messageRemoved(reply.MsgUUID);
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        // Check, inserts and update time share one transaction: when the session is gone, neither
        // record is stored. The prompt is listed before the reply and so gets the lower id when
        // SQLite assigns them, which keeps it in front in GetHistoryMessage() if both have the
        // same time.
        TRY_VOID(requireSession(db, reply.Uuid));
        TRY_VOID(insertRecords(db, { &prompt, &reply }, extras, reply, replyParts));
        return touchSession(db, reply.Uuid);
    }));
    m_impl->indexNewRows();
    return {};
}

Result<void> Store::SaveReplyRecord(
    MessageRecord const& reply, std::vector<ReplyExtra> const& extras, std::string const& replyParts)
{
    messageRemoved(reply.MsgUUID);
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        TRY_VOID(requireSession(db, reply.Uuid));
        // Just the reply is written; the prompt's row stays as it is.
        TRY_VOID(insertRecords(db, { &reply }, extras, reply, replyParts));
        return touchSession(db, reply.Uuid);
    }));
    m_impl->indexNewRows();
    return {};
}

Result<void> Store::SaveRunningRecord(MessageRecord const& record)
{
    messageRemoved(record.MsgUUID);
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        TRY_VOID(requireSession(db, record.Uuid));
        // There are no extras and no parts, so passing the record in the reply's place has no
        // effect. A later SaveExchangeRecords() or SaveReplyRecord() with the same msg_uuid
        // replaces the row. The session's update time is left alone, so the session list does not
        // reorder while a reply is running.
        return insertRecords(db, { &record }, {}, record, {});
    }));
    m_impl->indexNewRows();
    return {};
}

Result<void> Store::SaveExchangeInNewSession(Session const& session, MessageRecord prompt, MessageRecord reply,
    std::vector<ReplyExtra> const& extras, std::string const& replyParts)
{
    // prompt and reply are taken by value for this line: whatever session they named, they are
    // stored under the new one.
    prompt.Uuid = reply.Uuid = session.Uuid;
    messageRemoved(prompt.MsgUUID);
    messageRemoved(reply.MsgUUID);
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        // The session's row is inserted in the same transaction, so requireSession() has nothing
        // to check, and a failure leaves neither an empty session nor records without one.
        // create_time and update_time are the caller's values, not the clock's.
        auto row = TRY(db.prepare("INSERT INTO sessions (id, model, apikey, create_time, update_time, session_name, "
                                  "uuid, instruction) VALUES (?1, ?2, '', ?3, ?4, ?5, ?6, ?7)"));
        bindRowId(row, 1, session.ID);
        row.bind(2, std::string_view(session.Model))
            .bind(3, session.CreateTime)
            .bind(4, session.UpdateTime)
            .bind(5, std::string_view(session.SessionName))
            .bind(6, std::string_view(session.Uuid))
            .bind(7, std::string_view(session.Instruction));
        TRY_VOID(row.run());
        TRY_VOID(insertRecords(db, { &prompt, &reply }, extras, reply, replyParts));
        // Images already saved under the reply's msg_uuid are moved to this session.
        // DeleteSession() finds images by session_uuid, so one left with another value would
        // outlive its session. A reply without images matches no row, which is fine.
        auto images = TRY(db.prepare("UPDATE inline_data SET session_uuid = ?1 WHERE msg_uuid = ?2"));
        images.bind(1, std::string_view(session.Uuid)).bind(2, std::string_view(reply.MsgUUID));
        return images.run();
    }));
    m_impl->indexNewRows();
    return {};
}

// The extras know just their message, so message_records tells which of them belong to the
// session. The result joins rows of two tables with separate numbering, so the same ID can occur
// once from each.
Result<std::vector<ReplyExtra>> Store::GetReplyExtras(std::string const& sessionUuid)
{
    auto const bindSession = [&](Statement& s) { s.bind(1, std::string_view(sessionUuid)); };
    auto extras = TRY(m_impl->readAll<ReplyExtra>(
        "SELECT e.id, e.msg_uuid, e.kind, e.data, e.create_time FROM reply_extras e WHERE e.msg_uuid IN "
        "(SELECT msg_uuid FROM message_records WHERE uuid = ?1) ORDER BY e.id ASC",
        bindSession, +[](Statement const& row) {
            return ReplyExtra { static_cast<uint64_t>(row.columnInt64(0)), row.columnText(1), row.columnText(2),
                row.columnText(3), row.columnInt64(4) };
        }));
    // After them, the answering models, as rows of kind kModelVersionKind.
    auto versions = TRY(m_impl->readAll<ReplyExtra>(
        "SELECT v.id, v.msg_uuid, v.model_version, v.create_time FROM reply_model_versions v WHERE v.msg_uuid IN "
        "(SELECT msg_uuid FROM message_records WHERE uuid = ?1) ORDER BY v.id ASC",
        bindSession, +[](Statement const& row) {
            return ReplyExtra { static_cast<uint64_t>(row.columnInt64(0)), row.columnText(1), kModelVersionKind,
                row.columnText(2), row.columnInt64(3) };
        }));
    extras.insert(extras.end(), std::make_move_iterator(versions.begin()), std::make_move_iterator(versions.end()));
    return extras;
}

// Pairs of message uuid and parts, in the order the parts were stored. A message without a parts
// row has no pair.
Result<std::vector<std::pair<std::string, std::string>>> Store::GetReplyParts(std::string const& sessionUuid)
{
    return m_impl->readAll<std::pair<std::string, std::string>>(
        "SELECT p.msg_uuid, p.parts FROM reply_parts p WHERE p.msg_uuid IN "
        "(SELECT msg_uuid FROM message_records WHERE uuid = ?1) ORDER BY p.id ASC",
        [&](Statement& s) { s.bind(1, std::string_view(sessionUuid)); },
        +[](Statement const& row) { return std::pair<std::string, std::string> { row.columnText(0), row.columnText(1) }; });
}

// The record and the rows that hang on its msg_uuid go in one transaction; ext_files rows are not
// among them, as in DeleteSession(). The index is told after the commit, so a delete that failed
// leaves the message searchable.
Result<void> Store::DeleteMessageRecord(std::string const& msgUuid)
{
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        for (char const* sql :
            { "DELETE FROM message_records WHERE msg_uuid = ?1", "DELETE FROM inline_data WHERE msg_uuid = ?1",
                "DELETE FROM reply_extras WHERE msg_uuid = ?1", "DELETE FROM reply_parts WHERE msg_uuid = ?1",
                "DELETE FROM reply_model_versions WHERE msg_uuid = ?1" }) {
            auto stmt = TRY(db.prepare(sql));
            stmt.bind(1, std::string_view(msgUuid));
            TRY_VOID(stmt.run());
        }
        return {};
    }));
    messageRemoved(msgUuid);
    return {};
}

// Copies a session up to one message into a new one, in a single write transaction. Messages and
// images get fresh uuids, so deleting one of the two sessions leaves the other's rows alone. For
// messages A, B, C and msgUuid B the branch holds A and B with includeMessage, otherwise A alone;
// naming A without includeMessage gives a branch with no messages.
Result<void> Store::BranchSession(
    std::string const& sourceUuid, std::string const& msgUuid, bool includeMessage, std::string const& newUuid)
{
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        auto query = TRY(db.prepare((std::string(kSessionColumns) + " WHERE uuid = ?1 ORDER BY id LIMIT 1").c_str()));
        query.bind(1, std::string_view(sourceUuid));
        if (!TRY(query.step()))
            return fail(recordNotFound());
        auto session = readSession(query);

        std::vector<MessageRecord> records;
        auto messages = TRY(db.prepare(
            "SELECT id, time, role, message, is_error, err_info, uuid, msg_uuid, has_ext_files, response_is_error, "
            "finished FROM message_records WHERE uuid = ?1 ORDER BY time ASC"));
        messages.bind(1, std::string_view(sourceUuid));
        bool found = false;
        while (TRY(messages.step())) {
            auto record = readMessage(messages);
            // The walk goes by time, so what is copied is what comes earlier in the history as
            // shown, whatever the ids are.
            if (record.MsgUUID == msgUuid) {
                found = true;
                if (includeMessage)
                    records.push_back(std::move(record));
                break;
            }
            records.push_back(std::move(record));
        }
        // Checked before the first insert: an unknown msgUuid, or one that belongs to another
        // session, creates nothing.
        if (!found)
            return fail(recordNotFound());

        // `now` fills both create_time and update_time through ?2, so the branch is listed as just
        // updated. Model, name and instruction are the source's.
        auto const now = nowSeconds();
        auto insertSession = TRY(db.prepare("INSERT INTO sessions (model, apikey, create_time, update_time, "
                                            "session_name, uuid, instruction) VALUES (?1, '', ?2, ?2, ?3, ?4, ?5)"));
        insertSession.bind(1, std::string_view(session.Model))
            .bind(2, now)
            .bind(3, std::string_view(session.SessionName))
            .bind(4, std::string_view(newUuid))
            .bind(5, std::string_view(session.Instruction));
        TRY_VOID(insertSession.run());

        for (auto& record : records) {
            // The old uuid is needed to the end of the loop: files, parts, images, extras and
            // model versions are looked up by it. record.Time is kept, so the branch reads in the
            // source's order.
            auto const oldMsg = record.MsgUUID;
            record.ID = 0;
            record.Uuid = newUuid;
            record.MsgUUID = uuid::v1();

            // Just the row is copied, so both messages name the same file on disk. own_attachments
            // holds a path once, not once per message, and needs no new row.
            auto files = TRY(db.prepare(
                "INSERT INTO ext_files (path, msg_uuid, type) SELECT path, ?1, type FROM ext_files WHERE msg_uuid = ?2 "
                "ORDER BY id"));
            files.bind(1, std::string_view(record.MsgUUID)).bind(2, std::string_view(oldMsg));
            TRY_VOID(files.run());

            // Held in memory instead of being copied by SQL, because the image uuids inside have
            // to be exchanged first. hasParts keeps a stored empty text apart from no row at all.
            std::string parts;
            bool hasParts = false;
            auto partsRow = TRY(db.prepare("SELECT parts FROM reply_parts WHERE msg_uuid = ?1 ORDER BY id LIMIT 1"));
            partsRow.bind(1, std::string_view(oldMsg));
            if (TRY(partsRow.step())) {
                parts = partsRow.columnText(0);
                hasParts = true;
            }

            // Each image is copied as stored (no decoding) under a new id,
            // and the reply's links (and the image parts naming it) follow it.
            std::vector<std::pair<int64_t, std::string>> images;
            // Read to the end before the copies are made: SQLite leaves it undefined whether a
            // running SELECT sees rows that are inserted into its table meanwhile.
            auto list = TRY(db.prepare("SELECT id, uuid FROM inline_data WHERE msg_uuid = ?1 ORDER BY id"));
            list.bind(1, std::string_view(oldMsg));
            while (TRY(list.step()))
                images.emplace_back(list.columnInt64(0), list.columnText(1));
            for (auto const& [rowId, oldImage] : images) {
                auto newImage = uuid::v1();
                auto copy = TRY(db.prepare("INSERT INTO inline_data (create_time, uuid, msg_uuid, session_uuid, "
                                           "mime_type, data) SELECT create_time, ?1, ?2, ?3, mime_type, data FROM "
                                           "inline_data WHERE id = ?4"));
                copy.bind(1, std::string_view(newImage))
                    .bind(2, std::string_view(record.MsgUUID))
                    .bind(3, std::string_view(newUuid))
                    .bind(4, rowId);
                TRY_VOID(copy.run());
                std::string const from = "/datainsqlitedb/" + oldImage;
                std::string const to = "/datainsqlitedb/" + newImage;
                // The search goes on behind the replacement, so it does not look through the text
                // it has just put in, and a link that occurs twice is changed in both places.
                for (auto at = record.Message.find(from); at != std::string::npos;
                     at = record.Message.find(from, at + to.size()))
                    record.Message.replace(at, from.size(), to);
                // With the quotes a whole string value has to match, not a uuid that is part of a
                // longer text.
                std::string const named = "\"" + oldImage + "\"";
                std::string const renamed = "\"" + newImage + "\"";
                for (auto at = parts.find(named); at != std::string::npos; at = parts.find(named, at + renamed.size()))
                    parts.replace(at, named.size(), renamed);
            }
            if (hasParts) {
                auto copyParts
                    = TRY(db.prepare("INSERT INTO reply_parts (msg_uuid, parts, create_time) VALUES (?1, ?2, ?3)"));
                copyParts.bind(1, std::string_view(record.MsgUUID)).bind(2, std::string_view(parts)).bind(3, record.Time);
                TRY_VOID(copyParts.run());
            }

            // Inserted in id order, so GetReplyExtras(), which sorts by id, lists the branch's
            // extras in the same order as the source's.
            auto extras = TRY(db.prepare("INSERT INTO reply_extras (msg_uuid, kind, data, create_time) SELECT ?1, "
                                         "kind, data, create_time FROM reply_extras WHERE msg_uuid = ?2 ORDER BY id"));
            extras.bind(1, std::string_view(record.MsgUUID)).bind(2, std::string_view(oldMsg));
            TRY_VOID(extras.run());
            auto versions = TRY(db.prepare("INSERT INTO reply_model_versions (msg_uuid, model_version, create_time) "
                                           "SELECT ?1, model_version, create_time FROM reply_model_versions WHERE "
                                           "msg_uuid = ?2 ORDER BY id"));
            versions.bind(1, std::string_view(record.MsgUUID)).bind(2, std::string_view(oldMsg));
            TRY_VOID(versions.run());

            // Last in the loop, since the image step above rewrites record.Message; inserted
            // earlier, the branch would still link to the source's images.
            auto insert = TRY(db.prepare(kInsertMessage));
            bindMessage(insert, record);
            TRY_VOID(insert.run());
        }
        return {};
    }));
    m_impl->indexNewRows();
    return {};
}

// Oldest first. An unknown session gives an empty vector, not NotFound.
Result<std::vector<MessageRecord>> Store::GetHistoryMessage(std::string const& sessionUuid)
{
    return m_impl->readAll<MessageRecord>(
        "SELECT id, time, role, message, is_error, err_info, uuid, msg_uuid, has_ext_files, response_is_error, "
        "finished FROM message_records WHERE uuid = ?1 ORDER BY time ASC",
        [&](Statement& s) { s.bind(1, std::string_view(sessionUuid)); }, readMessage);
}

Result<void> Store::RecordExtFile(std::string const& path, std::string const& msgUuid, std::string const& fileType)
{
    // ext_files may list a path many times, once per message; own_attachments holds it once, which
    // NOT EXISTS sees to inside the write transaction. MergeConversations() fills ext_files alone,
    // so a path that arrives with a merge does not by itself turn HasOwnAttachmentPath() true.
    return m_impl->write([&](Database& db) -> Result<void> {
        auto row = TRY(db.prepare("INSERT INTO ext_files (path, msg_uuid, type) VALUES (?1, ?2, ?3)"));
        row.bind(1, std::string_view(path)).bind(2, std::string_view(msgUuid)).bind(3, std::string_view(fileType));
        TRY_VOID(row.run());
        auto own = TRY(db.prepare("INSERT INTO own_attachments (path) SELECT ?1 WHERE NOT EXISTS "
                                  "(SELECT 1 FROM own_attachments WHERE path = ?1)"));
        own.bind(1, std::string_view(path));
        return own.run();
    });
}

Result<std::vector<ExtFiles>> Store::GetExtFiles(std::string const& msgUuid)
{
    return m_impl->readAll<ExtFiles>(
        "SELECT id, path, msg_uuid, type FROM ext_files WHERE msg_uuid = ?1 ORDER BY id ASC",
        [&](Statement& s) { s.bind(1, std::string_view(msgUuid)); },
        +[](Statement const& row) {
            return ExtFiles { static_cast<uint64_t>(row.columnInt64(0)), row.columnText(1), row.columnText(2),
                row.columnText(3) };
        });
}

// No row is an ordinary "no" here, so readAll() is used: readFirst() would turn it into a NotFound
// error.
Result<bool> Store::HasOwnAttachmentPath(std::string const& path)
{
    auto rows = TRY(m_impl->readAll<bool>(
        "SELECT 1 FROM own_attachments WHERE path = ?1 LIMIT 1", [&](Statement& s) { s.bind(1, std::string_view(path)); },
        +[](Statement const&) { return true; }));
    return !rows.empty();
}

// Generated images

Result<void> Store::SaveInlineData(std::string const& bytes, std::string const& mimeType,
    std::string const& sessionUuid, std::string const& msgUuid, std::string const& uuid)
{
    // Encoded before the write lock is taken, so other threads do not wait for it. The text is
    // bound without a copy and must live until the statement has run; a local inside the binder
    // would be gone before run(). Three megabytes of image make four of text, hence no second
    // copy.
    auto const data = base64::encode(bytes);
    return m_impl->writeOne("INSERT INTO inline_data (create_time, uuid, msg_uuid, session_uuid, mime_type, data) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        [&](Statement& s) {
            s.bind(1, nowSeconds())
                .bind(2, std::string_view(uuid))
                .bind(3, std::string_view(msgUuid))
                .bind(4, std::string_view(sessionUuid))
                .bind(5, std::string_view(mimeType))
                .bindNoCopy(6, data);
        });
}

Result<InlineBlob> Store::GetInlineData(std::string const& uuid)
{
    // Takes the lock and a connection directly instead of using readFirst(), because the
    // statement, the incremental read and the fallback query all work on the same connection and
    // the same row.
    std::shared_lock lock(m_impl->access);
    auto db = TRY(m_impl->pool.acquire());
    // typeof() reads only the row's header, not the value.
    auto stmt = TRY(db->prepare(
        "SELECT mime_type, id, typeof(data) = 'text' FROM inline_data WHERE uuid = ?1 ORDER BY id LIMIT 1"));
    stmt.bind(1, std::string_view(uuid));
    if (!TRY(stmt.step()))
        return fail(recordNotFound());
    // Images run to megabytes: the text is read and decoded piece by piece,
    // so no copy of the whole Base64 text is made. The statement keeps the
    // read transaction open meanwhile.
    if (stmt.columnBool(2)) {
        // The statement still stands on its row, so the MIME type can be read after the decoding.
        // A nullopt is not an error yet: the query below tries the same row again.
        if (auto bytes = decodeInPieces(db->handle(), stmt.columnInt64(1)))
            return InlineBlob { std::move(*bytes), stmt.columnText(0) };
    }
    // Anything else (NULL, another type, text that does not decode) the
    // plain way, which also gives the error with its offset in the whole text.
    auto whole = TRY(db->prepare("SELECT data FROM inline_data WHERE id = ?1"));
    whole.bind(1, stmt.columnInt64(1));
    std::string bytes;
    // The view points into SQLite's own buffer and is decoded before `whole` is stepped again.
    if (TRY(whole.step()))
        bytes = TRY(base64::decode(whole.columnTextView(0)));
    return InlineBlob { std::move(bytes), stmt.columnText(0) };
}

// Backup and restore

Result<Conversations> Store::ReadAllConversations()
{
    // Each table is read by id. MergeConversations() inserts in the order given, so new ids follow
    // the old order and messages with equal times keep their places.
    Conversations c;
    auto const none = [](Statement&) {};
    c.sessions = TRY(m_impl->readAll<Session>((std::string(kSessionColumns) + " ORDER BY id").c_str(), none, readSession));
    c.messages = TRY(m_impl->readAll<MessageRecord>(
        "SELECT id, time, role, message, is_error, err_info, uuid, msg_uuid, has_ext_files, response_is_error, "
        "finished FROM message_records ORDER BY id",
        none, readMessage));
    c.extFiles = TRY(m_impl->readAll<ExtFiles>(
        "SELECT id, path, msg_uuid, type FROM ext_files ORDER BY id", none, +[](Statement const& row) {
            return ExtFiles { static_cast<uint64_t>(row.columnInt64(0)), row.columnText(1), row.columnText(2),
                row.columnText(3) };
        }));
    // `data` is taken as the stored Base64 text, and MergeConversations() writes it back the same
    // way; neither decodes it.
    c.images = TRY(m_impl->readAll<InlineData>(
        "SELECT id, create_time, uuid, msg_uuid, session_uuid, mime_type, data FROM inline_data ORDER BY id", none,
        +[](Statement const& row) {
            return InlineData { static_cast<uint64_t>(row.columnInt64(0)), row.columnInt64(1), row.columnText(2),
                row.columnText(3), row.columnText(4), row.columnText(5), row.columnText(6) };
        }));
    return c;
}

// Adds what is not there yet and changes no stored row. Rows are matched by uuid and not by id,
// since the ids of two files overlap. Merging the same content twice adds nothing the second time
// and returns zero counts.
Result<MergeCounts> Store::MergeConversations(Conversations const& c)
{
    MergeCounts counts;
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        counts = {};
        // What is stored already, read once (app.db has no index on these).
        auto const keys = [&](char const* sql) -> Result<std::unordered_set<std::string>> {
            std::unordered_set<std::string> set;
            auto stmt = TRY(db.prepare(sql));
            while (TRY(stmt.step()))
                set.insert(stmt.columnText(0));
            return set;
        };
        // Each set also takes in the uuids met below, so a uuid that occurs twice in `c` is added
        // once. With B stored and A, B, A given, just the first A is inserted and counts.sessions
        // is 1.
        auto sessions = TRY(keys("SELECT uuid FROM sessions"));
        auto messages = TRY(keys("SELECT msg_uuid FROM message_records"));
        auto images = TRY(keys("SELECT uuid FROM inline_data"));

        auto insertSession = TRY(db.prepare("INSERT INTO sessions (model, apikey, create_time, update_time, "
                                            "session_name, uuid, instruction) VALUES (?1, '', ?2, ?3, ?4, ?5, ?6)"));
        for (auto const& s : c.sessions) {
            if (!sessions.insert(s.Uuid).second)
                continue;
            insertSession.bind(1, std::string_view(s.Model))
                .bind(2, s.CreateTime)
                .bind(3, s.UpdateTime)
                .bind(4, std::string_view(s.SessionName))
                .bind(5, std::string_view(s.Uuid))
                .bind(6, std::string_view(s.Instruction));
            TRY_VOID(insertSession.run());
            // A statement has to be reset before it can be bound again. The old bindings stay
            // until replaced, so each round must set all six.
            TRY_VOID(insertSession.reset());
            ++counts.sessions;
        }
        auto insertMessage = TRY(db.prepare(kInsertMessage));
        std::unordered_set<std::string> added;
        for (auto const& m : c.messages) {
            if (!messages.insert(m.MsgUUID).second)
                continue;
            auto copy = m;
            // The id in `c` may be taken here by another message, and a low one would lie below
            // the index's last id and not be indexed.
            copy.ID = 0;
            bindMessage(insertMessage, copy);
            TRY_VOID(insertMessage.run());
            TRY_VOID(insertMessage.reset());
            added.insert(m.MsgUUID);
            ++counts.messages;
        }
        auto insertFile = TRY(db.prepare("INSERT INTO ext_files (path, msg_uuid, type) VALUES (?1, ?2, ?3)"));
        for (auto const& f : c.extFiles) {
            // Attachment rows have no uuid to compare, so they follow their message. Those of a
            // message that was stored before are skipped; otherwise a second merge would double
            // them.
            if (!added.contains(f.MsgUUID))
                continue;
            insertFile.bind(1, std::string_view(f.Path))
                .bind(2, std::string_view(f.MsgUUID))
                .bind(3, std::string_view(f.Type));
            TRY_VOID(insertFile.run());
            TRY_VOID(insertFile.reset());
        }
        auto insertImage = TRY(db.prepare("INSERT INTO inline_data (create_time, uuid, msg_uuid, session_uuid, "
                                          "mime_type, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        for (auto const& i : c.images) {
            if (!images.insert(i.UUID).second)
                continue;
            // i.Data belongs to `c`, which outlives the run, as bindNoCopy() requires.
            insertImage.bind(1, i.CreateTime)
                .bind(2, std::string_view(i.UUID))
                .bind(3, std::string_view(i.MsgUUID))
                .bind(4, std::string_view(i.SessionUUID))
                .bind(5, std::string_view(i.MIMEType))
                .bindNoCopy(6, i.Data);
            TRY_VOID(insertImage.run());
            TRY_VOID(insertImage.reset());
        }
        return {};
    }));
    m_impl->indexNewRows();
    // Reached only after the commit, so the counts are of rows that are stored.
    return counts;
}

// Search

Result<std::vector<MessageHit>> Store::SearchMessages(std::string const& query, int limit)
{
    std::vector<MessageHit> out;
    limit = std::min(limit, kMaxSearchResults);
    // A blank query or a limit of 0 or less is an empty answer, not an error.
    if (limit <= 0 || query.find_first_not_of(" \t\r\n") == std::string::npos)
        return out;

    // Candidates, newest record first: from the index, or by scanning.
    std::vector<IndexHit> candidates;
    // A few more than asked, for hits whose record has gone meanwhile.
    int const wanted = limit + 16;
    // The length is in characters, not bytes: two Chinese characters are six bytes but still too
    // short for a trigram. The scan also serves longer queries when there is no index.
    if (m_impl->search && utf8Length(query) >= SearchIndex::kMinIndexedQuery) {
        candidates = TRY(m_impl->search->match(query, wanted));
    } else {
        struct Scanned {
            IndexHit hit;
            std::string text;
        };
        // The scan is bounded by ids, not by matches: with a highest id of 900 and a ?3 of 500 it
        // looks at ids 401 to 900, and older messages are not found. coalesce() covers an empty
        // table, where max() is NULL. SQLite's own lower() folds ASCII letters, as
        // substringSnippet() does.
        auto scanned = TRY(m_impl->readAll<Scanned>(
            "SELECT id, uuid, msg_uuid, role, time, message FROM message_records WHERE id > (SELECT "
            "coalesce(max(id), 0) FROM message_records) - ?3 AND instr(lower(message), lower(?1)) > 0 ORDER BY id "
            "DESC LIMIT ?2",
            [&](Statement& s) {
                s.bind(1, std::string_view(query)).bind(2, int64_t { wanted }).bind(3, kShortQueryScanRows);
            },
            +[](Statement const& row) {
                return Scanned { IndexHit { row.columnInt64(0), row.columnText(1), row.columnText(2),
                                     row.columnText(3), row.columnInt64(4), {} },
                    row.columnText(5) };
            }));
        for (auto& s : scanned) {
            // Cut from the full text, which is not kept after this loop. A row in which
            // substringSnippet() finds no match gives "" and is not a hit.
            s.hit.snippet = substringSnippet(s.text, query, kSnippetContext);
            if (!s.hit.snippet.empty())
                candidates.push_back(std::move(s.hit));
        }
    }

    // Keep the hits whose record and session are still in app.db, with the
    // session's current name.
    std::shared_lock lock(m_impl->access);
    // The candidates were gathered under locks that are released by now, so rows may have gone
    // since. One lock held for the whole loop keeps write() in this process from removing a
    // session between two hits.
    auto db = TRY(m_impl->pool.acquire());
    auto record = TRY(db->prepare("SELECT msg_uuid FROM message_records WHERE id = ?1"));
    auto session = TRY(db->prepare("SELECT session_name FROM sessions WHERE uuid = ?1 ORDER BY id LIMIT 1"));
    // The sessions already asked for, so many hits in one session cost one query. nullopt marks a
    // session that is gone, and its further hits are skipped without asking again.
    std::map<std::string, std::optional<std::string>> names;
    for (auto& hit : candidates) {
        if (static_cast<int>(out.size()) >= limit)
            break;
        TRY_VOID(record.reset());
        record.bind(1, hit.id);
        // The id alone is not enough: a record with the same id but another msg_uuid is not the
        // message that was indexed.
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
        // The name is copied and not moved, as later hits of the same session take it from `names`
        // again.
        out.push_back(MessageHit { std::move(hit.sessionUuid), *name->second, std::move(hit.msgUuid),
            std::move(hit.role), hit.time, std::move(hit.snippet) });
    }
    return out;
}

// Returns without waiting for the index, and does nothing when there is none. A second call starts
// no second thread.
void Store::startSearchIndexing()
{
    if (m_impl->search)
        m_impl->search->catchUpInBackground();
}

// Runs on the caller's thread, but may return before the index is current: when another catch-up
// is running, that one takes the new rows.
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
    auto const p = m_impl->search->progress();
    return SearchProgress { p.indexed, p.total, p.running };
}

// A failure is printed and does not reach the caller, as in indexNewRows(): a hit left behind is
// dropped by SearchMessages(), which asks app.db about each one.
void Store::messageRemoved(std::string const& msgUuid)
{
    if (!m_impl->search)
        return;
    if (auto removed = m_impl->search->removeMessage(msgUuid); !removed)
        fprintf(stderr, "search index: %s\n", removed.error().message.c_str());
}

// Settings

Result<Config> Store::GetConfig()
{
    // Of several settings rows the one that sorts first by uuid counts. No row at all is a
    // NotFound error.
    auto config = TRY(m_impl->readFirst<Config>(
        "SELECT id, last_modified, apikey, end_point, system_instruction, \"default\", provider, uuid, default_model, "
        "temperature, top_p, session_load_model, new_session_use_default, gen_session_name, gen_session_after, "
        "max_output_token, harassment, hate_speech, sexually_explicit, dangerous, civic_integrity "
        "FROM configs ORDER BY uuid LIMIT 1",
        [](Statement&) {}, readConfig));

    // A key still in the column wins over the credential store and is returned without a lookup
    // there. readFirst() has given up its shared lock by now, which the writeOne() below needs.
    if (!config.Apikey.empty()) {
        // A file from before keys moved out of it: move the key now. When the
        // credential store cannot take it, the column stays as it is.
        if (m_impl->credentials->store(config.Uuid, config.Apikey)) {
            // Clearing is retried on the next read if it fails; the key is
            // still right for this call.
            (void)m_impl->writeOne("UPDATE configs SET apikey = '' WHERE uuid = ?1",
                [&](Statement& s) { s.bind(1, std::string_view(config.Uuid)); });
        }
        return config;
    }

    // No stored key gives an empty Apikey, while a credential store that cannot be read fails the
    // whole call, so the two can be told apart.
    auto key = TRY(m_impl->credentials->lookup(config.Uuid));
    config.Apikey = key.value_or(std::string {});
    return config;
}

// Tells "nothing saved yet" from a failure without asking the credential store. EXISTS gives one
// row, 0 or 1, on an empty table too, so the column can be read after a successful step.
Result<bool> Store::HasSavedConfig()
{
    std::shared_lock lock(m_impl->access);
    auto db = TRY(m_impl->pool.acquire());
    auto stmt = TRY(db->prepare("SELECT EXISTS (SELECT 1 FROM configs)"));
    TRY(stmt.step());
    return stmt.columnBool(0);
}

Result<void> Store::SaveOrUpdateConfig(Config const& config)
{
    // The key goes first: if the credential store refuses, the call ends here and the row stays as
    // it was. An empty Apikey removes the stored key, so a Config whose key was merely not filled
    // in must not be saved.
    if (!config.Apikey.empty())
        TRY_VOID(m_impl->credentials->store(config.Uuid, config.Apikey));
    else
        TRY_VOID(m_impl->credentials->remove(config.Uuid));

    return m_impl->write([&](Database& db) -> Result<void> {
        // Counted inside the write transaction, so two writers cannot both
        // decide to insert. A failed count counts as zero.
        int64_t count = 0;
        if (auto counter = db.prepare("SELECT count(*) FROM configs WHERE uuid = ?1")) {
            counter->bind(1, std::string_view(config.Uuid));
            if (auto row = counter->step(); row && *row)
                count = counter->columnInt64(0);
        }
        if (count > 0) {
            // apikey is set to '' here too, which clears a key that the row still holds. The uuid
            // selects the row and is not set, hence the step from ?6 to ?8.
            auto update = TRY(db.prepare(
                "UPDATE configs SET id = ?1, last_modified = ?2, apikey = '', end_point = ?3, system_instruction = ?4, "
                "\"default\" = ?5, provider = ?6, default_model = ?8, temperature = ?9, top_p = ?10, "
                "session_load_model = ?11, new_session_use_default = ?12, gen_session_name = ?13, "
                "gen_session_after = ?14, max_output_token = ?15, harassment = ?16, hate_speech = ?17, "
                "sexually_explicit = ?18, dangerous = ?19, civic_integrity = ?20 WHERE uuid = ?7"));
            bindConfig(update, config);
            return update.run();
        }
        auto insert = TRY(db.prepare(
            "INSERT INTO configs (id, last_modified, apikey, end_point, system_instruction, \"default\", provider, uuid, "
            "default_model, temperature, top_p, session_load_model, new_session_use_default, gen_session_name, "
            "gen_session_after, max_output_token, harassment, hate_speech, sexually_explicit, dangerous, "
            "civic_integrity) VALUES (?1, ?2, '', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
            "?18, ?19, ?20)"));
        bindConfig(insert, config);
        return insert.run();
    });
}

// When nothing has been saved for this uuid the answer is NotFound; what applies then is up to the
// caller.
Result<RequestSettings> Store::GetRequestSettings(std::string const& configUuid)
{
    return m_impl->readFirst<RequestSettings>(
        "SELECT uuid, temperature_default, top_p_default, let_google_store, store_refused, store_refused_endpoint "
        "FROM request_settings WHERE uuid = ?1",
        [&](Statement& s) { s.bind(1, std::string_view(configUuid)); },
        +[](Statement const& row) {
            return RequestSettings { row.columnText(0), row.columnBool(1), row.columnBool(2), row.columnBool(3),
                row.columnBool(4), row.columnText(5) };
        });
}

Result<void> Store::SaveRequestSettings(RequestSettings const& settings)
{
    // REPLACE deletes the old row and writes a new one, so a column left out of this list would
    // lose its value instead of keeping it.
    return m_impl->writeOne("INSERT OR REPLACE INTO request_settings (uuid, temperature_default, top_p_default, "
                            "let_google_store, store_refused, store_refused_endpoint) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        [&](Statement& s) {
            s.bind(1, std::string_view(settings.Uuid))
                .bindBool(2, settings.TemperatureDefault)
                .bindBool(3, settings.TopPDefault)
                .bindBool(4, settings.LetGoogleStore)
                .bindBool(5, settings.StoreRefused)
                .bind(6, std::string_view(settings.StoreRefusedEndpoint));
        });
}

} // namespace kestrel::store
