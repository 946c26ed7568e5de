// Writes the store of the long-life and large-session figures (P10, P6 at ten
// times): app.db with `--sessions` sessions of `--messages` messages each, one
// session of `--big` messages, and one session without messages, then brings
// search.db up to date so that the app starts with nothing to index.
// Prompts and replies alternate; every reply holds a paragraph, inline
// formulas, a fenced code block and a display formula, like the conversation
// of the page benchmark's P6.
//
//   long_store --data-dir=DIR [--sessions=20] [--messages=1000] [--big=10000]
//
// Prints one "REPORT {json}" line: per session its UUID, name, message count
// and the MsgUUIDs of its first and last message.

#include "store/Store.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace kestrel;

namespace {

// Small deterministic generator (splitmix64), so every run stores the same texts.
class Random {
public:
    // Two generators given the same seed return the same sequence, since the seed is the whole
    // state.
    explicit Random(uint64_t seed)
        : m_state(seed)
    {
    }
    uint64_t next()
    {
        // The state advances by an odd constant, so it takes all 2^64 values before one repeats.
        // Unsigned overflow here is defined and wanted. The lines after it only mix a copy; the
        // state itself stays a plain counter.
        uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // n must not be zero. The remainder favours small values slightly, which does not matter for
    // the small n used here.
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }

private:
    uint64_t m_state;
};

// Each word must start with a lowercase ASCII letter, because sentence() capitalises by arithmetic
// on the first char.
constexpr std::string_view kWords[] = { "the", "a", "of", "to", "and", "in", "is", "it", "for", "on", "that", "with",
    "streaming", "render", "reply", "model", "token", "engine", "window", "page", "cache", "memory", "latency",
    "thread", "queue", "event", "handler", "message", "session", "store", "record", "index", "buffer", "parser",
    "network", "request", "response", "value", "string", "list", "table", "block", "formula", "vector", "matrix",
    "function", "integral", "series", "gradient", "kernel", "sample", "batch", "loss", "weight" };

// Each entry is a fence's language tag and its body. The bodies have no final newline, as reply()
// adds one before the closing fence.
constexpr std::string_view kCode[][2] = {
    { "cpp", "#include <vector>\n#include <numeric>\n\nint sum(const std::vector<int>& v) {\n    return std::accumulate(v.begin(), v.end(), 0);\n}" },
    { "python", "import math\n\ndef norm(xs):\n    \"\"\"Euclidean norm of a list.\"\"\"\n    return math.sqrt(sum(x * x for x in xs))\n\nprint(norm([3, 4]))  # 5.0" },
    { "typescript", "export function join(pieces: { text: string }[]): string {\n  return pieces.map((p) => p.text).join(\"\");\n}" },
    { "rust", "fn count(words: &[&str]) -> usize {\n    words.iter().filter(|w| !w.is_empty()).count()\n}" },
    { "sql", "SELECT uuid, COUNT(*) AS n\nFROM message_records\nGROUP BY uuid\nORDER BY n DESC;" },
};

constexpr std::string_view kInlineMath[] = { "$E = mc^2$", "$\\alpha + \\beta = \\gamma$",
    "$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$", "$\\sqrt{x^2 + y^2}$", "$\\int_0^1 x^2\\,dx = \\frac{1}{3}$" };
constexpr std::string_view kDisplayMath[] = { "$$\n\\int_{-\\infty}^{\\infty} e^{-x^2}\\,dx = \\sqrt{\\pi}\n$$",
    "$$\n\\mathcal{L}(\\theta) = -\\sum_{i=1}^{N} y_i \\log \\hat{y}_i\n$$" };

// Takes two draws per word, one for the word and one for its style, so adding or removing a draw
// changes every later text of the run.
std::string sentence(Random& random, size_t words)
{
    std::string out;
    for (size_t i = 0; i < words; ++i) {
        std::string word(kWords[random.below(std::size(kWords))]);
        // Done before the styling below, while index 0 is still the letter and not an asterisk or
        // a backtick.
        if (i == 0)
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
        // Of the 100 values, 0 to 3 give bold and 4 to 6 inline code, so about 4 and 3 words in a
        // hundred.
        auto const style = random.below(100);
        if (style < 4)
            word = "**" + word + "**";
        else if (style < 7)
            word = "`" + word + "`";
        out += (i ? " " : "") + word;
    }
    return out + ".";
}

// The prose comes from the generator, but code and formulas are picked by i, the message's index
// in its session.
std::string reply(Random& random, size_t i)
{
    std::string paragraph;
    // n is drawn once, in the initialiser, giving 3 to 5 sentences. Drawn in the condition, the
    // limit would change on each pass.
    for (size_t s = 0, n = 3 + random.below(3); s < n; ++s)
        paragraph += (s ? " " : "") + sentence(random, 8 + random.below(10));
    auto const& code = kCode[i % std::size(kCode)];
    // The offset of 2 among five formulas makes the two inline ones differ: i = 1 takes the Python
    // block with formulas 1 and 3.
    return paragraph + "\n\nWhere " + std::string(kInlineMath[i % std::size(kInlineMath)]) + " and "
        + std::string(kInlineMath[(i + 2) % std::size(kInlineMath)]) + ":\n\n```" + std::string(code[0]) + "\n"
        + std::string(code[1]) + "\n```\n\n" + std::string(kDisplayMath[i % std::size(kDisplayMath)]) + "\n\n"
        + sentence(random, 10);
}

// Builds a UUID from its numbers, so that ids are the same on every run: uuid(1, 0, 3) is
// 00000001-0000-1000-8000-000000000003. Sessions pass version 4 and messages version 1, which
// keeps a session's id apart from that of its message 0. The 36-character shape needs a one-digit
// version and a session below 65536.
std::string uuid(unsigned version, unsigned session, unsigned index)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-%u000-8000-%04x%08x", session + 1, version, session, index);
    return text;
}

void exec(sqlite3* db, char const* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// One session to write and, later, to report. first and last are filled in while its messages are
// inserted and stay empty for a session without any.
struct Planned {
    std::string uuid;
    std::string name;
    unsigned messages;
    std::string first;
    std::string last;
};

// name includes the equals sign. An argument that does not match returns the fallback, so main can
// pass each argument through all three calls and keep the values found so far. Text that is not a
// number becomes 0.
int intOption(std::string_view arg, std::string_view name, int fallback)
{
    return arg.starts_with(name) ? std::atoi(std::string(arg.substr(name.size())).c_str()) : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path dir;
    int sessions = 20;
    int messages = 1000;
    int big = 10000;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--data-dir="))
            dir = arg.substr(11);
        sessions = intOption(arg, "--sessions=", sessions);
        messages = intOption(arg, "--messages=", messages);
        big = intOption(arg, "--big=", big);
    }
    // Two messages are the least that hold both a prompt and a reply. Zero sessions is allowed and
    // leaves just the big and the empty one.
    if (dir.empty() || sessions < 0 || messages < 2 || big < 2) {
        std::fprintf(stderr, "usage: long_store --data-dir=DIR [--sessions=20] [--messages=1000] [--big=10000]\n");
        return 2;
    }
    std::filesystem::create_directories(dir);
    try {
        // The store creates the tables; the rows go in straight, in one transaction.
        {
            // The inner block drops this store before the plain SQLite connection below is opened
            // on the same app.db.
            auto store = store::Store::open(dir, store::makeMemoryCredentialStore());
            if (!store)
                throw std::runtime_error(store.error().message);
        }
        std::vector<Planned> plan;
        for (int s = 0; s < sessions; ++s) {
            char name[32];
            std::snprintf(name, sizeof name, "Long %02d", s + 1);
            // The session number in the UUID is the index in plan. The insert loop uses that index
            // for the message ids too, so they share their session's first group.
            plan.push_back({ uuid(4, static_cast<unsigned>(s), 0), name, static_cast<unsigned>(messages), {}, {} });
        }
        // With 20 sessions this one has index 20 and the empty one 21, so their UUIDs start with
        // 00000015 and 00000016.
        plan.push_back({ uuid(4, static_cast<unsigned>(sessions), 0), "Ten thousand", static_cast<unsigned>(big), {}, {} });
        plan.push_back({ uuid(4, static_cast<unsigned>(sessions + 1), 0), "Empty", 0, {}, {} });

        sqlite3* db = nullptr;
        if (sqlite3_open((dir / "app.db").c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("cannot open app.db");
        // One transaction for all rows, as otherwise SQLite would commit each insert by itself,
        // which is far slower. A failure before COMMIT leaves none of them stored.
        exec(db, "BEGIN");
        sqlite3_stmt* session = nullptr;
        sqlite3_prepare_v2(db,
            "INSERT INTO sessions (model, apikey, create_time, update_time, session_name, uuid, instruction) "
            "VALUES ('gemini-2.0-flash', '', ?1, ?2, ?3, ?4, '')",
            -1, &session, nullptr);
        sqlite3_stmt* message = nullptr;
        sqlite3_prepare_v2(db,
            "INSERT INTO message_records (time, role, message, is_error, err_info, uuid, msg_uuid, has_ext_files, "
            "response_is_error, finished) VALUES (?1, ?2, ?3, 0, '', ?4, ?5, 0, 0, ?6)",
            -1, &message, nullptr);
        auto const now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        // Each session a day apart, the empty one the newest; messages a second apart.
        Random random(23);
        for (size_t s = 0; s < plan.size(); ++s) {
            auto& p = plan[s];
            // With 22 planned sessions the first starts 22 days ago and the last one day ago. A
            // session of up to 86400 messages ends before the next begins.
            int64_t const start = now - static_cast<int64_t>(plan.size() - s) * 86400;
            for (unsigned i = 0; i < p.messages; ++i) {
                bool const user = i % 2 == 0;
                auto const text = user ? sentence(random, 8 + random.below(10)) : reply(random, i);
                auto const id = uuid(1, static_cast<unsigned>(s), i);
                if (i == 0)
                    p.first = id;
                // Overwritten on each pass, so it ends as the id of the final message.
                p.last = id;
                sqlite3_bind_int64(message, 1, start + i);
                // The role is a string literal that outlives the statement, so SQLite need not
                // copy it. The other texts are bound as transient, which makes SQLite take its own
                // copy.
                sqlite3_bind_text(message, 2, user ? "user" : "model", -1, SQLITE_STATIC);
                sqlite3_bind_text(message, 3, text.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(message, 4, p.uuid.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(message, 5, id.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(message, 6, user ? 0 : 1);
                if (sqlite3_step(message) != SQLITE_DONE)
                    throw std::runtime_error(sqlite3_errmsg(db));
                // A statement that has been stepped must be reset before it can be bound again.
                sqlite3_reset(message);
            }
            sqlite3_bind_int64(session, 1, start);
            // One second after the last message, whose time is start + messages - 1. For the empty
            // session it equals the creation time.
            sqlite3_bind_int64(session, 2, start + p.messages);
            sqlite3_bind_text(session, 3, p.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(session, 4, p.uuid.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(session) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(db));
            sqlite3_reset(session);
        }
        // Statements are finalized before the close, since sqlite3_close refuses a connection that
        // still has some.
        sqlite3_finalize(session);
        sqlite3_finalize(message);
        exec(db, "COMMIT");
        sqlite3_close(db);

        // Opened again only after the commit and close, so that the indexing below finds all the
        // rows that were inserted without the store.
        auto store = store::Store::open(dir, store::makeMemoryCredentialStore());
        if (!store)
            throw std::runtime_error(store.error().message);
        if (auto indexed = (*store)->catchUpSearchIndex(); !indexed)
            throw std::runtime_error(indexed.error().message);

        // The JSON is joined by hand without escaping. That holds as long as names and ids contain
        // no quotes, backslashes or control characters.
        std::string report = "{\"sessions\":[";
        for (size_t s = 0; s < plan.size(); ++s) {
            auto const& p = plan[s];
            report += (s ? "," : "") + std::string("{\"uuid\":\"") + p.uuid + "\",\"name\":\"" + p.name
                + "\",\"messages\":" + std::to_string(p.messages) + ",\"first\":\"" + p.first + "\",\"last\":\"" + p.last
                + "\"}";
        }
        // The format string adds the brackets that close the array and the object.
        std::printf("REPORT %s]}\n", report.c_str());
    } catch (std::exception const& e) {
        std::fprintf(stderr, "long_store: %s\n", e.what());
        return 1;
    }
    return 0;
}
