// Store benchmarks, each beside a "raw" twin that runs the same query straight
// on the SQLite C API with a statement prepared once (the floor the store's
// pooled connections and per-call statements are measured against). The data
// files are built once per run in a temporary folder: 10,000 sessions in one,
// 200,000 messages (100 sessions of 2,000, interleaved) in another. The files
// are made by the store, so message_records carries its one index (a
// session's messages by time) and the raw twins use it too; "RawIndexed" runs
// the raw query on a copy with one more index (for the sessions, by update
// time, which the store does not have), only to show what it would buy.
// Goals: QueryAllSessions <= 20 ms, GetHistoryMessage <= 50 ms.

#include "core/Base64.h"
#include "store/Store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

using namespace kestrel;
using namespace kestrel::store;

namespace {

// The three counts are also the result sizes the read benchmarks expect. The labels in
// RatioReporter::summary() spell them out as text (10,000 and 2,000 of 200,000), so a change here
// needs one there too.
constexpr int kSessions = 10000;
constexpr int kMessageSessions = 100;
constexpr int kMessagesPerSession = 2000;

// mkdtemp() overwrites the six X's in place and creates the folder, so the pattern has to sit in a
// writable string, which then holds the real path.
std::filesystem::path makeTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-bench.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// One SQLite connection with its cache of prepared statements. It owns both and releases them in
// the destructor, so each user keeps a Raw in a local scope and takes statements from it without
// finalizing them.
struct Raw {
    explicit Raw(std::filesystem::path const& file)
    {
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        // A store has the same database file open in most uses, so a lock held by another
        // connection is waited for, up to 5 seconds, before a call fails as busy.
        sqlite3_busy_timeout(db, 5000);
    }
    ~Raw()
    {
        // Statements go before the connection: sqlite3_close_v2() keeps a connection alive in the
        // background while statements on it are unfinalized.
        for (auto& [_, stmt] : statements)
            sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
    }
    // Compiles the text anew on each call, unlike prepare(), so BEGIN and COMMIT carry a small
    // compile cost in the raw write figures.
    void exec(char const* sql)
    {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    // Hands out the cached statement for this exact SQL text, ready for binding. The pointer stays
    // valid as long as the Raw, but asking for the same text again rewinds it, so one text cannot
    // be stepped in two places at once.
    sqlite3_stmt* prepare(char const* sql)
    {
        // The first use of a text inserts a null entry, which sqlite3_prepare_v2() fills through
        // the reference; later uses find it set and skip compiling.
        auto& stmt = statements[sql];
        if (!stmt && sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(stmt);
        // sqlite3_reset() keeps old parameter values, so they are cleared separately; callers must
        // bind again after every prepare().
        sqlite3_clear_bindings(stmt);
        return stmt;
    }
    // Copies the column, since SQLite's pointer dies with the next step or reset. A NULL column
    // gives an empty string, and the byte count, asked for after the text, keeps any embedded zero
    // bytes.
    static std::string text(sqlite3_stmt* stmt, int column)
    {
        auto const* t = reinterpret_cast<char const*>(sqlite3_column_text(stmt, column));
        return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
    }
    sqlite3* db { nullptr };
    std::map<std::string, sqlite3_stmt*> statements;
};

// Builds a UUID-shaped key from a number, so set-up and queries agree on keys without storing
// them: 50 is hex 32 and gives 00000032-0000-4000-8000-000000000032. That is 36 characters and the
// closing zero, within the 40-byte buffer.
std::string sessionUuid(int i)
{
    char buffer[40];
    snprintf(buffer, sizeof buffer, "%08x-0000-4000-8000-%012x", i, i);
    return buffer;
}

// Fills the text with x and puts a random letter at every seventh place, which varies the rows
// cheaply: 300 characters take 43 letters, at 0, 7 and so on to 294. No zero byte occurs, so it
// can be bound with length -1.
std::string messageText(std::mt19937& random, bool model)
{
    // Prompts are short, replies longer Markdown.
    std::uniform_int_distribution<int> length(model ? 300 : 40, model ? 1500 : 200);
    std::string text(static_cast<size_t>(length(random)), 'x');
    for (size_t i = 0; i < text.size(); i += 7)
        text[i] = static_cast<char>('a' + random() % 26);
    return text;
}

// Members are initialized in the order they are declared, so root must stay first: the other paths
// are built from it.
struct Files {
    std::filesystem::path root = makeTempDir();
    std::filesystem::path sessionsDir = root / "sessions";
    std::filesystem::path messagesDir = root / "messages";
    std::filesystem::path writesDir = root / "writes";
    // Copies with the one index each query would use; measured only to show
    // what such an index would buy (the messages' copy has the store's own
    // already, and gets the same one again under another name).
    std::filesystem::path indexedSessions = root / "indexed-sessions.db";
    std::filesystem::path indexedMessages = root / "indexed-messages.db";
    std::shared_ptr<Store> sessions;
    std::shared_ptr<Store> messages;
    std::shared_ptr<Store> writes;

    Files()
    {
        auto keys = makeMemoryCredentialStore();
        // The stores open before any raw insert because opening them creates the tables those
        // inserts fill.
        sessions = Store::open(sessionsDir, keys).value();
        messages = Store::open(messagesDir, keys).value();
        writes = Store::open(writesDir, keys).value();
        // A fixed seed gives the same rows on every run with the same standard library, which
        // keeps results comparable.
        std::mt19937 random(42);
        {
            Raw raw(sessionsDir / "app.db");
            // One transaction covers all the inserts; without it each row would be committed on
            // its own and set-up would take far longer.
            raw.exec("BEGIN");
            for (int i = 0; i < kSessions; ++i) {
                auto* stmt = raw.prepare("INSERT INTO sessions (model, apikey, create_time, update_time, "
                                         "session_name, uuid, instruction) VALUES (?, '', ?, ?, ?, ?, ?)");
                auto const uuid = sessionUuid(i);
                auto const name = "Session about topic " + std::to_string(i);
                sqlite3_bind_text(stmt, 1, "gemini-2.0-flash", -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(stmt, 2, 1700000000 + i);
                // Creation times rise with i, but update times are scattered over 5,000,000
                // seconds (about 58 days), so the rows are not stored in the order the query asks
                // for and sorting has real work to do.
                sqlite3_bind_int64(stmt, 3, 1700000000 + static_cast<int64_t>(random() % 5000000));
                sqlite3_bind_text(stmt, 4, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(stmt, 5, uuid.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(stmt, 6, "You are a helpful assistant.", -1, SQLITE_TRANSIENT);
                sqlite3_step(stmt);
            }
            raw.exec("COMMIT");
        }
        {
            Raw raw(messagesDir / "app.db");
            raw.exec("BEGIN");
            // With messages in the outer loop, one session's rows lie 100 inserts apart: session
            // 50 gets the 51st, 151st, 251st and so on. Reading its history therefore has to
            // gather rows from across the table.
            for (int m = 0; m < kMessagesPerSession; ++m) {
                for (int s = 0; s < kMessageSessions; ++s) {
                    auto* stmt = raw.prepare("INSERT INTO message_records (time, role, message, is_error, err_info, "
                                             "uuid, msg_uuid, has_ext_files, response_is_error, finished) "
                                             "VALUES (?, ?, ?, 0, '', ?, ?, 0, 0, ?)");
                    // Even messages are prompts and odd ones replies, 1,000 of each per session;
                    // the replies alone are marked finished.
                    bool const model = m % 2 == 1;
                    auto const text = messageText(random, model);
                    auto const uuid = sessionUuid(s);
                    // Gives each message a number of its own across all sessions: message 3 of
                    // session 1 is 2,003, and the last is 99 * 2,000 + 1,999 = 199,999.
                    auto const msg = sessionUuid(s * kMessagesPerSession + m);
                    // Times within a session are one second apart and never tie, so ordering by
                    // time has one answer.
                    sqlite3_bind_int64(stmt, 1, 1700000000 + m);
                    // SQLITE_STATIC is enough for a literal, which outlives the statement; the
                    // strings built in this loop are bound as SQLITE_TRANSIENT so that SQLite
                    // takes its own copy.
                    sqlite3_bind_text(stmt, 2, model ? "model" : "user", -1, SQLITE_STATIC);
                    sqlite3_bind_text(stmt, 3, text.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(stmt, 4, uuid.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(stmt, 5, msg.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int(stmt, 6, model ? 1 : 0);
                    sqlite3_step(stmt);
                }
            }
            raw.exec("COMMIT");
        }
        // The copies are taken once the rows are committed and before the extra indexes exist, so
        // the originals stay as the store made them.
        std::filesystem::copy_file(sessionsDir / "app.db", indexedSessions);
        std::filesystem::copy_file(messagesDir / "app.db", indexedMessages);
        // The temporary Raw closes its connection at the end of the statement, before a benchmark
        // opens the copy.
        Raw(indexedSessions).exec("CREATE INDEX idx_sessions_update_time ON sessions (update_time)");
        Raw(indexedMessages).exec("CREATE INDEX idx_message_records_uuid_time ON message_records (uuid, time)");
    }

    ~Files()
    {
        // The stores are let go before their folder is deleted. The error code overload keeps a
        // failed removal from throwing out of a destructor.
        sessions.reset();
        messages.reset();
        writes.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

// Builds everything on the first call, which main() makes before any timing, and removes the
// folder when the program exits normally.
Files& files()
{
    static Files instance;
    return instance;
}

// A session from the middle of the 100, number 50. The string lives as long as the program, so it
// can be bound without a copy.
std::string const kHistorySession = sessionUuid(kMessageSessions / 2);

// ---------------------------------------------------------------- queries

void Store_QueryAllSessions(benchmark::State& state)
{
    auto& store = *files().sessions;
    for (auto _ : state) {
        auto result = store.QueryAllSessions();
        // A failed or short read would look fast, so the row count is checked in each iteration.
        if (!result || result->size() != kSessions)
            state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(Store_QueryAllSessions)->Unit(benchmark::kMillisecond);

// The same query serves the plain and the indexed file. The connection opens outside the timed
// loop, and the statement is compiled in the first iteration only; copying the rows into Session
// objects is timed.
void rawQueryAllSessions(benchmark::State& state, std::filesystem::path const& file)
{
    Raw raw(file);
    for (auto _ : state) {
        auto* stmt = raw.prepare("SELECT id, model, apikey, create_time, update_time, session_name, uuid, "
                                 "instruction FROM sessions ORDER BY update_time DESC");
        std::vector<Session> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // Values are placed by position, so the SELECT's columns must keep the order of
            // Session's fields.
            rows.push_back({ static_cast<uint64_t>(sqlite3_column_int64(stmt, 0)), Raw::text(stmt, 1),
                Raw::text(stmt, 2), sqlite3_column_int64(stmt, 3), sqlite3_column_int64(stmt, 4), Raw::text(stmt, 5),
                Raw::text(stmt, 6), Raw::text(stmt, 7) });
        }
        if (rows.size() != kSessions)
            state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(rows);
    }
}
void Raw_QueryAllSessions(benchmark::State& state) { rawQueryAllSessions(state, files().sessionsDir / "app.db"); }
BENCHMARK(Raw_QueryAllSessions)->Unit(benchmark::kMillisecond);
void RawIndexed_QueryAllSessions(benchmark::State& state) { rawQueryAllSessions(state, files().indexedSessions); }
BENCHMARK(RawIndexed_QueryAllSessions)->Unit(benchmark::kMillisecond);

void Store_GetHistoryMessage(benchmark::State& state)
{
    auto& store = *files().messages;
    for (auto _ : state) {
        auto result = store.GetHistoryMessage(kHistorySession);
        if (!result || result->size() != kMessagesPerSession)
            state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(Store_GetHistoryMessage)->Unit(benchmark::kMillisecond);

// The index on uuid and time lets SQLite find one session's rows and read them already in time
// order, without a separate sort.
void rawGetHistoryMessage(benchmark::State& state, std::filesystem::path const& file)
{
    Raw raw(file);
    for (auto _ : state) {
        auto* stmt = raw.prepare("SELECT id, time, role, message, is_error, err_info, uuid, msg_uuid, has_ext_files, "
                                 "response_is_error, finished FROM message_records WHERE uuid = ?1 ORDER BY time ASC");
        // Bound inside the loop because prepare() clears the bindings each time.
        sqlite3_bind_text(stmt, 1, kHistorySession.c_str(), -1, SQLITE_STATIC);
        std::vector<MessageRecord> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // The order of the columns must match MessageRecord's fields here too; integer flags
            // become bool by comparison with 0.
            rows.push_back({ static_cast<uint64_t>(sqlite3_column_int64(stmt, 0)), sqlite3_column_int64(stmt, 1),
                Raw::text(stmt, 2), Raw::text(stmt, 3), sqlite3_column_int64(stmt, 4) != 0, Raw::text(stmt, 5),
                Raw::text(stmt, 6), Raw::text(stmt, 7), sqlite3_column_int64(stmt, 8) != 0,
                sqlite3_column_int64(stmt, 9) != 0, sqlite3_column_int64(stmt, 10) != 0 });
        }
        if (rows.size() != kMessagesPerSession)
            state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(rows);
    }
}
void Raw_GetHistoryMessage(benchmark::State& state) { rawGetHistoryMessage(state, files().messagesDir / "app.db"); }
BENCHMARK(Raw_GetHistoryMessage)->Unit(benchmark::kMillisecond);
void RawIndexed_GetHistoryMessage(benchmark::State& state) { rawGetHistoryMessage(state, files().indexedMessages); }
BENCHMARK(RawIndexed_GetHistoryMessage)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- writes

MessageRecord sampleMessage(int64_t i)
{
    // Every sample belongs to session 1 and has a 600-character text; only the time and the
    // message's id change with i.
    MessageRecord m;
    m.Time = 1700000000 + i;
    m.Role = "model";
    m.Message = std::string(600, 'r');
    m.Uuid = sessionUuid(1);
    m.MsgUUID = sessionUuid(static_cast<int>(i));
    m.Finished = true;
    return m;
}

void Store_SaveMessageRecord(benchmark::State& state)
{
    auto& store = *files().writes;
    int64_t i = 0;
    for (auto _ : state) {
        if (!store.SaveMessageRecord(sampleMessage(i++)))
            state.SkipWithError("insert failed");
    }
    // Makes the library print records per second beside the time per record.
    state.SetItemsProcessed(state.iterations());
}
// A commit spends much of its time waiting for the disk, which CPU time leaves out, so wall time
// decides the iteration count and the rate.
BENCHMARK(Store_SaveMessageRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

void Raw_SaveMessageRecord(benchmark::State& state)
{
    Raw raw(files().writesDir / "app.db");
    int64_t i = 0;
    for (auto _ : state) {
        auto const m = sampleMessage(i++);
        // Takes the write lock at once, so any wait for another connection happens here and not
        // halfway through. Each record gets its own transaction, so the cost of a commit is part
        // of every iteration.
        raw.exec("BEGIN IMMEDIATE");
        auto* stmt = raw.prepare("INSERT INTO message_records (id, time, role, message, is_error, err_info, uuid, "
                                 "msg_uuid, has_ext_files, response_is_error, finished) "
                                 "VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        sqlite3_bind_int64(stmt, 1, m.Time);
        sqlite3_bind_text(stmt, 2, m.Role.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, m.Message.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 4, m.IsError);
        sqlite3_bind_text(stmt, 5, m.ErrInfo.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 6, m.Uuid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 7, m.MsgUUID.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 8, m.HasExtFiles);
        sqlite3_bind_int(stmt, 9, m.ResponseIsError);
        sqlite3_bind_int(stmt, 10, m.Finished);
        // An insert stepped to SQLITE_DONE is finished, so COMMIT can follow without a reset.
        if (sqlite3_step(stmt) != SQLITE_DONE)
            state.SkipWithError(sqlite3_errmsg(raw.db));
        raw.exec("COMMIT");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Raw_SaveMessageRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

// 4,194,304 random bytes, made once from a fixed seed and shared by both twins; each byte is the
// low 8 bits of one draw.
std::string const& image4MB()
{
    static std::string const bytes = [] {
        std::mt19937 random(7);
        std::string b(4 * 1024 * 1024, '\0');
        for (auto& c : b)
            c = static_cast<char>(random());
        return b;
    }();
    return bytes;
}

// The count covers the whole process since it started, so callers take it twice and subtract.
long minorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Page faults per iteration: fresh memory the allocator had to map in.
void countFaults(benchmark::State& state, long before)
{
    // The library divides by the iterations: 10,240 faults over 10 iterations show as 1,024, which
    // is what one freshly mapped 4 MiB buffer costs with 4 KiB pages.
    state.counters["faults_per_op"] = benchmark::Counter(static_cast<double>(minorFaults() - before),
        benchmark::Counter::kAvgIterations);
}

void Store_InlineData4MB(benchmark::State& state)
{
    long const faults = minorFaults();
    auto& store = *files().writes;
    auto const& bytes = image4MB();
    int i = 0;
    for (auto _ : state) {
        // A new key per iteration, so the read that follows fetches the row just written.
        auto const uuid = "img-" + std::to_string(i++);
        if (!store.SaveInlineData(bytes, "image/png", "s", "m", uuid))
            state.SkipWithError("insert failed");
        auto blob = store.GetInlineData(uuid);
        if (!blob || blob->bytes.size() != bytes.size())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(blob);
    }
    // Counts the image once per iteration, though it is both written and read back, and by its
    // size before any encoding.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    countFaults(state, faults);
}
BENCHMARK(Store_InlineData4MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void Raw_InlineData4MB(benchmark::State& state)
{
    long const faults = minorFaults();
    Raw raw(files().writesDir / "app.db");
    auto const& bytes = image4MB();
    int i = 0;
    for (auto _ : state) {
        auto const uuid = "raw-img-" + std::to_string(i++);
        // The raw twin stores base64 text, about 5.6 million characters for this image, so
        // encoding and decoding are part of its time.
        auto const data = base64::encode(bytes);
        raw.exec("BEGIN IMMEDIATE");
        auto* insert = raw.prepare("INSERT INTO inline_data (create_time, uuid, msg_uuid, session_uuid, mime_type, "
                                   "data) VALUES (0, ?1, 'm', 's', 'image/png', ?2)");
        sqlite3_bind_text(insert, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
        // SQLITE_STATIC spares a second copy of the large text. It holds because data outlives the
        // step, and prepare() drops the old pointer before the statement is used again.
        sqlite3_bind_text(insert, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE)
            state.SkipWithError(sqlite3_errmsg(raw.db));
        raw.exec("COMMIT");
        // Should a uuid occur more than once, the row with the lowest id is read.
        auto* select = raw.prepare("SELECT mime_type, data FROM inline_data WHERE uuid = ?1 ORDER BY id LIMIT 1");
        sqlite3_bind_text(select, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(select) != SQLITE_ROW)
            state.SkipWithError("read failed");
        auto decoded = base64::decode(Raw::text(select, 1));
        // The query stopped at its first row, not at SQLITE_DONE, so its read stays open until
        // this reset; the next iteration starts with a write.
        sqlite3_reset(select);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    countFaults(state, faults);
}
BENCHMARK(Raw_InlineData4MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Evens out the start for whichever benchmark runs first. glibc's malloc
// serves blocks above its mmap threshold (128 KiB at start) with fresh
// mappings, page-faulted in on every use, and raises the threshold only as
// such blocks are freed: one save and get of each kind run before any timing.
// And the data files written at set-up (hundreds of MB) would still be on
// their way to the disk, making the first commits' syncs wait: sync() first.
void warmUpLargeBuffers()
{
    ::sync();
    auto& store = *files().writes;
    auto const& bytes = image4MB();
    (void)store.SaveInlineData(bytes, "image/png", "s", "m", "warm-up");
    (void)store.GetInlineData("warm-up");
    // Reads back the row the store has just saved under the same key, so this must follow the two
    // store calls.
    Raw raw(files().writesDir / "app.db");
    auto const data = base64::encode(bytes);
    auto* select = raw.prepare("SELECT data FROM inline_data WHERE uuid = 'warm-up' ORDER BY id LIMIT 1");
    if (sqlite3_step(select) == SQLITE_ROW)
        benchmark::DoNotOptimize(base64::decode(Raw::text(select, 0)));
    sqlite3_reset(select);
}

// Prints the usual table, then store/raw ratios and the goals.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Called by the library as benchmarks finish. Failed runs and aggregates are not recorded, and
    // with repetitions the last one stands.
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (auto const& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // The adjusted time is per iteration in the run's own unit: 2,500 microseconds
                // become 0.0025 seconds, then 2.5 ms. The key is the bare function name, without
                // the suffix UseRealTime() adds to the printed one.
                m_ms[run.run_name.function_name] = run.GetAdjustedRealTime() * multiplier(run.time_unit) * 1e3;
                m_cpuMs[run.run_name.function_name] = run.GetAdjustedCPUTime() * multiplier(run.time_unit) * 1e3;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void summary() const
    {
        std::printf("\n%-20s %10s %10s %7s %12s %12s %7s %14s\n", "operation", "store ms", "raw ms", "ratio",
            "store cpu ms", "raw cpu ms", "ratio", "indexed raw ms");
        // These names are joined to the prefixes to look up results, so they must match the
        // benchmark functions; a renamed one would drop out of the table.
        for (auto const* op : { "QueryAllSessions", "GetHistoryMessage", "SaveMessageRecord", "InlineData4MB" }) {
            auto const store = find(std::string("Store_") + op);
            auto const raw = find(std::string("Raw_") + op);
            auto const storeCpu = find(std::string("Store_") + op, m_cpuMs);
            auto const rawCpu = find(std::string("Raw_") + op, m_cpuMs);
            auto const indexed = find(std::string("RawIndexed_") + op);
            char indexedText[32] = "-";
            // The writes have no indexed twin, so find() gives -1 and the dash stays.
            if (indexed > 0)
                std::snprintf(indexedText, sizeof indexedText, "%.3f", indexed);
            // A row needs both twins, so a filtered run prints fewer. A store time of 12 ms
            // against 8 ms raw shows as 1.50.
            if (store > 0 && raw > 0)
                std::printf("%-20s %10.3f %10.3f %7.2f %12.3f %12.3f %7.2f %14s\n", op, store, raw, store / raw,
                    storeCpu, rawCpu, storeCpu / rawCpu, indexedText);
        }
        // At 0.5 ms per record this prints 2,000 records/s.
        if (auto const ms = find("Store_SaveMessageRecord"); ms > 0)
            std::printf("\nSaveMessageRecord: %.0f records/s (each its own durable transaction)\n", 1e3 / ms);
        std::printf("(goals judged on wall time; on a busy machine the CPU column is the steadier figure)\n");
        report("QueryAllSessions over 10,000 sessions", find("Store_QueryAllSessions"), 20);
        report("GetHistoryMessage, 2,000 of 200,000 messages", find("Store_GetHistoryMessage"), 50);
    }

private:
    // Seconds per unit; the default covers kSecond.
    static double multiplier(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kNanosecond:
            return 1e-9;
        case benchmark::kMicrosecond:
            return 1e-6;
        case benchmark::kMillisecond:
            return 1e-3;
        default:
            return 1;
        }
    }
    double find(std::string const& name) const { return find(name, m_ms); }
    // Gives -1 for a benchmark that did not run or failed, which no measured time can be.
    static double find(std::string const& name, std::map<std::string, double> const& in)
    {
        auto const it = in.find(name);
        return it == in.end() ? -1 : it->second;
    }
    static void report(char const* what, double ms, double goal)
    {
        if (ms < 0)
            return;
        // The goal is compared before rounding: 20.004 ms prints as 20.00 but counts as not met.
        std::printf("%-46s %8.2f ms (goal <= %.0f ms: %s)\n", what, ms, goal, ms <= goal ? "met" : "NOT met");
    }
    std::map<std::string, double> m_ms;
    std::map<std::string, double> m_cpuMs;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize() has removed the flags it knows, so whatever is left is a mistake, caught before
    // the slow set-up.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    files(); // build the data files before any timing
    warmUpLargeBuffers();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.summary();
    benchmark::Shutdown();
    // A missed goal is only printed; the exit code stays 0.
    return 0;
}
