// Message search over 200,000 stored messages. Builds app.db in a temporary
// folder (100 sessions, interleaved, texts of mixed English, Chinese and
// Japanese with some emoji), indexes it from scratch as a start with a
// deleted search.db does, then times SearchMessages for several kinds of
// query. Prints the indexing throughput and, per kind, the median and the
// 95th percentile, and one "REPORT {json}" line for the bench report.
// Goal: p95 <= 50 ms for every kind.

#include "store/Store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kestrel;
using Clock = std::chrono::steady_clock;

namespace {

// With kMessages this gives 2000 messages per session.
constexpr int kSessions = 100;
constexpr int kMessages = 200000;
// Passes over a kind's queries, so a kind with four queries yields 240 timings and one with two
// yields 120.
constexpr int kRepetitions = 60;

std::filesystem::path makeTempDir()
{
    // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
    // holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-search-bench.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void exec(sqlite3* db, char const* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// A message of 20 to 80 words; one in 500 carries a rare word.
std::string makeText(std::mt19937& random, int i)
{
    // The queries in main draw on these words, so removing one from the list can turn a search
    // that has hits into one without.
    static char const* const words[] = { "the", "model", "answer", "question", "function", "returns", "value",
        "because", "database", "search", "window", "kestrel", "falcon", "river", "mountain", "code", "test",
        "我们", "今天", "公园", "散步", "东京", "天気", "晴れ", "です", "学习", "数据库", "🦅", "🌾", "and", "of",
        "with", "for", "example", "string", "vector", "thread" };
    // Both bounds are inclusive, hence the size minus one.
    std::uniform_int_distribution<size_t> word(0, std::size(words) - 1);
    std::uniform_int_distribution<int> length(20, 80);
    std::string text;
    int const n = length(random);
    for (int w = 0; w < n; ++w) {
        text += words[word(random)];
        text += ' ';
    }
    // The number makes each rare word distinct: 400 of them, from serendipity0 to
    // serendipity199500. The rare-word queries in main must therefore name multiples of 500 below
    // kMessages.
    if (i % 500 == 0)
        text += "serendipity" + std::to_string(i) + " ";
    return text;
}

void buildAppDb(std::filesystem::path const& dir)
{
    // The store creates the tables; the rows go in straight, in one go.
    {
        auto store = store::Store::open(dir, store::makeMemoryCredentialStore());
        if (!store)
            throw std::runtime_error(store.error().message);
    }
    // Clears any index made by opening the store, so the timed indexing in main starts from
    // nothing. A file that does not exist is no error here.
    std::filesystem::remove(dir / "search.db");
    sqlite3* db = nullptr;
    if (sqlite3_open((dir / "app.db").c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("open app.db");
    // Without a surrounding transaction each of the 200,000 inserts would be a commit of its own.
    exec(db, "BEGIN");
    sqlite3_stmt* session = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO sessions (model, apikey, create_time, update_time, session_name, uuid, "
                           "instruction) VALUES ('m', '', 1, 1, ?1, ?2, '')",
        -1, &session, nullptr);
    for (int s = 0; s < kSessions; ++s) {
        auto const name = "session " + std::to_string(s);
        auto const uuid = "session-" + std::to_string(s);
        sqlite3_bind_text(session, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(session, 2, uuid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(session);
        sqlite3_reset(session);
    }
    sqlite3_finalize(session);
    sqlite3_stmt* message = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO message_records (time, role, message, is_error, err_info, uuid, msg_uuid, "
                           "has_ext_files, response_is_error, finished) VALUES (?1, ?2, ?3, 0, '', ?4, ?5, 0, 0, 1)",
        -1, &message, nullptr);
    // The fixed seed repeats the same texts on each run with the same standard library. The
    // distributions in makeText may give other values under another one.
    std::mt19937 random(42);
    for (int i = 0; i < kMessages; ++i) {
        auto const text = makeText(random, i);
        // Neighbouring messages go to different sessions: 0, 100 and 200 belong to session-0, 1
        // and 101 to session-1.
        auto const sessionUuid = "session-" + std::to_string(i % kSessions);
        auto const msgUuid = "msg-" + std::to_string(i);
        sqlite3_bind_int64(message, 1, 1700000000 + i);
        sqlite3_bind_text(message, 2, i % 2 == 0 ? "user" : "model", -1, SQLITE_STATIC);
        sqlite3_bind_text(message, 3, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(message, 4, sessionUuid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(message, 5, msgUuid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(message);
        sqlite3_reset(message);
    }
    // Must come before sqlite3_close, which fails while a statement is still open.
    sqlite3_finalize(message);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// Takes the values by copy because it sorts them. The index is p times (n - 1), rounded to
// nearest, with no interpolation: for 240 values p95 is index 227 and p50 index 120. The list must
// not be empty, or the index would be out of range.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    auto const index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

} // namespace

int main()
{
    auto const dir = makeTempDir();
    std::printf("search bench: building %d messages in %s\n", kMessages, dir.c_str());
    buildAppDb(dir);

    auto opened = store::Store::open(dir, store::makeMemoryCredentialStore());
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
        return 1;
    }
    auto store = *opened;
    // Started after the store is open, so the figure covers the indexing alone.
    auto const start = Clock::now();
    if (auto done = store->catchUpSearchIndex(); !done) {
        std::fprintf(stderr, "indexing: %s\n", done.error().message.c_str());
        return 1;
    }
    double const indexSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    double const perSecond = kMessages / indexSeconds;
    std::printf("indexing: %d messages in %.2f s, %.0f messages/s, search.db %.1f MB\n", kMessages, indexSeconds,
        perSecond, static_cast<double>(std::filesystem::file_size(dir / "search.db")) / 1e6);

    // A group of queries reported together under one name. The name goes into the JSON unescaped,
    // so it must not contain quotes or backslashes.
    struct Kind {
        char const* name;
        std::vector<char const*> queries;
    };
    // The queries with FTS syntax hold an unclosed bracket, a star, a leading minus and a word
    // operator. A query that returns an error ends the whole run, so these must be accepted as
    // search text too.
    std::vector<Kind> const kinds = {
        { "common word", { "the", "model", "answer", "function" } },
        { "rare word", { "serendipity1000", "serendipity99500", "serendipity150000" } },
        { "phrase", { "the model", "code test", "river and" } },
        { "CJK", { "数据库", "天気 晴れ", "我们 今天" } },
        { "emoji", { "🦅 kestrel", "🌾 the" } },
        { "short (scan)", { "th", "公园", "🦅" } },
        { "FTS syntax", { "\"the\" NEAR(model", "code*", "-test", "a AND b" } },
        { "no match", { "zyxwvut", "不存在的词" } },
    };
    std::string report = "{\"messages\":" + std::to_string(kMessages)
        + ",\"indexPerSecond\":" + std::to_string(static_cast<long>(perSecond)) + ",\"queries\":{";
    // Stays false once one kind misses the goal, but the remaining kinds are still measured and
    // reported.
    bool allWithinGoal = true;
    for (size_t k = 0; k < kinds.size(); ++k) {
        auto const& kind = kinds[k];
        // Timings of all the kind's queries go into one list. One slow query out of four makes up
        // a quarter of the samples and so shows in the p95.
        std::vector<double> ms;
        size_t hits = 0;
        // The repetitions are the outer loop, so the queries of a kind take turns instead of each
        // running 60 times in a row.
        for (int r = 0; r < kRepetitions; ++r) {
            for (auto const* query : kind.queries) {
                auto const t0 = Clock::now();
                auto found = store->SearchMessages(query, 50);
                // The time is taken before the result is checked, so the error test and the hit
                // count are not part of it.
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (!found) {
                    std::fprintf(stderr, "%s: %s\n", query, found.error().message.c_str());
                    return 1;
                }
                // The largest result of any single query, not a sum.
                hits = std::max(hits, found->size());
            }
        }
        double const p50 = percentile(ms, 0.5);
        double const p95 = percentile(ms, 0.95);
        allWithinGoal = allWithinGoal && p95 <= 50.0;
        std::printf("search %-14s p50 %7.2f ms  p95 %7.2f ms  (%zu queries, up to %zu hits)%s\n", kind.name, p50,
            p95, ms.size(), hits, p95 <= 50.0 ? "" : "  over the 50 ms goal");
        char entry[160];
        // The comma goes before every entry but the first. snprintf cuts a longer entry off at the
        // buffer's end, so a much longer kind name would need a larger buffer.
        std::snprintf(entry, sizeof entry, "%s\"%s\":{\"p50Ms\":%.3f,\"p95Ms\":%.3f}", k ? "," : "", kind.name, p50,
            p95);
        report += entry;
    }
    // Closes the queries object and the report around it.
    report += "}}";
    std::printf("REPORT %s\n", report.c_str());
    store.reset();
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed leaves
    // the exit status alone.
    std::filesystem::remove_all(dir, ignored);
    // Exit status 2 means the run completed but a kind was over the goal; 1 is returned above when
    // opening, indexing or a search fails.
    return allWithinGoal ? 0 : 2;
}
