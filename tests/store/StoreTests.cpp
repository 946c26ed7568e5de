/*
 * Drives the store through its own calls and checks app.db through a second, raw connection, so
 * that returned values and stored rows are both compared. Raw values carry a type prefix: "t:" for
 * text, "i:" for integers, "f:" for floats. The StoreTest cases work on a ready store and can
 * reopen the same file, with another credential store if needed. The API key runs through the
 * settings tests: it belongs in the credential store while the apikey column stays empty, and a
 * key found in an older file is moved there when the settings are read.
 */
#include "support/StoreFixture.h"
#include "core/Base64.h"
#include "store/DataFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <fstream>
#include <sys/stat.h>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace kestrel::store::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// ---------------------------------------------------------------- opening

TEST(DataFolder, ChoosesHomeVariableThenPasswordDatabase)
{
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> passwd;
        char const* expected; // nullptr: fails
    };
    // An empty string counts as not set: "" for home falls through to the password database, and
    // "" for both fails just as two missing values do.
    Case const cases[] = {
        { "/home/ann", "/var/ann", "/home/ann/.kestrel_talk" },
        { std::nullopt, "/var/ann", "/var/ann/.kestrel_talk" },
        { "", "/var/ann", "/var/ann/.kestrel_talk" },
        { std::nullopt, std::nullopt, nullptr },
        { "", "", nullptr },
    };
    for (auto const& c : cases) {
        auto const folder = dataFolderFor(c.home, c.passwd);
        if (!c.expected) {
            ASSERT_FALSE(folder.has_value());
            EXPECT_NE(folder.error().message.find("home folder"), std::string::npos) << folder.error().message;
        } else {
            ASSERT_TRUE(folder.has_value());
            // As paths: Windows joins with its own separator.
            EXPECT_EQ(*folder, std::filesystem::path(c.expected));
        }
    }
}

#ifndef _WIN32
// POSIX only: $HOME and the password database, file modes and the umask. The
// Windows build's counterparts are in WindowsCredentialStoreTests.cpp.
TEST(DataFolder, GetConfigDirReadsTheEnvironment)
{
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
    std::string const saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/somewhere/else", 1);
    auto const fromVariable = getConfigDir();
    unsetenv("HOME");
    auto const fromPasswd = getConfigDir();
    // HOME is put back before the first assertion, since a failing ASSERT leaves the test at once
    // and would pass the changed value on to later tests.
    setenv("HOME", saved.c_str(), 1);

    ASSERT_TRUE(fromVariable.has_value());
    EXPECT_EQ(fromVariable->string(), "/somewhere/else/.kestrel_talk");
    ASSERT_TRUE(fromPasswd.has_value()) << fromPasswd.error().message;
    // With HOME unset, the folder must come from the password entry of the user running the test.
    EXPECT_EQ(*fromPasswd, std::filesystem::path(getpwuid(getuid())->pw_dir) / ".kestrel_talk");
}

TEST(StoreOpen, CreatesMissingFoldersWithParentsAndFiveEmptyTables)
{
    TempDir dir;
    auto const dataDir = dir.path() / "a" / "b" / ".kestrel_talk";
    // The mask decides the mode of new folders, so it is fixed for the test: 0777 without 022
    // gives the 0755 expected below. It is restored before anything is asserted.
    mode_t const savedMask = umask(022);
    auto opened = Store::open(dataDir, makeMemoryCredentialStore());
    umask(savedMask);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_EQ((*opened)->databasePath(), dataDir / "app.db");

    // The parents are checked as well as the data folder, since all three were missing and had to
    // be created.
    for (auto const& folder : { dir.path() / "a", dir.path() / "a" / "b", dataDir }) {
        struct stat info { };
        ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
        // The mask 07777 drops the file type bits and keeps the permissions with the set-id and
        // sticky bits, so a stray special bit would show too.
        EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
    }

    RawDb raw(dataDir / "app.db");
    // Creation order, with the auto-increment bookkeeping table after the first.
    EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
        (Rows { { "t:sessions" }, { "t:sqlite_sequence" }, { "t:message_records" }, { "t:configs" },
            { "t:ext_files" }, { "t:inline_data" }, { "t:reply_extras" }, { "t:request_settings" }, { "t:own_attachments" },
            { "t:reply_parts" }, { "t:reply_model_versions" } }));
    // The store's ten tables. sqlite_sequence is left out, as it is SQLite's own bookkeeping.
    for (auto const* table : { "sessions", "message_records", "configs", "ext_files", "inline_data", "reply_extras",
             "request_settings", "own_attachments", "reply_parts", "reply_model_versions" })
        EXPECT_EQ(raw.scalar(std::string("SELECT count(*) FROM ") + table), "i:0") << table;
}

TEST(StoreOpen, ExistingFolderIsUsedAsItIs)
{
    TempDir dir;
    // 0700 differs from the 0755 that a new folder gets under the usual mask, so a store that set
    // the mode again would be noticed.
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    auto opened = Store::open(dir.path(), makeMemoryCredentialStore());
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    struct stat info { };
    ASSERT_EQ(stat(dir.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}
#endif

TEST(StoreOpen, AFolderNamedLikeAUriIsAPlainPath)
{
    TempDir dir;
    auto const saved = std::filesystem::current_path();
    // The name must begin with "file:" to look like a URI. An absolute path would begin with its
    // root instead, so the folder is given relative to the temporary folder, and the working
    // directory is changed for the open.
    std::filesystem::current_path(dir.path());
    auto opened = Store::open("file:data?mode=ro", makeMemoryCredentialStore());
    std::filesystem::current_path(saved);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    Session s;
    s.Uuid = "u";
    EXPECT_TRUE((*opened)->SaveSession(s)) << "opened read-write despite the ?mode=ro";
    // The whole name, question mark included, must exist as a folder on disk.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:data?mode=ro" / "app.db"));
}

TEST(StoreOpen, FailuresAreReturnedWithTheSystemsText)
{
    TempDir dir;
    auto const file = dir.path() / "plain-file";
    RawDb(dir.path() / "scratch.db").exec("SELECT 1");
    std::ofstream(file) << "x";
    auto const dbIsFolder = dir.path() / "db-is-folder";
    // A folder takes the place of the database file, so the data folder itself is fine and only
    // opening app.db can fail.
    std::filesystem::create_directories(dbIsFolder / "app.db");
    auto const notDb = dir.path() / "not-a-db";
    std::filesystem::create_directories(notDb);
    {
        // 1600 bytes without SQLite's header. The inner block closes the stream, so the text is on
        // disk before the store looks at it.
        std::ofstream garbage(notDb / "app.db");
        for (int i = 0; i < 200; ++i)
            garbage << "garbage!";
    }

    struct Case {
        std::filesystem::path dataDir;
        char const* message;
    };
    Case const cases[] = {
        { file / "sub", "Not a directory" },      // checking the folder fails for a reason other than absence
        { file, "unable to open database file" }, // the "folder" is a file
        { dbIsFolder, "unable to open database file" },
        { notDb, "file is not a database" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.dataDir);
        auto opened = Store::open(c.dataDir, makeMemoryCredentialStore());
        ASSERT_FALSE(opened.has_value());
        // Only a part of the message is compared, so the store may put its own words around the
        // system's text.
        EXPECT_NE(opened.error().message.find(c.message), std::string::npos) << opened.error().message;
    }
}

TEST_F(StoreTest, ReopeningChangesNothing)
{
    Session s;
    s.Uuid = "u1";
    s.Model = "m";
    ASSERT_TRUE(store->SaveSession(s));
    Config c;
    c.Uuid = "c1";
    c.Temperature = 0.3f;
    ASSERT_TRUE(store->SaveOrUpdateConfig(c));

    // The dump covers the database as the first store left it. Opening again runs the table setup
    // over existing tables, and that must not add, drop or rewrite a row.
    auto const before = RawDb(dbPath()).dump();
    reopen();
    EXPECT_EQ(RawDb(dbPath()).dump(), before);
}

// ---------------------------------------------------------------- empty and missing

TEST_F(StoreTest, EmptyTablesGiveEmptyListsAndNotFound)
{
    auto sessions = store->QueryAllSessions();
    ASSERT_TRUE(sessions.has_value());
    EXPECT_TRUE(sessions->empty());
    auto history = store->GetHistoryMessage("no-such-session");
    ASSERT_TRUE(history.has_value());
    EXPECT_TRUE(history->empty());
    auto files = store->GetExtFiles("no-such-message");
    ASSERT_TRUE(files.has_value());
    EXPECT_TRUE(files->empty());
    auto hasConfig = store->HasSavedConfig();
    ASSERT_TRUE(hasConfig.has_value());
    EXPECT_FALSE(*hasConfig);

    // A list query that finds nothing is a success with an empty list, as above. These three look
    // for a single record, so for them nothing found is an error of its own kind.
    std::vector<std::pair<char const*, Error>> const missing = {
        { "GetSessisonByUUID", store->GetSessisonByUUID("nope").error() },
        { "GetInlineData", store->GetInlineData("nope").error() },
        { "GetConfig", store->GetConfig().error() },
    };
    for (auto const& [what, error] : missing) {
        EXPECT_EQ(error.message, "record not found") << what;
        EXPECT_EQ(error.kind, ErrorKind::NotFound) << what;
    }
}

TEST_F(StoreTest, NullColumnsReadAsZeroValues)
{
    // Each insert names a single column and leaves the others without a value, as the store's own
    // calls would not. Reading such rows must give zeros, false and empty strings, not an error.
    RawDb raw(dbPath());
    raw.exec("INSERT INTO sessions (uuid) VALUES ('s')");
    raw.exec("INSERT INTO message_records (uuid) VALUES ('s')");
    raw.exec("INSERT INTO ext_files (msg_uuid) VALUES ('m')");
    raw.exec("INSERT INTO inline_data (uuid) VALUES ('i')");
    raw.exec("INSERT INTO configs (uuid) VALUES ('c')");

    Session session;
    // The first row of a new table gets id 1; the remaining fields keep their defaults, which is
    // what the NULL columns must turn into.
    session.ID = 1;
    session.Uuid = "s";
    EXPECT_EQ(store->GetSessisonByUUID("s"), session);
    MessageRecord message;
    message.ID = 1;
    message.Uuid = "s";
    EXPECT_EQ(store->GetHistoryMessage("s"), std::vector<MessageRecord> { message });
    EXPECT_EQ(store->GetExtFiles("m"), (std::vector<ExtFiles> { { 1, "", "m", "" } }));
    EXPECT_EQ(store->GetInlineData("i"), (InlineBlob { "", "" }));
    Config config;
    config.Uuid = "c";
    EXPECT_EQ(store->GetConfig(), config);
}

// ---------------------------------------------------------------- sessions

Session makeSession(std::string uuid, int64_t updateTime, std::string name = "")
{
    // Creation and update time start out equal, so a test that changes one can tell whether the
    // other moved.
    Session s;
    s.Model = "gemini-flash-latest";
    s.CreateTime = updateTime;
    s.UpdateTime = updateTime;
    s.SessionName = std::move(name);
    s.Uuid = std::move(uuid);
    s.Instruction = "be brief";
    return s;
}

std::vector<std::string> namesOf(std::vector<Session> const& sessions)
{
    std::vector<std::string> names;
    for (auto const& s : sessions)
        names.push_back(s.SessionName);
    return names;
}

TEST_F(StoreTest, SessionsRoundTripNewestFirst)
{
    // Two pairs of equal times test the tie rule. 7 comes first with s1 and s3, then 6 with s4,
    // then 5 with s0 and s2; within a pair the order of saving holds.
    int64_t const times[] = { 5, 7, 5, 7, 6 };
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(store->SaveSession(makeSession("u" + std::to_string(i), times[i], "s" + std::to_string(i))));

    auto all = store->QueryAllSessions();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(namesOf(*all), (std::vector<std::string> { "s1", "s3", "s4", "s0", "s2" }));

    auto expected = makeSession("u4", 6, "s4");
    // u4 was the fifth session saved, so its row id is 5.
    expected.ID = 5;
    EXPECT_EQ(store->GetSessisonByUUID("u4"), expected);
}

TEST_F(StoreTest, SessionKeyColumnIsNeverWritten)
{
    auto s = makeSession("u", 1);
    s.Apikey = "AIza-should-not-be-stored";
    ASSERT_TRUE(store->SaveSession(s));
    // "t:" is an empty text, so the column holds an empty string and not NULL.
    EXPECT_EQ(RawDb(dbPath()).scalar("SELECT apikey FROM sessions"), "t:");
    EXPECT_EQ(store->GetSessisonByUUID("u")->Apikey, "");
}

TEST_F(StoreTest, LookupByUuidTakesTheLowestId)
{
    ASSERT_TRUE(store->SaveSession(makeSession("dup", 9, "second-time")));
    ASSERT_TRUE(store->SaveSession(makeSession("dup", 1, "first-time")));
    // The row saved first has the lower id and wins. Its name is "second-time" on purpose: neither
    // the name nor the number of rows with this uuid decides.
    EXPECT_EQ(store->GetSessisonByUUID("dup")->SessionName, "second-time");
}

TEST_F(StoreTest, UpdatesTouchEveryRowWithTheUuidAndNothingElse)
{
    struct Case {
        char const* what;
        // Called twice for each case, first with a uuid that no row has and then with the one that
        // two rows share.
        std::function<Result<void>(Store&, std::string const&)> update;
        std::function<void(Session const&)> check;
    };
    Case const cases[] = {
        { "title", [](Store& st, std::string const& u) { return st.UpdateSessionTitle(u, "新标题"); },
            [](Session const& s) { EXPECT_EQ(s.SessionName, "新标题"); } },
        { "instruction", [](Store& st, std::string const& u) { return st.UpdateSessionInstruction(u, ""); },
            [](Session const& s) { EXPECT_EQ(s.Instruction, ""); } },
        { "update time", [](Store& st, std::string const& u) { return st.UpdateSessionUpdateTime(u); },
            [](Session const& s) {
                // The update uses the clock, so a span of five seconds is allowed up to now. The
                // creation time must keep the 100 it was saved with.
                EXPECT_GE(s.UpdateTime, static_cast<int64_t>(std::time(nullptr)) - 5);
                EXPECT_LE(s.UpdateTime, static_cast<int64_t>(std::time(nullptr)));
                EXPECT_EQ(s.CreateTime, 100);
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        // Each case starts from an empty table; the rows of the case before would otherwise be
        // counted and checked too.
        RawDb(dbPath()).exec("DELETE FROM sessions");
        ASSERT_TRUE(store->SaveSession(makeSession("target", 100, "old")));
        ASSERT_TRUE(store->SaveSession(makeSession("other", 100, "old")));
        // A second row with the same uuid, saved after "other", so an update that stops at the
        // first match is caught.
        ASSERT_TRUE(store->SaveSession(makeSession("target", 100, "old")));

        // No matching row: success, nothing changes.
        auto const before = RawDb(dbPath()).dump();
        ASSERT_TRUE(c.update(*store, "missing"));
        EXPECT_EQ(RawDb(dbPath()).dump(), before);

        ASSERT_TRUE(c.update(*store, "target"));
        auto const all = store->QueryAllSessions().value();
        ASSERT_EQ(all.size(), 3u);
        for (auto const& s : all) {
            if (s.Uuid == "target")
                c.check(s);
            else {
                auto untouched = makeSession("other", 100, "old");
                // The id is taken from the row itself. The ids keep counting up after the DELETE,
                // so they differ from case to case; every other field must be as saved.
                untouched.ID = s.ID;
                EXPECT_EQ(s, untouched);
            }
        }
    }
}

TEST_F(StoreTest, DeleteSessionRemovesSessionMessagesAndImagesButKeepsAttachments)
{
    // Both sessions get the same kinds of rows, so whatever is left afterwards shows exactly what
    // the delete took.
    for (auto const* uuid : { "gone", "kept" }) {
        ASSERT_TRUE(store->SaveSession(makeSession(uuid, 1)));
        MessageRecord m;
        m.Uuid = uuid;
        m.MsgUUID = std::string("msg-") + uuid;
        // The prompt is a copy of the reply with its own message uuid, so each session has two
        // messages.
        MessageRecord prompt = m;
        prompt.MsgUUID += "-prompt";
        ASSERT_TRUE(store->SaveExchangeRecords(prompt, m, { ReplyExtra { 0, m.MsgUUID, "usage", "{}", 5 } }));
        ASSERT_TRUE(store->RecordExtFile("/tmp/a.png", m.MsgUUID, "img"));
        ASSERT_TRUE(store->SaveInlineData("png", "image/png", uuid, m.MsgUUID, std::string("img-") + uuid));
    }
    ASSERT_TRUE(store->DeleteSession("gone"));
    // Deleting a session that does not exist counts as success.
    ASSERT_TRUE(store->DeleteSession("never-existed"));

    RawDb raw(dbPath());
    EXPECT_EQ(raw.rows("SELECT uuid FROM sessions"), (Rows { { "t:kept" } }));
    // Two rows for "kept", its prompt and its reply, and none for "gone".
    EXPECT_EQ(raw.rows("SELECT uuid FROM message_records"), (Rows { { "t:kept" }, { "t:kept" } }));
    EXPECT_EQ(raw.rows("SELECT session_uuid FROM inline_data"), (Rows { { "t:kept" } }));
    // These rows carry no session uuid in what is read here, only the message uuid. The delete has
    // to find them through the session's messages.
    EXPECT_EQ(raw.rows("SELECT msg_uuid, kind, data, create_time FROM reply_extras"),
        (Rows { { "t:msg-kept", "t:usage", "t:{}", "i:5" } }));
    // The attachment rows of both messages remain, although the message of the deleted session is
    // gone.
    EXPECT_EQ(raw.rows("SELECT msg_uuid FROM ext_files ORDER BY id"), (Rows { { "t:msg-gone" }, { "t:msg-kept" } }));
    EXPECT_EQ(store->GetSessisonByUUID("gone").error().message, "record not found");
}

// ---------------------------------------------------------------- messages

TEST_F(StoreTest, HistoryIsTheSessionsMessagesOldestFirst)
{
    struct Spec {
        char const* session;
        int64_t time;
        char const* text;
    };
    // Saved out of order on purpose. By time this gives z at 0, a and b at 10, c and d at 20, with
    // equal times in the order of saving; x belongs to another session and must not appear.
    Spec const specs[] = {
        { "s", 20, "c" },
        { "s", 10, "a" },
        { "other", 15, "x" },
        { "s", 20, "d" },
        { "s", 10, "b" },
        { "s", 0, "z" },
    };
    for (auto const& spec : specs) {
        MessageRecord m;
        m.Time = spec.time;
        m.Role = "user";
        m.Message = spec.text;
        m.Uuid = spec.session;
        m.MsgUUID = std::string("m-") + spec.text;
        ASSERT_TRUE(store->SaveMessageRecord(m));
    }
    auto const history = store->GetHistoryMessage("s").value();
    std::string order;
    for (auto const& m : history)
        order += m.Message;
    EXPECT_EQ(order, "zabcd");
}

TEST_F(StoreTest, MessageFieldsRoundTrip)
{
    // The two records have opposite values in every flag, and one has an error text while the
    // other has none, so a swapped or dropped column shows up.
    std::vector<MessageRecord> cases(2);
    cases[0] = { 0, 1700000000, "user", "hello\n```\ncode\n```", false, "", "s", "m1", true, true, false };
    cases[1] = { 0, 1700000001, "model", "![pic](/datainsqlitedb/x)", true, "response error: 429", "s", "m2", false,
        false, true };
    for (auto const& m : cases)
        ASSERT_TRUE(store->SaveMessageRecord(m));
    // The records went in with id 0, which lets the database number them; the expected ids are
    // filled in afterwards.
    cases[0].ID = 1;
    cases[1].ID = 2;
    EXPECT_EQ(store->GetHistoryMessage("s"), cases);
}

TEST_F(StoreTest, ExchangeRecordsAreSavedTogetherOrNotAtAll)
{
    ASSERT_TRUE(store->SaveSession(makeSession("s", 1)));
    MessageRecord prompt { 0, 1700000000, "user", "question", false, "", "s", "m1", false, false, false };
    MessageRecord reply { 0, 1700000000, "model", "answer", false, "", "s", "m2", false, false, true };
    ASSERT_TRUE(store->SaveExchangeRecords(prompt, reply));
    // The prompt is stored before the reply, so it gets the lower id. Both have the same time, and
    // the history still has to show the prompt first.
    prompt.ID = 1;
    reply.ID = 2;
    EXPECT_EQ(store->GetHistoryMessage("s"), (std::vector<MessageRecord> { prompt, reply }));

    // The reply's row id is taken: the prompt before it is not kept either.
    MessageRecord second { 0, 1700000001, "user", "again", false, "", "s", "m3", false, false, false };
    // The copy keeps the id 2 given to `reply` above. Inserting it must fail on the existing row,
    // and that happens only after the prompt "m3" has been written.
    MessageRecord clash = reply;
    clash.MsgUUID = "m4";
    clash.Message = "clash";
    EXPECT_FALSE(store->SaveExchangeRecords(second, clash));
    // Still the two records of the first exchange: the prompt was rolled back with the failed
    // reply.
    EXPECT_EQ(store->GetHistoryMessage("s").value().size(), 2u);
}

// A session deleted while its reply streamed takes no records afterwards;
// the exchange goes whole into a new session, its images with it.
TEST_F(StoreTest, ExchangeOfADeletedSessionIsRefusedThenStoredInANewOne)
{
    ASSERT_TRUE(store->SaveSession(makeSession("s", 1)));
    MessageRecord prompt { 0, 1700000000, "user", "question", false, "", "s", "m1", false, false, false };
    MessageRecord reply { 0, 1700000000, "model", "answer", false, "", "s", "m2", false, false, true };
    // This image is there before the delete and goes with the session; "img-2" below comes after
    // it, and saving it succeeds although its session is gone.
    ASSERT_TRUE(store->SaveInlineData("png", "image/png", "s", "m2", "img-1"));
    ASSERT_TRUE(store->DeleteSession("s"));
    ASSERT_TRUE(store->SaveInlineData("png2", "image/png", "s", "m2", "img-2")); // arrived after the delete

    // Both ways of storing a reply must refuse, with the same kind and text, so that a caller can
    // recognise the deleted session and turn to a new one.
    for (auto const& saved : { store->SaveExchangeRecords(prompt, reply), store->SaveReplyRecord(reply, {}) }) {
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, ErrorKind::NotFound);
        EXPECT_EQ(saved.error().message, Store::kSessionGone);
    }
    // The refusal must not have left the prompt behind.
    EXPECT_TRUE(store->GetHistoryMessage("s").value().empty());

    // The records still carry session "s"; the call has to store them under "t", as the lookup by
    // "t" below shows.
    ASSERT_TRUE(store->SaveExchangeInNewSession(makeSession("t", 2), prompt, reply, {}));
    auto const moved = store->GetHistoryMessage("t").value();
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].MsgUUID, "m1");
    EXPECT_EQ(moved[1].Uuid, "t");
    // Only "t" exists: the deleted session was not brought back.
    EXPECT_EQ(store->QueryAllSessions().value().size(), 1u);
    EXPECT_EQ(store->GetInlineData("img-2").value().bytes, "png2");
    // Deleting "t" is the proof that the image changed owner. Were it still filed under "s", it
    // would outlive this call.
    ASSERT_TRUE(store->DeleteSession("t"));
    EXPECT_FALSE(store->GetInlineData("img-2")); // it belonged to the new session
}

TEST_F(StoreTest, AttachmentsComeInTheOrderTheyWereRecorded)
{
    ASSERT_TRUE(store->RecordExtFile("/z/last-name-first.pdf", "m", "doc"));
    ASSERT_TRUE(store->RecordExtFile("/other.png", "n", "img"));
    ASSERT_TRUE(store->RecordExtFile("/a/photo.png", "m", "img"));
    // Sorting by path would put /a/photo.png first, so this order can only come from the
    // recording. Id 2 is the attachment of message "n" and is left out.
    EXPECT_EQ(store->GetExtFiles("m"),
        (std::vector<ExtFiles> { { 1, "/z/last-name-first.pdf", "m", "doc" }, { 3, "/a/photo.png", "m", "img" } }));
}

// ---------------------------------------------------------------- images

TEST_F(StoreTest, InlineDataRoundTripsExactBytesAsStandardBase64)
{
    struct Case {
        std::string bytes;
        char const* base64;
    };
    // The lengths are given for the strings with odd bytes, as a zero byte would otherwise end
    // them. FB FF BF splits into the six-bit values 62, 63, 62, 63, which the standard alphabet
    // writes as "+/+/".
    Case const cases[] = {
        { std::string(), "" },
        { std::string("ab"), "YWI=" },
        { std::string("\xfb\xff\xbf", 3), "+/+/" }, // standard alphabet, not the URL-safe one
        { std::string("\x00\x01\x00\xff", 4), "AAEA/w==" },
    };
    int n = 0;
    for (auto const& c : cases) {
        auto const uuid = "img-" + std::to_string(n++);
        // Noted before the save, so that the stored time can be held between this moment and the
        // time after reading.
        auto const before = static_cast<int64_t>(std::time(nullptr));
        ASSERT_TRUE(store->SaveInlineData(c.bytes, "image/png", "s", "m", uuid));
        EXPECT_EQ(store->GetInlineData(uuid), (InlineBlob { c.bytes, "image/png" }));
        RawDb raw(dbPath());
        auto const row = raw.rows("SELECT data, mime_type, session_uuid, msg_uuid, create_time FROM inline_data "
                                  "WHERE uuid = '"
            + uuid + "'");
        ASSERT_EQ(row.size(), 1u);
        // The column holds base64 text, not a blob, and an empty image is an empty text.
        EXPECT_EQ(row[0][0], std::string("t:") + c.base64);
        EXPECT_EQ(row[0][2], "t:s");
        EXPECT_EQ(row[0][3], "t:m");
        auto const created = std::stoll(row[0][4].substr(2));
        EXPECT_GE(created, before);
        EXPECT_LE(created, static_cast<int64_t>(std::time(nullptr)));
    }
}

TEST_F(StoreTest, InlineDataLookupTakesLowestIdAndReportsBadBase64)
{
    ASSERT_TRUE(store->SaveInlineData("first", "image/jpeg", "s", "m", "dup"));
    ASSERT_TRUE(store->SaveInlineData("second", "image/png", "s", "m", "dup"));
    EXPECT_EQ(store->GetInlineData("dup"), (InlineBlob { "first", "image/jpeg" }));

    // Inserted by hand, since SaveInlineData encodes for itself and would not produce padding in
    // the middle of a group.
    RawDb(dbPath()).exec("INSERT INTO inline_data (uuid, mime_type, data) VALUES ('bad', 'image/png', 'YW=I')");
    auto const bad = store->GetInlineData("bad");
    ASSERT_FALSE(bad.has_value());
    // The expected text comes from the decoder itself, so the store has to pass the decoder's
    // error on unchanged.
    EXPECT_EQ(bad.error().message, base64::decode("YW=I").error().message);
}

// Large images are read in pieces; every piece boundary must decode as the
// whole text does, and bad text must fail with the whole text's error.
TEST_F(StoreTest, LargeInlineDataDecodesAcrossPiecesAsOneText)
{
    // 200001 is 3 * 66667, which makes 266668 characters of base64 without padding. At 65536
    // characters a piece, that is four full pieces and a short fifth.
    std::string bytes(200001, '\0');
    // The factor is odd, so any 256 bytes in a row contain every byte value once; a lost or
    // repeated stretch would not go unnoticed.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919 + 13) % 256);
    ASSERT_TRUE(store->SaveInlineData(bytes, "image/png", "s", "m", "big"));
    EXPECT_EQ(store->GetInlineData("big"), (InlineBlob { bytes, "image/png" }));

    auto const piece = std::string(65536, 'A'); // one piece of the reader
    struct Case {
        char const* name;
        std::string text;
    };
    // Each text goes wrong in relation to a piece boundary. In the first, 65532 + 4 characters
    // fill one piece exactly, and that piece would be valid alone; the padding is wrong only
    // because 400 more characters follow. The third has 131075 characters, three too many for
    // whole groups.
    Case const cases[] = {
        { "padding ends the first piece", piece.substr(0, 65532) + "AA==" + std::string(400, 'A') },
        { "bad character in the second piece", piece + "AA*A" + std::string(400, 'A') },
        { "length not a multiple of four", piece + piece + "AAA" },
        { "padding where the last piece starts", piece + "A===" },
    };
    int n = 0;
    for (auto const& c : cases) {
        auto const uuid = "bad-" + std::to_string(n++);
        RawDb(dbPath()).exec("INSERT INTO inline_data (uuid, mime_type, data) VALUES ('" + uuid + "', 'image/png', '"
            + c.text + "')");
        auto const got = store->GetInlineData(uuid);
        // Decoding the whole text at once gives the expected error. A reader that reported a
        // piece's own error or position would differ here.
        auto const expected = base64::decode(c.text);
        ASSERT_FALSE(expected.has_value()) << c.name;
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().message, expected.error().message) << c.name;
    }
}

// ---------------------------------------------------------------- settings

Config fullConfig(std::string uuid, std::string key)
{
    // The values set here are all non-zero and the numbers differ from one another, so a column
    // that is dropped or swapped changes the result. The key is a parameter because it is stored
    // apart from the rest.
    Config c;
    c.ID = 7;
    c.LastModified = 1734160000123;
    c.Apikey = std::move(key);
    c.EndPoint = "https://proxy.example/";
    c.SystemInstruction = "你是一个助手";
    c.Default = true;
    c.Provider = "google";
    c.Uuid = std::move(uuid);
    c.DefaultModel = "gemini-1.5-pro";
    c.Temperature = 0.7f;
    c.TopP = 0.95f;
    c.SessionLoadModel = 2;
    c.NewSessionUseDefault = true;
    c.GenSessionName = true;
    c.GenSessionAfter = 3;
    c.MaxOutputToken = 8192;
    c.Harassment = 1;
    c.HateSpeech = 2;
    c.SexuallyExplicit = 3;
    c.Dangerous = 4;
    c.CivicIntegrity = 5;
    return c;
}

TEST_F(StoreTest, SaveOrUpdateConfigKeepsOneRowPerUuidWithTheLastValues)
{
    auto const first = fullConfig("bbbb", "key-one");
    ASSERT_TRUE(store->SaveOrUpdateConfig(first));
    // The key is part of the comparison: reading has to join the row from the file with the key
    // from the credential store.
    EXPECT_EQ(store->GetConfig(), first);
    EXPECT_TRUE(store->HasSavedConfig().value());

    // Zero values overwrite too, the id included.
    Config second;
    // Only the uuid, key and temperature are set, so the other fields hold defaults, and the save
    // must replace the earlier values with them instead of merging.
    second.Uuid = "bbbb";
    second.Apikey = "key-two";
    second.Temperature = 1.5f;
    ASSERT_TRUE(store->SaveOrUpdateConfig(second));
    EXPECT_EQ(store->GetConfig(), second);

    RawDb raw(dbPath());
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM configs"), "i:1");
    EXPECT_EQ(raw.rows("SELECT apikey FROM configs"), (Rows { { "t:" } }));
    // The old key is replaced under the same uuid, and the file has an empty text in its place.
    EXPECT_EQ(credentials->lookup("bbbb").value(), std::optional<std::string>("key-two"));
}

TEST_F(StoreTest, RequestSettingsSitBesideTheirConfigOneRowPerUuid)
{
    ASSERT_TRUE(store->SaveOrUpdateConfig(fullConfig("bbbb", "kb")));
    // Saving a config does not create request settings; until they are saved, reading them gives
    // no value.
    EXPECT_FALSE(store->GetRequestSettings("bbbb").has_value());

    RequestSettings first { "bbbb", true, false, true, true, "https://proxy.example" };
    ASSERT_TRUE(store->SaveRequestSettings(first));
    EXPECT_EQ(store->GetRequestSettings("bbbb"), first);
    // Each flag is the opposite of the first and the text is empty, so a save that skipped false
    // or empty values would fail the comparison.
    RequestSettings second { "bbbb", false, true, false, false, "" };
    ASSERT_TRUE(store->SaveRequestSettings(second));
    EXPECT_EQ(store->GetRequestSettings("bbbb"), second);
    EXPECT_FALSE(store->GetRequestSettings("cccc").has_value());

    RawDb raw(dbPath());
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM request_settings"), "i:1");
    // The config record itself is untouched.
    EXPECT_EQ(store->GetConfig(), fullConfig("bbbb", "kb"));
}

TEST_F(StoreTest, GetConfigReturnsTheSmallestUuid)
{
    ASSERT_TRUE(store->SaveOrUpdateConfig(fullConfig("bbbb", "kb")));
    ASSERT_TRUE(store->SaveOrUpdateConfig(fullConfig("cccc", "kc")));
    // The smallest uuid is saved last, so taking the oldest row would give "bbbb" instead.
    ASSERT_TRUE(store->SaveOrUpdateConfig(fullConfig("aaaa", "ka")));
    EXPECT_EQ(RawDb(dbPath()).scalar("SELECT count(*) FROM configs"), "i:3");
    // The key must be "ka" as well, so the lookup goes by the uuid of the row that was chosen.
    EXPECT_EQ(store->GetConfig(), fullConfig("aaaa", "ka"));
}

TEST_F(StoreTest, FloatsAreStoredAsTheirExactDoubleValue)
{
    ASSERT_TRUE(store->SaveOrUpdateConfig(fullConfig("u", "k")));
    char expected[64];
    // 0.7f is not exactly 0.7; widened to a double it is about 0.69999998807907104. Seventeen
    // significant digits identify a double, so a value rounded to 0.7 on its way into the file
    // would differ.
    snprintf(expected, sizeof expected, "f:%.17g", static_cast<double>(0.7f));
    EXPECT_EQ(RawDb(dbPath()).scalar("SELECT temperature FROM configs"), expected);
}

TEST_F(StoreTest, EmptyKeyRemovesTheStoredOne)
{
    ASSERT_TRUE(store->SaveOrUpdateConfig(fullConfig("u", "secret")));
    ASSERT_TRUE(store->SaveOrUpdateConfig(fullConfig("u", "")));
    // The entry is gone altogether, not kept with an empty key.
    EXPECT_EQ(credentials->lookup("u").value(), std::nullopt);
    EXPECT_EQ(store->GetConfig()->Apikey, "");
}

TEST_F(StoreTest, CredentialStoreFailureWritesNothing)
{
    ASSERT_TRUE(store->SaveOrUpdateConfig(fullConfig("u", "old")));
    auto const before = RawDb(dbPath()).dump();
    reopen(std::make_shared<FailingCredentialStore>());
    // A new key has to be stored and an empty one removed. Both must fail, and neither may change
    // the file.
    for (auto const* key : { "new", "" }) {
        auto saved = fullConfig("u", key);
        // A changed field that has nothing to do with the key; if the row were written before the
        // credential store answers, the dump would show it.
        saved.DefaultModel = "changed";
        auto const result = store->SaveOrUpdateConfig(saved);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, FailingCredentialStore::kMessage);
        // The same for a uuid without a row, so that the insert is covered as well as the update.
        auto other = fullConfig("new-row", key);
        ASSERT_FALSE(store->SaveOrUpdateConfig(other).has_value());
    }
    EXPECT_EQ(RawDb(dbPath()).dump(), before);
    // Without a key in the file, an unreachable credential store is an error, not an empty key.
    EXPECT_EQ(store->GetConfig().error().message, FailingCredentialStore::kMessage);
}

TEST_F(StoreTest, LegacyKeyInTheFileMovesToTheCredentialStore)
{
    ASSERT_TRUE(store->SaveOrUpdateConfig(fullConfig("u", "")));
    RawDb raw(dbPath());
    // Puts the key where an older file has it. The store's own save leaves this column empty.
    raw.exec("UPDATE configs SET apikey = 'AIza-legacy'");

    // The first read returns the key and moves it in the same call, as the two checks after it
    // show.
    EXPECT_EQ(store->GetConfig()->Apikey, "AIza-legacy");
    EXPECT_EQ(raw.scalar("SELECT apikey FROM configs"), "t:");
    EXPECT_EQ(credentials->lookup("u").value(), std::optional<std::string>("AIza-legacy"));
    // The column is empty by now, so this second read gets the key from the credential store.
    EXPECT_EQ(store->GetConfig()->Apikey, "AIza-legacy");
}

TEST_F(StoreTest, LegacyKeyStaysInTheFileWhenTheCredentialStoreIsDown)
{
    ASSERT_TRUE(store->SaveOrUpdateConfig(fullConfig("u", "")));
    RawDb raw(dbPath());
    raw.exec("UPDATE configs SET apikey = 'AIza-legacy'");
    reopen(std::make_shared<FailingCredentialStore>());

    // Read twice, because a first read that cleared the column would still return the key and only
    // the second would miss it.
    for (int i = 0; i < 2; ++i) {
        auto const config = store->GetConfig();
        ASSERT_TRUE(config.has_value()) << config.error().message;
        EXPECT_EQ(config->Apikey, "AIza-legacy");
        EXPECT_EQ(raw.scalar("SELECT apikey FROM configs"), "t:AIza-legacy");
    }
}

// Every statement any connection of this process runs, with its parameters
// filled in, is checked for the key.
std::atomic<int> g_statementsSeen { 0 };
std::atomic<int> g_statementsWithKey { 0 };
// Turns the counting on and off, so that statements run while a test prepares or checks its rows
// are not counted.
std::atomic<bool> g_watching { false };
constexpr char const* kWatchedKey = "AIza-watched-key-0123456789";

// For SQLITE_TRACE_STMT the third argument is the prepared statement. Its text is expanded with
// the bound values, since a key passed as a parameter would not show in the plain SQL.
int traceStatement(unsigned, void*, void* stmt, void*)
{
    if (!g_watching)
        return 0;
    char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    ++g_statementsSeen;
    if (expanded && std::string_view(expanded).find(kWatchedKey) != std::string_view::npos)
        ++g_statementsWithKey;
    // The expanded text is allocated by SQLite and must be freed by it. It can be null when memory
    // runs out; then the statement is counted but not searched, and freeing null does nothing.
    sqlite3_free(expanded);
    return 0;
}

// SQLite calls this for each connection as it is opened. Any result other than SQLITE_OK would
// make that open fail.
int installTrace(sqlite3* db, char const**, sqlite3_api_routines const*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceStatement, nullptr);
    return SQLITE_OK;
}

TEST_F(StoreTest, TheKeyNeverReachesAStatement)
{
    // Registering affects only connections opened from now on, so the store has to be reopened
    // before its statements are seen.
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(installTrace)), SQLITE_OK);
    g_watching = true;
    reopen(); // new connections carry the trace
    ASSERT_TRUE(store->SaveOrUpdateConfig(fullConfig("u", kWatchedKey)));
    // Saved twice, so that both the first save and the save over an existing row are watched.
    ASSERT_TRUE(store->SaveOrUpdateConfig(fullConfig("u", kWatchedKey)));
    EXPECT_EQ(store->GetConfig()->Apikey, kWatchedKey);
    g_watching = false;
    // Taken out again so that connections opened by later tests carry no trace.
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(installTrace));

    // Shows that the trace really ran; without it, a count of zero keys would prove nothing.
    EXPECT_GT(g_statementsSeen.load(), 3);
    EXPECT_EQ(g_statementsWithKey.load(), 0);
}

TEST_F(StoreTest, LegacyKeyIsClearedWithoutBeingBound)
{
    ASSERT_TRUE(store->SaveOrUpdateConfig(fullConfig("u", "")));
    // This statement contains the key itself, so it has to run before the watching starts.
    RawDb(dbPath()).exec(std::string("UPDATE configs SET apikey = '") + kWatchedKey + "'");

    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(installTrace)), SQLITE_OK);
    // The counters are shared by the whole process and may still hold the numbers of the test
    // before.
    g_statementsSeen = 0;
    g_statementsWithKey = 0;
    g_watching = true;
    reopen();
    // The first read moves the key and clears the column. The statement that clears it must not
    // name the old value, not even as a parameter to compare with.
    EXPECT_EQ(store->GetConfig()->Apikey, kWatchedKey);
    EXPECT_EQ(store->GetConfig()->Apikey, kWatchedKey);
    g_watching = false;
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(installTrace));

    // Checked after the watching has ended: the key did leave the file, so the count of zero below
    // is not the result of a move that never took place.
    EXPECT_EQ(RawDb(dbPath()).scalar("SELECT apikey FROM configs"), "t:");
    EXPECT_GT(g_statementsSeen.load(), 2);
    EXPECT_EQ(g_statementsWithKey.load(), 0);
}

} // namespace
} // namespace kestrel::store::test
