/*
 * Exercises conversation export, backup and restore, mostly through bridge calls made by name, and
 * then checks the files on disk against the store's records. Where a call asks for a file, the
 * test first hands the shell the path to answer with, so shell->answer has to come before that
 * call. Exchanges are made with send, and later checks rely on the order of their records: prompt,
 * answer, prompt, answer. The file name sanitiser and the backup reader are also tested directly,
 * without an engine, the reader on a stream that makes its data on demand. The write-failure test
 * lowers a process-wide limit and is built only outside Windows.
 */
#include "EngineTestSupport.h"
#include "core/Base64.h"
#include "engine/Backup.h"
#include "engine/Export.h"

#include <algorithm>
#include <sstream>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace kestrel::engine::testing {
namespace {

// Binary mode keeps line ends as they are on disk, so the result can be compared byte for byte. A
// file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string readFile(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class ExportTest : public ServerTest {
protected:
    // One exchange with a generated image, one with an attachment; titled.
    std::string conversation(std::string const& title)
    {
        initWith();
        send("draw a kestrel [[image]]");
        auto const attachment = writeFile("notes.txt", 10);
        // The file has to be chosen between the two sends: it then goes out with the second
        // prompt, which is record 2, where the JSON test looks for it.
        shell->answer(attachment.string());
        call("ChooseFile");
        send("what is in the notes?");
        // This is the one session so far, as both sends went to the same conversation, so index 0
        // is enough.
        auto const session = call("ListAllSessions").at(0)["uuid"].get<std::string>();
        EXPECT_TRUE(call("UpdateSessionTitle", json::array({ session, title })).is_null());
        return session;
    }
};

TEST_F(ExportTest, MarkdownWritesImagesBesideItLinkedRelatively)
{
    // The title holds characters that a file name may not. The heading in the document keeps them,
    // while the suggested file name turns the colon, slash and question mark into one underscore
    // each: "Birds_ a_b_.md".
    auto const session = conversation("Birds: a/b?");
    // Both the folder and the file have a space in their names. Only the file's name may reach the
    // links, because they are relative to the document.
    auto const target = dir() / "out dir" / "my export.md";
    std::filesystem::create_directories(target.parent_path());
    shell->answer(target.string());
    EXPECT_EQ(call("ExportSession", json::array({ session, "md" })), target.string());
    EXPECT_EQ(shell->lastName, "Birds_ a_b_.md");

    auto const text = readFile(target);
    auto const stored = records(session);
    // Two exchanges make four records. The answer to the image prompt is record 1, so the size is
    // asserted before it is indexed.
    ASSERT_EQ(stored.size(), 4u);
    auto const images = linkedImages(stored[1].Message);
    ASSERT_EQ(images.size(), 1u);
    auto const blob = store->GetInlineData(images[0]);
    ASSERT_TRUE(blob);

    // Searching backwards from position 0 can match only at position 0, so this is a "starts with"
    // check. The same idiom is used for the error messages further down.
    EXPECT_EQ(text.rfind("# Birds: a/b?\n\n## user · ", 0), 0u) << text;
    EXPECT_NE(text.find("draw a kestrel [[image]]"), std::string::npos);
    EXPECT_NE(text.find("## model · "), std::string::npos);
    EXPECT_NE(text.find("(my%20export_files/" + images[0] + ".png)"), std::string::npos) << text;
    // The link form used inside the application means nothing in an exported document, so none may
    // be left after the rewrite.
    EXPECT_EQ(text.find("/datainsqlitedb/"), std::string::npos);
    EXPECT_NE(text.find("\nAttachments: notes.txt\n"), std::string::npos) << text;
    // On disk the image folder has a real space; only the link spells it as %20. The image must
    // equal the stored blob byte for byte.
    EXPECT_EQ(readFile(target.parent_path() / "my export_files" / (images[0] + ".png")), blob->bytes);
}

TEST_F(ExportTest, JsonCarriesRecordsImagesAsBase64AndAttachmentsByPath)
{
    auto const session = conversation("Birds");
    auto const target = dir() / "export.json";
    shell->answer(target.string());
    EXPECT_EQ(call("ExportSession", json::array({ session, "json" })), target.string());
    EXPECT_EQ(shell->lastName, "Birds.json");

    auto const doc = json::parse(readFile(target));
    EXPECT_EQ(doc["session"]["uuid"], session);
    EXPECT_EQ(doc["session"]["sessionName"], "Birds");
    auto const stored = records(session);
    ASSERT_EQ(doc["messages"].size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(doc["messages"][i]["MsgUUID"], stored[i].MsgUUID);
    // Record 2 is the prompt sent after ChooseFile. JSON gives the attachment's full path, where
    // the Markdown export shows just its name.
    EXPECT_EQ(doc["messages"][2]["files"][0]["path"], (dir() / "notes.txt").string());
    ASSERT_EQ(doc["images"].size(), 1u);
    auto const blob = store->GetInlineData(doc["images"][0]["uuid"].get<std::string>());
    ASSERT_TRUE(blob);
    EXPECT_EQ(base64::decode(doc["images"][0]["data"].get<std::string>()).value(), blob->bytes);
    // The image is tied to the answer that contains it, record 1, not to the prompt that asked for
    // it.
    EXPECT_EQ(doc["images"][0]["msgUUID"], stored[1].MsgUUID);
}

TEST_F(ExportTest, CancelUnknownFormatAndUnknownSession)
{
    auto const session = conversation("x");
    // The empty braces become an end iterator, so this counts the folder's direct entries. The
    // folder already holds files such as notes.txt, hence a comparison of before and after and not
    // a check for zero.
    auto const before = std::distance(std::filesystem::directory_iterator(dir()), {});
    shell->answer("");
    EXPECT_EQ(call("ExportSession", json::array({ session, "md" })), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), before);

    auto const format = tryCall("ExportSession", json::array({ session, "pdf" }));
    ASSERT_FALSE(format);
    EXPECT_EQ(format.error().message, "unknown export format: pdf");
    auto const missing = tryCall("ExportSession", json::array({ "no-such-session", "md" }));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "record not found");
}

TEST(ExportNames, SanitisedFileNames)
{
    struct Case {
        char const* title;
        char const* name;
    };
    // The table fixes these rules: a reserved or control character becomes one underscore, leading
    // dots and surrounding spaces are dropped, other text such as Chinese is kept, and a title
    // with nothing left falls back to "conversation".
    Case const cases[] = {
        { "Plain title", "Plain title" },
        { "a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j" },
        { "line\nbreak\ttab", "line_break_tab" },
        { "..hidden", "hidden" },
        { "  spaced  ", "spaced" },
        { "", "conversation" },
        { "...", "conversation" },
        { "公园散步", "公园散步" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sanitiseFileName(c.title), c.name) << c.title;
    // Cut at 80 bytes, never inside a character.
    auto const long_ = sanitiseFileName(std::string(100, 'x'));
    EXPECT_EQ(long_.size(), 80u);
    // The one-byte "x" puts the three-byte characters out of step with the limit. The title is 1 +
    // 30 * 3 = 91 bytes; 26 whole characters end at 1 + 78 = 79, and the 27th would run to 82, so
    // the cut must fall back to 79.
    std::string cjkTitle = "x";
    for (int i = 0; i < 30; ++i)
        cjkTitle += "园";
    auto const cjk = sanitiseFileName(cjkTitle);
    EXPECT_EQ(cjk.size(), 79u);
}

} // namespace
} // namespace kestrel::engine::testing

namespace kestrel::engine::testing {
namespace {

class BackupTest : public ServerTest { };

// A stream of `head`, then `body` over and over up to `total` bytes, made as
// it is read; counts what the reader took.
class EndlessStream final : public std::streambuf {
public:
    EndlessStream(std::string head, std::string body, uint64_t total)
        : m_head(std::move(head))
        , m_body(std::move(body))
        , m_total(total)
    {
    }
    // Counts whole chunks handed to the stream buffer, not characters consumed, so it can be ahead
    // of the reader by up to a chunk.
    uint64_t supplied() const { return m_supplied; }

protected:
    // Called by the stream when its current characters are used up, so the old chunk can be
    // overwritten here.
    int_type underflow() override
    {
        if (m_supplied >= m_total)
            return traits_type::eof();
        m_chunk.clear();
        // A count of zero marks the first refill, the one time the head is sent.
        if (m_supplied == 0)
            m_chunk = m_head;
        // Appends whole bodies until the chunk holds at least 4096 bytes. The body must not be
        // empty, or this loop would not end.
        while (m_chunk.size() < 4096)
            m_chunk += m_body;
        m_supplied += m_chunk.size();
        // The stream reads straight out of m_chunk, which is why it is a member and must stay
        // unchanged until the next refill.
        setg(m_chunk.data(), m_chunk.data(), m_chunk.data() + m_chunk.size());
        // to_int_type keeps a byte of 0xFF distinct from the end-of-file value.
        return traits_type::to_int_type(m_chunk[0]);
    }

private:
    std::string m_head, m_body, m_chunk;
    uint64_t m_total;
    uint64_t m_supplied { 0 };
};

// A file that cannot be a backup is refused after its first members, not
// once it has been read whole: here each would run to 1 GiB.
TEST(BackupRead, RefusesEarlyWithoutReadingOn)
{
    struct Case {
        char const* head;
        char const* body;
        char const* error;
    };
    // A valid list element with its trailing comma, so that repeating it gives a list that never
    // closes. As these elements are valid, a refusal has to come from what stands in the head.
    std::string const session = R"({"model":"m","createTime":1,"updateTime":1,"sessionName":"","uuid":"u","instruction":""},)";
    Case const cases[] = {
        { "[", "0,", "not a Kestrel backup file; nothing was restored" },
        { "\"", "abc", "not a Kestrel backup file; nothing was restored" },
        { R"({"notes":")", "abc", "not a Kestrel backup file; nothing was restored" },
        { R"({"format":"other","sessions":[)", session.c_str(), "not a Kestrel backup file; nothing was restored" },
        { R"({"format":"kestrel-backup","version":2,"sessions":[)", session.c_str(),
            "this backup has a format version this Kestrel does not know (2); nothing was restored" },
        { R"({"format":"kestrel-backup","version":1,"sessions":[{"model":7},)", session.c_str(),
            "the backup file is damaged: " },
        { R"({"format":"kestrel-backup","version":1,"sessions":7,"messages":[)", "[]", "the backup file is damaged: \"sessions\" is not a list" },
        { "\x00\x01", "\x02", "the backup file is damaged or incomplete; nothing was restored" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.head);
        EndlessStream source(c.head, c.body, uint64_t { 1 } << 30);
        std::istream in(&source);
        auto const read = readBackup(in);
        ASSERT_FALSE(read);
        // Just the start is compared, because some messages go on with details of the damage.
        EXPECT_EQ(read.error().message.rfind(c.error, 0), 0u) << read.error().message;
        // The bound is 1 MiB of a possible 1 GiB, which leaves room for buffering but not for
        // reading the whole input.
        EXPECT_LT(source.supplied(), 1u << 20) << "read on after the refusal";
    }

    // A backup is read whole, element by element, as before.
    std::string text = R"({"format":"kestrel-backup","version":1,"sessions":[)" + session + session;
    // Removes the comma after the second session, which JSON does not allow before the closing
    // bracket.
    text.pop_back();
    // The unknown member "later", with nested values, must be skipped without upsetting the rest.
    text += R"(],"messages":[],"extFiles":[],"images":[],"later":{"a":[1,{"b":2}]}})";
    std::istringstream good(text);
    auto const read = readBackup(good);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->sessions.size(), 2u);
    EXPECT_EQ(read->sessions[1].Model, "m");
}

TEST_F(BackupTest, BackUpDeleteRestoreRestoreAgain)
{
    initWith();
    send("draw a kestrel [[image]]");
    send("and a falcon");
    auto const session = call("ListAllSessions").at(0)["uuid"].get<std::string>();
    auto const before = store->ReadAllConversations().value();

    auto const file = dir() / "backup.json";
    shell->answer(file.string());
    EXPECT_EQ(call("BackupAll"), file.string());
    auto const text = readFile(file);
    EXPECT_EQ(text.find("test-key"), std::string::npos); // never the API key
    EXPECT_EQ(json::parse(text)["version"], 1);

    ASSERT_TRUE(call("DeleteSession", json::array({ session })).is_null());
    // Drops the events of the earlier steps, so the count below covers the restore alone.
    sink->clear();
    shell->answer(file.string());
    EXPECT_EQ(call("RestoreBackup").dump(), R"({"sessions":1,"messages":4})");
    EXPECT_EQ(sink->count("update-session-list"), 1u);
    auto const after = store->ReadAllConversations().value();
    ASSERT_EQ(after.messages.size(), before.messages.size());
    for (size_t i = 0; i < before.messages.size(); ++i) {
        auto a = after.messages[i], b = before.messages[i];
        // Row IDs may differ after a restore, so they are levelled out; the other compared fields
        // must match.
        a.ID = b.ID = 0;
        EXPECT_EQ(a, b);
    }
    ASSERT_EQ(after.images.size(), 1u);
    EXPECT_EQ(after.images[0].Data, before.images[0].Data);
    // Restored messages must also be found by search, not just be present in the store.
    EXPECT_EQ(call("SearchMessages", json::array({ "falcon", 5 })).size(), 1u);

    // The sessions now exist again, so restoring the same file adds nothing and reports zero for
    // both counts.
    shell->answer(file.string());
    EXPECT_EQ(call("RestoreBackup").dump(), R"({"sessions":0,"messages":0})");
    shell->answer("");
    EXPECT_EQ(call("RestoreBackup").dump(), R"({"sessions":0,"messages":0})");
}

#ifndef _WIN32
// Files written larger than `bytes` fail with EFBIG while it lives, as on a
// full disk: the write itself fails, not the open.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, because the default action of SIGXFSZ
    // ends the process; ignored, the write returns an error instead. Only the soft limit changes:
    // the hard limit stays as it was, so the destructor can raise the soft one again.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit { bytes, m_old.rlim_max };
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse, lifting the limit before the signal gets its old handler back.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

// Directory order is unspecified, so the names are sorted to make the lists comparable.
std::vector<std::string> folderNames(std::filesystem::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A backup or an export that cannot be written whole leaves the chosen file
// as it was and no partial file beside it; one that can replaces it.
TEST_F(BackupTest, FailedWriteLeavesTheChosenFileAsItWas)
{
    initWith();
    // The prompt alone is over the 4096-byte limit set below, so all three outputs are too large
    // to be written. Its closing words come after the 6000 bytes, so finding them later shows that
    // the file was written past that point.
    send(std::string(6000, 'k') + " a long prompt");
    auto const session = call("ListAllSessions").at(0)["uuid"].get<std::string>();
    // A folder of its own, so that its listing shows a leftover temporary file at once. The prompt
    // asks for no image, so the Markdown export adds no image folder either.
    auto const folder = dir() / "chosen";
    std::filesystem::create_directories(folder);
    auto const target = folder / "kept.json";
    std::string const old = "the user's earlier file\n";

    struct Case {
        char const* method;
        json args;
    };
    Case const cases[] = {
        { "BackupAll", json::array() },
        { "ExportSession", json::array({ session, "json" }) },
        { "ExportSession", json::array({ session, "md" }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.method + c.args.dump());
        // The temporary stream is closed at the end of this statement, so the old text is on disk
        // before the call starts.
        std::ofstream(target, std::ios::binary | std::ios::trunc) << old;
        shell->answer(target.string());
        Result<BridgeJson> result;
        {
            // The limit holds for the whole process, so it is confined to this one call and is
            // gone before the second attempt, which must succeed.
            FileSizeLimit limit(4096);
            result = tryCall(c.method, c.args);
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message.rfind("cannot write " + target.string() + ": ", 0), 0u) << result.error().message;
        EXPECT_EQ(readFile(target), old);
        EXPECT_EQ(folderNames(folder), std::vector<std::string> { "kept.json" });

        shell->answer(target.string());
        EXPECT_EQ(call(c.method, c.args), target.string());
        EXPECT_NE(readFile(target).find("a long prompt"), std::string::npos);
        EXPECT_EQ(folderNames(folder), std::vector<std::string> { "kept.json" });
    }
}
#endif

// A restored backup's attachment paths are shown with their prompts but
// never become attachable (nor openable): only files chosen since start, or
// sent by this installation's own exchanges, are.
TEST_F(BackupTest, RestoredAttachmentPathsAreShownNotTrusted)
{
    initWith();
    auto const sent = writeFile("sent.txt", 5);
    auto const secret = writeFile("secret.txt", 7); // never chosen here
    shell->answer(sent.string());
    call("ChooseFile");
    send("with a file");
    auto const file = dir() / "backup.json";
    shell->answer(file.string());
    call("BackupAll");

    // Someone else's backup, naming another file, with new ids.
    auto doc = json::parse(readFile(file));
    // The original session is still in the store, so the copy needs new ids to be restored as
    // something new. Each message's Uuid must follow the session's.
    doc["sessions"][0]["uuid"] = "restored-session";
    for (auto& m : doc["messages"]) {
        m["Uuid"] = "restored-session";
        m["MsgUUID"] = m["MsgUUID"].get<std::string>() + "-r";
    }
    ASSERT_EQ(doc["extFiles"].size(), 1u);
    doc["extFiles"][0]["path"] = secret.string();
    // Taken after the loop, so that it picks up the renamed message id and the path belongs to a
    // restored prompt.
    doc["extFiles"][0]["msgUUID"] = doc["messages"][0]["MsgUUID"];
    std::ofstream(dir() / "theirs.json", std::ios::binary) << doc.dump();
    shell->answer((dir() / "theirs.json").string());
    EXPECT_EQ(call("RestoreBackup").dump(), R"({"sessions":1,"messages":2})");

    makeEngine(engineOptions()); // a later launch: nothing chosen yet
    initWith();
    // The new engine still finds the restored session in the store, and its path is shown even
    // though it may not be attached.
    auto const shown = call("GetHistoryMessageRecord", json::array({ "restored-session" }));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]["files"][0]["path"], secret.string());
    EXPECT_FALSE(client->IsKnownAttachment(secret.string()));
    // Both paths are offered and one comes back: sent.txt, which this installation sent in its own
    // exchange. Dumping the path through json gives it the same escaping as in the reply.
    EXPECT_EQ(call("AttachFiles", json::array({ json::array({ secret.string(), sent.string() }) })).dump(),
        R"([{"path":)" + json(sent.string()).dump() + R"(,"fileType":"doc"}])");
    send("and again");
    // Looks at the request that really went out: the last content of the last body is the new
    // prompt, with one part for the text and one for the file.
    auto const parts = server().streamBodies().back()["contents"].back()["parts"];
    ASSERT_EQ(parts.size(), 2u);
    // Five bytes are the content of sent.txt; secret.txt was written with seven.
    EXPECT_EQ(parts[1]["inlineData"]["data"], base64::encode("xxxxx"));
}

TEST_F(BackupTest, RefusedFilesChangeNothing)
{
    initWith();
    send("keep me");
    auto const file = dir() / "backup.json";
    shell->answer(file.string());
    call("BackupAll");
    auto const whole = readFile(file);
    auto const session = call("ListAllSessions").at(0)["uuid"].get<std::string>();
    // With the store emptied first, anything a refused restore left behind would show up below.
    ASSERT_TRUE(call("DeleteSession", json::array({ session })).is_null());

    auto newer = json::parse(whole);
    newer["version"] = 2;
    auto missingField = json::parse(whole);
    // The first message stays intact and the second is broken, so a restore that stored records as
    // it read them would leave some behind.
    missingField["messages"][1].erase("Role");
    struct Case {
        std::string text;
        char const* error;
    };
    Case const cases[] = {
        { whole.substr(0, whole.size() / 2), "the backup file is damaged or incomplete; nothing was restored" },
        { newer.dump(), "this backup has a format version this Kestrel does not know (2); nothing was restored" },
        { R"({"sessions":[]})", "not a Kestrel backup file; nothing was restored" },
        { missingField.dump(), "the backup file is damaged" },
    };
    // A 1 GiB file (sparse: one bracket, then zeros) is refused at its start.
    {
        std::ofstream(dir() / "huge.json", std::ios::binary) << "[";
        std::filesystem::resize_file(dir() / "huge.json", uint64_t { 1 } << 30);
        shell->answer((dir() / "huge.json").string());
        auto const result = tryCall("RestoreBackup");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "not a Kestrel backup file; nothing was restored");
        std::filesystem::remove(dir() / "huge.json");
    }
    for (auto const& c : cases) {
        std::ofstream(dir() / "bad.json", std::ios::binary | std::ios::trunc) << c.text;
        shell->answer((dir() / "bad.json").string());
        auto const result = tryCall("RestoreBackup");
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error().message.rfind(c.error, 0), 0u) << result.error().message;
        // Checked after each refused file, so a partial restore is pinned to the case that caused
        // it.
        EXPECT_EQ(call("ListAllSessions").dump(), "[]");
        EXPECT_TRUE(store->ReadAllConversations()->messages.empty());
    }
}

} // namespace
} // namespace kestrel::engine::testing
