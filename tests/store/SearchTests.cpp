/*
 * Exercises message search through the store, from saved rows to marked snippets, and then the
 * index and its text helpers on their own. The searchable text sits in search.db, a file apart
 * from the message table, so the tests write through the store or straight into the database with
 * RawDb and look at what a search then finds. Rows written with RawDb become searchable only after
 * a catch-up or the store's next write, while rows deleted that way drop out of the results at
 * once. Tests that replace or lock search.db close the store first and reopen it afterwards. The
 * last test restores a backup and expects the index to follow.
 */
#include "support/StoreFixture.h"
#include "store/SearchIndex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kestrel::store::test {
namespace {

#ifndef _WIN32
// The file's identity (inode): the same file, not one made again.
uint64_t fileId(std::filesystem::path const& path)
{
    // The struct keyword is needed because stat also names the function called below.
    struct stat info { };
    // A file that can't be read gives 0, so a caller must rule out 0 before comparing two ids, or
    // two failures would look like the same file.
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_ino) : 0;
}
#endif

class SearchTest : public StoreTest {
protected:
    // One session with the given texts as alternating user and model
    // messages, ids and times in that order. Returns the messages' uuids.
    std::vector<std::string> addSession(
        std::string const& uuid, std::string const& name, std::vector<std::string> const& texts)
    {
        // The session row is saved before its messages. An empty list of texts leaves a session
        // without messages, which one test fills by hand.
        Session session;
        session.Uuid = uuid;
        session.SessionName = name;
        session.CreateTime = session.UpdateTime = 1000;
        EXPECT_TRUE(store->SaveSession(session).has_value());
        std::vector<std::string> ids;
        for (auto const& text : texts) {
            MessageRecord m;
            // Times start again at 1000 in each session, so a message saved later can carry an
            // earlier time than one from another session.
            m.Time = 1000 + static_cast<int64_t>(ids.size());
            m.Role = ids.size() % 2 == 0 ? "user" : "model";
            m.Message = text;
            m.Uuid = uuid;
            // The id takes at most four characters of the uuid: "aaaa-session" gives "aaaa-msg-0"
            // and "s1" gives "s1-msg-0". Sessions in one test must differ within those four
            // characters, or their message ids collide.
            m.MsgUUID = uuid.substr(0, 4) + "-msg-" + std::to_string(ids.size());
            auto saved = store->SaveMessageRecord(m);
            // The error is read only when the check fails, as gtest evaluates the streamed message
            // just in that case.
            EXPECT_TRUE(saved.has_value()) << saved.error().message;
            ids.push_back(m.MsgUUID);
        }
        return ids;
    }

    std::vector<MessageHit> search(std::string const& query, int limit = 50)
    {
        // A failed search is recorded as a test failure and then returned as no hits. A test that
        // expects nothing found therefore can't pass on an error.
        auto hits = store->SearchMessages(query, limit);
        EXPECT_TRUE(hits.has_value()) << hits.error().message;
        return hits ? *hits : std::vector<MessageHit> {};
    }

    std::vector<std::string> foundIds(std::string const& query)
    {
        // Keeps the order of the hits, so comparing with a list checks the ranking and duplicates
        // as well as the matches.
        std::vector<std::string> ids;
        for (auto const& hit : search(query))
            ids.push_back(hit.msgUuid);
        return ids;
    }

    std::filesystem::path indexPath() const { return dir.path() / "search.db"; }
};

std::string marked(std::string const& text) { return std::string(1, kHitStart) + text + kHitEnd; }

TEST_F(SearchTest, FindsSubstringsInEveryScriptAsPlainText)
{
    // A text's position here is the number used in the expected lists below. Even positions are
    // saved as user messages, odd ones as model messages.
    auto const ids = addSession("s1", "mixed",
        {
            "我们今天去公园散步，然后吃了饺子。",                    // 0
            "東京の天気は晴れです。明日も晴れるでしょう。",          // 1
            "The kestrel 🦅 hovers over the field 🌾 at dawn.",  // 2
            "He said \"hello world\" and left; NEAR(a b) is syntax", // 3
            "prefix* and -minus and col:value and a AND b OR c",     // 4
            "Kestrels are small FALCONS.",                           // 5
            "un'apostrophe l'arbre",                                 // 6
        });
    // A null hit leaves the snippet unchecked, for queries that find nothing or where only the
    // order matters.
    struct Case {
        char const* query;
        std::vector<int> expected; // message indexes, newest first
        char const* hit;           // the text marked in the first hit's snippet
    };
    // Each query must match as literal text, whatever it would mean as FTS syntax. A message
    // counts once however often it matches: "晴れ" occurs twice in message 1 but is expected once.
    // "AND" finds messages 4 and 3 through their lowercase "and", and the snippet marks the stored
    // spelling, not the query's.
    Case const cases[] = {
        { "去公园", { 0 }, "去公园" },                   // Chinese, through the index
        { "公园", { 0 }, "公园" },                       // Chinese, two characters: short scan
        { "饺", { 0 }, "饺" },                           // one character
        { "天気は晴れ", { 1 }, "天気は晴れ" },           // Japanese
        { "晴れ", { 1 }, "晴れ" },                       // Japanese, short
        { "🦅 hovers", { 2 }, "🦅 hovers" },         // emoji inside a phrase
        { "🌾", { 2 }, "🌾" },                             // emoji alone
        { "kestrel", { 5, 2 }, nullptr },                // ASCII letters without case, newest first
        { "falcons", { 5 }, "FALCONS" },                 // case folded, marks the stored text
        { "\"hello world\"", { 3 }, "\"hello world\"" }, // quotes searched as text
        { "\"hello", { 3 }, "\"hello" },                 // an unbalanced quote
        { "NEAR(a b)", { 3 }, "NEAR(a b)" },             // an FTS function
        { "prefix*", { 4 }, "prefix*" },                 // prefix operator
        { "-minus", { 4 }, "-minus" },                   // negation
        { "col:value", { 4 }, "col:value" },             // column filter
        { "a AND b OR c", { 4 }, "a AND b OR c" },       // boolean operators
        { "l'arbre", { 6 }, "l'arbre" },                 // single quotes
        { "AND", { 4, 3 }, "and" },                      // a bare operator, as a word
        { "*", { 4 }, "*" },                             // one operator character: short scan
        { "zebra", {}, nullptr },                        // nothing
        { "   ", {}, nullptr },                          // blank
        { "", {}, nullptr },
    };
    for (auto const& c : cases) {
        // Names the query in a failure, since all cases share the same checks.
        SCOPED_TRACE(c.query);
        auto const hits = search(c.query);
        std::vector<std::string> expected;
        // Turns positions into message ids, so 5, 2 becomes "s1-msg-5", "s1-msg-2".
        for (int i : c.expected)
            expected.push_back(ids[static_cast<size_t>(i)]);
        std::vector<std::string> got;
        for (auto const& hit : hits)
            got.push_back(hit.msgUuid);
        EXPECT_EQ(got, expected);
        // The list comparison above doesn't stop the test when it fails, so the first hit is read
        // only if there is one.
        if (c.hit && !hits.empty()) {
            EXPECT_NE(hits[0].snippet.find(marked(c.hit)), std::string::npos) << hits[0].snippet;
        }
    }
}

TEST_F(SearchTest, HitsCarryTheSessionRoleTimeAndANewestFirstLimit)
{
    // Saved in this order, the messages rank b[0], a[1], a[0]. The times are 1000, 1001 and 1000,
    // so newest first follows the order of saving and not the time field.
    auto const a = addSession("aaaa-session", "Birds", { "owl facts", "the owl hunts at night" });
    auto const b = addSession("bbbb-session", "", { "an owl again" });
    auto const hits = search("owl");
    // Has to stop the test on a mismatch, because the lines below index into the hits.
    ASSERT_EQ(hits.size(), 3u);
    // Compares the whole hit, including the empty session name. The text is short enough to appear
    // uncut, with no ellipsis on either side.
    EXPECT_EQ(hits[0], (MessageHit { "bbbb-session", "", b[0], "user", 1000, "an " + marked("owl") + " again" }));
    EXPECT_EQ(hits[1].sessionName, "Birds");
    EXPECT_EQ(hits[1].role, "model");
    EXPECT_EQ(hits[1].time, 1001);
    EXPECT_EQ(hits[2].msgUuid, a[0]);

    // With three matches and a limit of 2, the oldest one, a[0], is left out.
    auto const limited = store->SearchMessages("owl", 2);
    ASSERT_TRUE(limited.has_value());
    ASSERT_EQ(limited->size(), 2u);
    EXPECT_EQ((*limited)[1].msgUuid, a[1]);

    // No message is saved again after the rename, so the new title in the next hit shows that the
    // name is not frozen when a message is indexed.
    ASSERT_TRUE(store->UpdateSessionTitle("aaaa-session", "Owls").has_value());
    EXPECT_EQ(search("hunts").at(0).sessionName, "Owls");
}

TEST_F(SearchTest, SnippetsAreCutAroundTheHitAndCannotCarryMarks)
{
    // 608 bytes in all, with the needle in the middle, so the snippet has to drop text on both
    // sides.
    std::string const longText = std::string(300, 'x') + " needle " + std::string(300, 'y');
    addSession("s1", "long", { longText, std::string("fake \x02mark\x03 inside") });
    auto const hit = search("needle").at(0);
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a leading ellipsis.
    EXPECT_EQ(hit.snippet.rfind("…", 0), 0u) << hit.snippet;
    // The size is in bytes and includes the marks and the ellipses, which take three bytes each in
    // UTF-8.
    EXPECT_LT(hit.snippet.size(), 200u);
    EXPECT_NE(hit.snippet.find(marked("needle")), std::string::npos);

    // Marks in stored text are not marks in the snippet.
    auto const faked = search("fake").at(0);
    // Each stored mark byte becomes a space. Together with the space already beside it, that gives
    // the two spaces before "mark" and the two after it.
    EXPECT_EQ(faked.snippet, marked("fake") + "  mark  inside");
}

TEST_F(SearchTest, IndexFollowsEveryWritePath)
{
    addSession("s1", "one", { "alpha bravo" });
    addSession("s2", "two", { "alpha charlie" });
    EXPECT_EQ(foundIds("alpha").size(), 2u);

    // A prompt and its reply saved together.
    MessageRecord prompt;
    prompt.Role = "user";
    prompt.Message = "delta question";
    prompt.Uuid = "s1";
    prompt.MsgUUID = "p1";
    // Copied after the session uuid is set, so both records belong to s1. Role, text and message
    // id must then differ.
    MessageRecord reply = prompt;
    reply.Role = "model";
    reply.Message = "delta answer";
    reply.MsgUUID = "r1";
    ASSERT_TRUE(store->SaveExchangeRecords(prompt, reply).has_value());
    // The reply counts as the newer of the two although both were saved in one call.
    EXPECT_EQ(foundIds("delta"), (std::vector<std::string> { "r1", "p1" }));

    // A deleted session takes its messages out of the index.
    ASSERT_TRUE(store->DeleteSession("s1").has_value());
    // Only the message of s2 is left: s1 took its first message and both halves of the exchange
    // with it.
    EXPECT_EQ(foundIds("alpha"), (std::vector<std::string> { "s2-msg-0" }));
    EXPECT_TRUE(foundIds("delta").empty());
    EXPECT_TRUE(foundIds("bravo").empty());

    // A removed record (a reply asked again) leaves the index.
    ASSERT_TRUE(store->DeleteMessageRecord("s2-msg-0").has_value());
    EXPECT_TRUE(foundIds("charlie").empty());
    // Reads the index file directly. A search can't show that the entries are gone, because hits
    // whose record no longer exists are dropped from the results anyway.
    RawDb index(indexPath());
    EXPECT_EQ(index.scalar("SELECT count(*) FROM entries"), "i:0");
    EXPECT_EQ(index.scalar("SELECT count(*) FROM message_text"), "i:0");
}

TEST_F(SearchTest, HitsOfRecordsGoneBehindItsBackAreDropped)
{
    addSession("s1", "one", { "echo one", "echo two" });
    RawDb raw(dbPath());
    // Goes past the store, so the index is not told and still holds the text of this message.
    raw.exec("DELETE FROM message_records WHERE msg_uuid = 's1-msg-0'");
    EXPECT_EQ(foundIds("echo"), (std::vector<std::string> { "s1-msg-1" }));
    // A hit also needs its session: without the session row the remaining message is no longer
    // returned.
    raw.exec("DELETE FROM sessions");
    EXPECT_TRUE(foundIds("echo").empty());
}

TEST_F(SearchTest, CatchesUpWithRowsWrittenBehindItsBack)
{
    addSession("s1", "one", { "first known" });
    {
        // The inner scope closes this second connection before the store goes on.
        RawDb raw(dbPath());
        raw.exec("INSERT INTO message_records (time, role, message, uuid, msg_uuid) VALUES "
                 "(5, 'user', 'written by another program', 's1', 'other-1'),"
                 "(6, 'model', 'also another program', 's1', 'other-2')");
    }
    EXPECT_TRUE(foundIds("another program").empty()); // not indexed yet
    ASSERT_TRUE(store->catchUpSearchIndex().has_value());
    EXPECT_EQ(foundIds("another program"), (std::vector<std::string> { "other-2", "other-1" }));

    // The next write takes rows written meanwhile along with its own.
    {
        RawDb raw(dbPath());
        raw.exec("INSERT INTO message_records (time, role, message, uuid, msg_uuid) VALUES "
                 "(7, 'user', 'sneaked in', 's1', 'other-3')");
    }
    // Saving this message also indexes other-3, with no catch-up call in between.
    addSession("s2", "two", { "own write" });
    EXPECT_EQ(foundIds("sneaked"), (std::vector<std::string> { "other-3" }));

    // At start, in the background: rows an older version wrote.
    store.reset();
    {
        // Written while the store is closed, so no write of its own can pick the row up. Only the
        // indexing started after the reopen can.
        RawDb raw(dbPath());
        raw.exec("INSERT INTO message_records (time, role, message, uuid, msg_uuid) VALUES "
                 "(8, 'user', 'older version wrote this', 's1', 'old-1')");
    }
    reopen();
    store->startSearchIndexing();
    // Indexing runs in the background, so the test polls every 10 ms and gives up after 30
    // seconds. The steady clock keeps the deadline right if the system time changes.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Running out of time only ends the loop. The comparison after it then reports the missing
    // row.
    while (foundIds("older version").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(foundIds("older version"), (std::vector<std::string> { "old-1" }));
}

TEST_F(SearchTest, RebuildsADeletedOrBrokenIndexWithProgress)
{
    // More rows than one batch, written in one go behind the store's back.
    int const rows = SearchIndex::kBatchRows + 500;
    // Creates just the session that the rows below refer to, so the message table holds exactly
    // the generated rows.
    addSession("s1", "many", {});
    {
        RawDb raw(dbPath());
        // One transaction for all inserts. Otherwise SQLite would commit each row on its own,
        // which is far slower.
        raw.exec("BEGIN");
        // Row 7 alone contains "golden", so a search for that word has exactly one hit, from the
        // first batch.
        for (int i = 0; i < rows; ++i) {
            raw.exec("INSERT INTO message_records (time, role, message, uuid, msg_uuid) VALUES (" + std::to_string(i)
                + ", 'user', 'message number " + std::to_string(i) + (i == 7 ? " golden" : "") + "', 's1', 'm"
                + std::to_string(i) + "')");
        }
        raw.exec("COMMIT");
    }
    ASSERT_TRUE(store->catchUpSearchIndex().has_value());
    // Kept to compare with the hits after each rebuild, field by field.
    auto const before = search("golden");
    ASSERT_EQ(before.size(), 1u);

    for (bool corrupt : { false, true }) {
        SCOPED_TRACE(corrupt ? "corrupt file" : "deleted file");
        // The store must let go of search.db before the file is removed or replaced.
        store.reset();
        std::filesystem::remove(indexPath());
        if (corrupt)
            std::ofstream(indexPath(), std::ios::binary) << std::string(8192, '\x5a');
        reopen();
        EXPECT_TRUE(search("golden").empty()); // nothing indexed yet
        // Taken before the catch-up and checked after it, to show that progress starts from 0 for
        // a lost index and not from the earlier count.
        auto const waiting = store->searchProgress();
        ASSERT_TRUE(store->catchUpSearchIndex().has_value());
        auto const progress = store->searchProgress();
        EXPECT_EQ(progress.indexed, rows);
        EXPECT_EQ(progress.total, rows);
        EXPECT_FALSE(progress.running);
        EXPECT_EQ(waiting.indexed, 0);
        EXPECT_EQ(search("golden"), before);
    }
}

#ifndef _WIN32
// Another process holding search.db locked at start: the file is kept (it
// is busy, not damaged), that process's commit goes through, and this
// store's index is used once the lock is gone.
TEST_F(SearchTest, LockedIndexIsWaitedForNotDeleted)
{
    addSession("s1", "one", { "alpha bravo" });
    // Makes sure "alpha bravo" is in the file before the store closes, so that finding it later
    // shows the old content survived.
    ASSERT_TRUE(store->catchUpSearchIndex().has_value());
    store.reset();
    // In SQLite, IMMEDIATE takes the write lock but lets others read. EXCLUSIVE also keeps readers
    // out, except in WAL mode, where the two are the same.
    for (char const* lock : { "BEGIN IMMEDIATE", "BEGIN EXCLUSIVE" }) {
        SCOPED_TRACE(lock);
        auto const inode = fileId(indexPath());
        // 0 means the file could not be read, and two such results would make the comparison below
        // pass for nothing.
        ASSERT_NE(inode, 0u);
        {
            RawDb holder(indexPath());
            holder.exec(lock);
            // Gives the open transaction a change that would be lost if the file were replaced
            // under it.
            holder.exec(std::string("INSERT OR REPLACE INTO index_state (name, value) VALUES ('holder', 1)"));
            // The store opens while the lock is still held. The commit must come after this, or
            // nothing would be waiting.
            reopen();
            holder.exec("COMMIT");
        }
        EXPECT_EQ(fileId(indexPath()), inode);
        EXPECT_EQ(RawDb(indexPath()).rows("SELECT value FROM index_state WHERE name = 'holder'").size(), 1u);
        // The text carries the lock's name, so each pass searches for words that only its own
        // message contains.
        addSession("s2", "two", { std::string("charlie ") + lock });
        ASSERT_TRUE(store->catchUpSearchIndex().has_value());
        EXPECT_EQ(search("alpha").size(), 1u);
        EXPECT_EQ(search(lock).size(), 1u);
        // Lets the next pass save session s2 again under the same ids.
        ASSERT_TRUE(store->DeleteSession("s2"));
        store.reset();
    }
}
#endif

// Two indexes on one file, as when two processes use the same folder: rows
// that one indexed after the other fetched them are skipped by the other,
// which neither fails nor indexes them twice.
TEST(SearchIndexShared, RowsIndexedMeanwhileByAnotherIndexAreSkipped)
{
    // Declared first and so destroyed last, after both indexes have closed their file.
    TempDir dir;
    auto const file = dir.path() / "search.db";
    std::vector<IndexRow> const table = {
        { 1, "s", "m1", "user", 1, "alpha shared" },
        { 2, "s", "m2", "model", 2, "beta shared" },
        { 3, "s", "m3", "user", 3, "gamma shared" },
    };
    // The rows after `afterId` among the first `visible` of the table.
    auto rowsAfter = [&table](int64_t afterId, int64_t visible) {
        // The batch limit passed to the callbacks is ignored, as three rows fit in any call. For
        // example, rowsAfter(1, 2) gives only row 2.
        std::vector<IndexRow> rows;
        for (auto const& row : table)
            if (row.id > afterId && row.id <= visible)
                rows.push_back(row);
        return rows;
    };
    auto count = [](int64_t) -> Result<std::pair<int64_t, int64_t>> { return std::pair<int64_t, int64_t> { 0, 3 }; };
    // The first index sees only the first two rows.
    auto first = SearchIndex::open(
        file, [&](int64_t afterId, int) -> Result<std::vector<IndexRow>> { return rowsAfter(afterId, 2); }, count);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    // The second fetches all three, and the first indexes its two right then.
    bool raced = false;
    // This callback refers to the first index and the flag, which are declared earlier and so
    // outlive the second index.
    auto second = SearchIndex::open(
        file,
        [&](int64_t afterId, int) -> Result<std::vector<IndexRow>> {
            // The rows must be fetched before the first index catches up. The second then holds
            // rows 1 to 3 while the first writes 1 and 2, so only row 3 is left for it to add.
            auto rows = rowsAfter(afterId, 3);
            // The race is staged once, on the first fetch that returns rows.
            if (!raced && !rows.empty()) {
                raced = true;
                EXPECT_TRUE((*first)->catchUp().has_value());
            }
            return rows;
        },
        count);
    ASSERT_TRUE(second.has_value()) << second.error().message;

    auto const caughtUp = (*second)->catchUp();
    ASSERT_TRUE(caughtUp.has_value()) << caughtUp.error().message;
    // Without this the test could pass even if the overlap never took place.
    EXPECT_TRUE(raced);
    EXPECT_EQ((*second)->lastIndexedId().value(), 3);
    auto const hits = (*second)->match("shared", 10);
    ASSERT_TRUE(hits.has_value()) << hits.error().message;
    std::vector<std::string> ids;
    for (auto const& hit : *hits)
        ids.push_back(hit.msgUuid);
    // Each id appears once: a row indexed twice would show up here as a second hit.
    EXPECT_EQ(ids, (std::vector<std::string> { "m3", "m2", "m1" }));
}

TEST(SearchText, PhrasesAndSnippets)
{
    struct Case {
        char const* query;
        char const* phrase;
    };
    // The query is wrapped in double quotes and each quote inside it is doubled, as FTS strings
    // require. A lone quote therefore becomes four.
    Case const phrases[] = {
        { "plain", "\"plain\"" },
        { "a \"b\" c", "\"a \"\"b\"\" c\"" },
        { "\"", "\"\"\"\"" },
        { "NEAR(x y)", "\"NEAR(x y)\"" },
    };
    for (auto const& c : phrases)
        EXPECT_EQ(ftsPhrase(c.query), c.phrase) << c.query;

    // Counts characters, not bytes: two Chinese characters, one emoji and one letter make 4,
    // though they take 11 bytes.
    EXPECT_EQ(utf8Length("公园🦅a"), 4u);
    // Keeps three characters before the hit, "lo ", and marks "World" as stored. Nothing follows
    // the hit, so there is no ellipsis at the end.
    EXPECT_EQ(substringSnippet("Hello World", "world", 3), "…lo " + marked("World"));
    // The context is counted in characters too, so one on each side never splits a multibyte
    // character.
    EXPECT_EQ(substringSnippet("我们去公园散步", "公园", 1), "…去" + marked("公园") + "散…");
    EXPECT_EQ(substringSnippet("abc", "zz", 3), "");
}

} // namespace
} // namespace kestrel::store::test

namespace kestrel::store::test {
namespace {

// Rows without their ids, for comparing stores across a restore.
template<typename Row>
std::vector<Row> withoutIds(std::vector<Row> rows)
{
    // Works on the copy taken by value, so the caller's rows keep their ids.
    for (auto& r : rows)
        r.ID = 0;
    return rows;
}

TEST_F(SearchTest, BackupRoundTripRestoresEveryRowOnceAndIsSearchable)
{
    // The second message links to the image saved below as img-1, so the backup covers sessions,
    // messages, a file record and an image that belong together.
    addSession("aaaa-1", "first", { "hello kestrel", "a reply with ![pic](/datainsqlitedb/img-1)" });
    addSession("bbbb-2", "", { "second session text" });
    ASSERT_TRUE(store->RecordExtFile("/home/u/notes.txt", "aaaa-msg-0", "doc").has_value());
    ASSERT_TRUE(store->SaveInlineData("PNGBYTES", "image/png", "aaaa-1", "aaaa-msg-1", "img-1").has_value());
    // Read into memory before anything is deleted. Both merges below use this same copy.
    auto const backup = store->ReadAllConversations();
    ASSERT_TRUE(backup.has_value()) << backup.error().message;
    ASSERT_EQ(backup->sessions.size(), 2u);
    ASSERT_EQ(backup->messages.size(), 3u);

    // Everything deleted, then restored: equal row for row but for ids.
    ASSERT_TRUE(store->DeleteSession("aaaa-1").has_value());
    ASSERT_TRUE(store->DeleteSession("bbbb-2").has_value());
    // Empties the file records directly, so those found later can only come from the merge.
    RawDb(dbPath()).exec("DELETE FROM ext_files");
    auto const counts = store->MergeConversations(*backup);
    ASSERT_TRUE(counts.has_value()) << counts.error().message;
    EXPECT_EQ(counts->sessions, 2);
    EXPECT_EQ(counts->messages, 3);
    auto const after = store->ReadAllConversations();
    ASSERT_TRUE(after.has_value());
    // Rows are compared in the order they are read, so the restore must keep that order as well as
    // the contents.
    EXPECT_EQ(withoutIds(after->sessions), withoutIds(backup->sessions));
    EXPECT_EQ(withoutIds(after->messages), withoutIds(backup->messages));
    EXPECT_EQ(withoutIds(after->extFiles), withoutIds(backup->extFiles));
    ASSERT_EQ(after->images.size(), 1u);
    EXPECT_EQ(after->images[0].Data, backup->images[0].Data);
    EXPECT_EQ(store->GetInlineData("img-1")->bytes, "PNGBYTES");
    // No catch-up is called here: the merge itself has to make the restored messages searchable.
    EXPECT_EQ(foundIds("kestrel"), (std::vector<std::string> { "aaaa-msg-0" }));

    // Twice: nothing more. A stored row is never overwritten by the backup's.
    ASSERT_TRUE(store->UpdateSessionTitle("aaaa-1", "renamed since").has_value());
    auto const again = store->MergeConversations(*backup);
    ASSERT_TRUE(again.has_value());
    // The counts cover only rows added, so merging the same backup again reports 0 for both.
    EXPECT_EQ(again->sessions, 0);
    EXPECT_EQ(again->messages, 0);
    auto const twice = store->ReadAllConversations();
    EXPECT_EQ(twice->messages.size(), 3u);
    EXPECT_EQ(twice->extFiles.size(), 1u);
    EXPECT_EQ(twice->images.size(), 1u);
    EXPECT_EQ(store->GetSessisonByUUID("aaaa-1")->SessionName, "renamed since");
}

} // namespace
} // namespace kestrel::store::test
