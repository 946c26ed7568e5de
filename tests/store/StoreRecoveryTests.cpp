// A damaged app.db: found at start (quick_check, a page SQLite refuses, or
// the mark a running store left), never written into or deleted, copied
// aside, and recovered into a new database with SQLite's recovery extension;
// a running store that meets the damage stops writing and leaves the mark.

#include "store/CredentialStore.h"
#include "store/Store.h"
#include "store/StoreRecovery.h"
#include "support/RawDb.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace kestrel::store {
namespace {

namespace fs = std::filesystem;
using test::RawDb;
using test::TempDir;

// Enough rows to fill several pages: each has 80 random hex digits in its name and 32 in its uuid,
// so 300 rows take more than 33,000 bytes, over eight pages of 4096.
constexpr int kSessions = 300;

// Reads in binary mode, so that two results are equal only if the files are the same byte for
// byte. A file that cannot be opened gives an empty string.
std::string bytesOf(fs::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A store's data folder holding kSessions sessions.
void makeStore(fs::path const& data)
{
    {
        // The inner block closes the store again before the raw connection adds its rows.
        auto opened = Store::open(data, makeMemoryCredentialStore());
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
    }
    RawDb(data / "app.db")
        .exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
            + std::to_string(kSessions)
            + ") INSERT INTO sessions (model, apikey, create_time, update_time, session_name, uuid, instruction) "
              "SELECT 'gemini-2.5-flash', '', i, i, printf('conversation %d about %s', i, hex(randomblob(40))), "
              "lower(hex(randomblob(16))), '' FROM n");
}

// Random bytes over the middle of a leaf page of the sessions table.
void scribbleOverSessions(fs::path const& file)
{
    int64_t page = 0;
    {
        RawDb db(file);
        // dbstat lists the pages of each table, and OFFSET 2 picks the third leaf page. The scalar
        // comes back with a type prefix, such as "i:7", so two characters are cut off before the
        // number is read.
        page = std::stoll(db.scalar("SELECT pageno FROM dbstat WHERE name = 'sessions' AND pagetype = 'leaf' "
                                    "ORDER BY pageno LIMIT 1 OFFSET 2")
                              .substr(2));
    }
    // Opened for reading and writing, because opening for writing alone would empty the file.
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    // Pages count from 1, so page 5 starts at 4 * 4096 = 16384 and writing starts at 16434. The 50
    // bytes skipped keep the page header, and 50 + 1500 stays below 4096, so no other page is
    // touched.
    out.seekp((page - 1) * 4096 + 50);
    // A fixed seed writes the same bytes on every run.
    std::mt19937 random(34);
    for (int i = 0; i < 1500; ++i)
        out.put(static_cast<char>(random() & 0xff));
}

// Keeps the first `share` of the file, rounded down to whole bytes; 0.0 leaves an empty file.
void truncateTo(fs::path const& file, double share)
{
    auto const size = fs::file_size(file);
    fs::resize_file(file, static_cast<uintmax_t>(static_cast<double>(size) * share));
}

// Each damaged case goes through both answers: the recovery is prepared and declined, then
// prepared again and accepted. The bytes taken right after the damage are the measure for the file
// and for its first copy.
TEST(StoreRecovery, DamageIsFoundCopiedAsideAndRecoveredWithoutTouchingTheFile)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const& data)> damage;
        bool damaged;
        // Sessions recovered: at least, at most.
        int64_t atLeast { 0 };
        // The bounds follow from the damage. Random bytes in one page must cost at least one
        // session but not more than half, so 150 to 299 come back; a file that only carries the
        // mark loses none, so both bounds are 300.
        int64_t atMost { 0 };
    };
    for (auto const& c : std::vector<Case> {
             { "whole", [](fs::path const&) {}, false },
             { "random bytes in a page of sessions", [](fs::path const& data) { scribbleOverSessions(data / "app.db"); },
                 true, kSessions / 2, kSessions - 1 },
             { "cut to 60 per cent", [](fs::path const& data) { truncateTo(data / "app.db", 0.6); }, true, 1,
                 kSessions - 1 },
             { "marked by a running store",
                 [](fs::path const& data) {
                     // The database itself stays whole here; the mark alone must be enough for the
                     // check to report damage.
                     std::ofstream(data / kDamageMarkName) << "database disk image is malformed\n";
                 },
                 true, kSessions, kSessions },
         }) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        auto const data = tmp.path() / ".kestrel_talk";
        makeStore(data);
        c.damage(data);
        auto const file = data / "app.db";
        auto const before = bytesOf(file);

        auto const found = checkDatabaseIntact(data);
        if (!c.damaged) {
            EXPECT_FALSE(found.has_value()) << found->describe();
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->problem, StoreProblem::DatabaseDamaged);
        EXPECT_EQ(found->path, file);
        EXPECT_FALSE(found->detail.empty());
        // SQLite heads its integrity report with a line such as "*** in database main ***", which
        // would tell the user nothing; the detail must be an actual finding.
        EXPECT_FALSE(found->detail.starts_with("***")) << found->detail;

        // 4 January 2027, 03:04:05 local time. tm_year counts from 1900 and tm_mon from 0, and -1
        // lets mktime work out daylight saving. The fixed time makes the copy's name predictable.
        std::tm day {};
        day.tm_year = 2027 - 1900;
        day.tm_mon = 0;
        day.tm_mday = 4;
        day.tm_hour = 3;
        day.tm_min = 4;
        day.tm_sec = 5;
        day.tm_isdst = -1;
        auto offer = prepareRecovery(data, std::mktime(&day));
        ASSERT_TRUE(offer.has_value()) << offer.error().message;
        EXPECT_EQ(offer->damagedCopy, data / "app.db.damaged-20270104-030405");
        EXPECT_EQ(bytesOf(offer->damagedCopy), before);
        EXPECT_EQ(bytesOf(file), before) << "app.db was written into";
        EXPECT_GE(offer->sessions, c.atLeast);
        EXPECT_LE(offer->sessions, c.atMost);

        // Said no: the recovered file goes, everything else stays.
        declineRecovery(*offer);
        EXPECT_FALSE(fs::exists(offer->recovered));
        EXPECT_EQ(bytesOf(file), before);
        EXPECT_TRUE(fs::exists(offer->damagedCopy));

        // Asked again (a second copy beside the first), then taken.
        auto again = prepareRecovery(data, std::mktime(&day));
        ASSERT_TRUE(again.has_value()) << again.error().message;
        // The same second gives the same name, so the second copy gets "-2" and the first is not
        // overwritten.
        EXPECT_EQ(again->damagedCopy, data / "app.db.damaged-20270104-030405-2");
        ASSERT_TRUE(acceptRecovery(data, *again).has_value());
        // A mark left behind would have the recovered database reported as damaged at the next
        // start.
        EXPECT_FALSE(fs::exists(data / kDamageMarkName));
        EXPECT_FALSE(checkDatabaseIntact(data).has_value());
        auto opened = Store::open(data, makeMemoryCredentialStore());
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        auto sessions = (*opened)->QueryAllSessions();
        ASSERT_TRUE(sessions.has_value()) << sessions.error().message;
        // The number offered to the user must be the number the new database really holds.
        EXPECT_EQ(static_cast<int64_t>(sessions->size()), again->sessions);
        EXPECT_EQ(bytesOf(offer->damagedCopy), before);
    }
}

TEST(StoreRecovery, TheStartOfAFileThatIsNoDatabaseIsFound)
{
    TempDir tmp;
    auto const data = tmp.path() / ".kestrel_talk";
    makeStore(data);
    truncateTo(data / "app.db", 0.0);
    EXPECT_FALSE(checkDatabaseIntact(data).has_value()) << "an empty file is an empty database";
    // 50 bytes of "x" do not start with SQLite's header text, so the file is refused at its first
    // page.
    std::ofstream(data / "app.db", std::ios::binary | std::ios::trunc) << std::string(50, 'x');
    auto found = checkDatabaseIntact(data);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->detail, "file is not a database");
}

// A store that meets the damage while it runs writes nothing more into the
// file and leaves the mark for the next start.
TEST(StoreRecovery, ARunningStoreStopsWritingWhenAQueryFindsTheFileDamaged)
{
    TempDir tmp;
    auto const data = tmp.path() / ".kestrel_talk";
    makeStore(data);
    scribbleOverSessions(data / "app.db");
    // Opening succeeds although a page of sessions is broken, so the query below is the first to
    // meet the damage.
    auto opened = Store::open(data, makeMemoryCredentialStore());
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto store = *opened;
    // Taken after the open, so that the comparison at the end covers only what happens from the
    // failed query on.
    auto const before = bytesOf(data / "app.db");

    auto listed = store->QueryAllSessions();
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message, "database disk image is malformed");
    EXPECT_EQ(bytesOf(data / kDamageMarkName), "database disk image is malformed\n");

    Session session;
    session.Uuid = "0b6c1f0e-3e43-4f0e-9a59-7d6a2c4c1b11";
    session.SessionName = "after the damage";
    // The record is sound and the call would normally succeed; it is refused because of what the
    // earlier query found.
    auto saved = store->SaveSession(session);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message,
        "database disk image is malformed: app.db is no longer written into; start Kestrel again to recover it");
    EXPECT_EQ(bytesOf(data / "app.db"), before);

    auto const found = checkDatabaseIntact(data);
    ASSERT_TRUE(found.has_value());
    // The detail equals the text in the mark, without its line break.
    EXPECT_EQ(found->detail, "database disk image is malformed");
}

} // namespace
} // namespace kestrel::store
