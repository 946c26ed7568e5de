// Exchanges that the process or the disk lets down: a driver killed while a
// reply streams leaves the prompt and the reply so far, marked unfinished;
// writes refused by a full disk are kept and written once space returns.

#include "EngineTestSupport.h"
#include "core/Utf8Path.h"

#include <sqlite3.h>

#include <cstring>
#include <thread>

#include <fcntl.h>

namespace kestrel::engine::testing {
namespace {

// ---- Killed mid-reply ------------------------------------------------------------

// The reply rows of app.db as another reader sees them now.
std::vector<store::MessageRecord> replyRowsIn(std::filesystem::path const& db)
{
    // Any failure below leaves this empty, so a caller that polls sees a database that is absent
    // or not yet set up as having no rows.
    std::vector<store::MessageRecord> out;
    sqlite3* handle = nullptr;
    // Read-only without the create flag, so polling cannot create the file before the driver does.
    if (sqlite3_open_v2(utf8Of(db).c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The driver may hold a lock while it saves; wait up to a second for it instead of failing
        // at once.
        sqlite3_busy_timeout(handle, 1000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT message FROM message_records WHERE role = 'model'", -1, &stmt, nullptr)
            == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                store::MessageRecord r;
                auto const* text = sqlite3_column_text(stmt, 0);
                // A NULL column comes back as a null pointer, which std::string must not be built
                // from. The text is copied because SQLite's pointer lasts only until the next
                // step.
                r.Message = text ? reinterpret_cast<char const*>(text) : "";
                out.push_back(std::move(r));
            }
        }
        // Has to come before the close, which refuses while a statement is open. After a failed
        // prepare the pointer is null and this does nothing.
        sqlite3_finalize(stmt);
    }
    // Outside the branch because a failed open can still hand back a handle that needs closing.
    sqlite3_close(handle);
    return out;
}

// Runs the real driver as a child process, polls its database from outside until part of a reply
// is there, kills it, then opens the same data directory in this process to see what was left.
TEST(KilledMidReply, ThePromptAndTheReplySoFarSurviveMarkedUnfinished)
{
    auto& server = FakeServer::instance();
    server.reset();
    // The process id keeps test processes running at the same time apart; the removal clears what
    // an earlier run with the same id left.
    auto const dir = std::filesystem::temp_directory_path() / ("kestrel-killed-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    int input[2];
    ASSERT_EQ(pipe(input), 0);
    pid_t const pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The pipe's read end becomes the driver's standard input. Both original descriptors are
        // then closed: a write end left open in the child would keep its own input from ever
        // ending.
        dup2(input[0], 0);
        close(input[0]);
        close(input[1]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        auto dataDir = "--data-dir=" + (dir / "data").string();
        auto endpoint = "--endpoint=" + server.endpoint();
        execl(KESTREL_HEADLESS, KESTREL_HEADLESS, "--serial", dataDir.c_str(), endpoint.c_str(), nullptr);
        // Reached only if execl fails. _exit skips the exit handlers and stream buffers inherited
        // from the test process, which exit would run and flush a second time.
        _exit(127);
    }
    close(input[0]);
    // 60 seconds at one piece every 100 ms makes 600 pieces, far more than can stream before the
    // kill. The prompt is pasted into the JSON below unescaped, so it must hold no quotes or
    // backslashes.
    std::string const prompt = "a long answer, please [[slow seconds=60 every_ms=100]]";
    // One request per line, in the order they depend on: the configuration, then Init, then the
    // message.
    std::string lines = R"({"id":1,"object":"client","method":"SaveOrUpdateConfig","args":[{"uuid":"c1","apikey":"test-key","defaultModel":"gemini-flash-latest"}]})"
                        "\n"
                        R"({"id":2,"object":"client","method":"Init"})"
                        "\n"
                        R"({"id":3,"object":"client","method":"SendMessageStream","args":[")"
        + prompt + "\"]}\n";
    ASSERT_EQ(write(input[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));

    // Killed once some of the reply is on the disk (it is saved every two
    // seconds while it streams).
    auto const db = dir / "data" / "app.db";
    bool partial = false;
    // Up to 400 sleeps of 50 ms, about 20 seconds, which is well short of the 60 the reply would
    // take.
    for (int i = 0; i < 400 && !partial; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto rows = replyRowsIn(db);
        partial = !rows.empty() && !rows.front().Message.empty();
    }
    // SIGKILL cannot be caught, so the driver gets no chance to save or tidy up. Waiting for it
    // means the process is gone and its file locks are released before the store is opened.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Kept open until now so that the driver's input did not end while the reply streamed.
    close(input[1]);
    // Checked only after the kill and the wait, so a failure here leaves no child running.
    ASSERT_TRUE(partial) << "no reply row appeared while the reply streamed";

    auto opened = store::Store::open(dir / "data", store::makeMemoryCredentialStore());
    ASSERT_TRUE(opened) << opened.error().message;
    auto store = *opened;
    auto sessions = store->QueryAllSessions().value();
    ASSERT_EQ(sessions.size(), 1u);
    auto records = store->GetHistoryMessage(sessions[0].Uuid).value();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Role, "user");
    EXPECT_EQ(records[0].Message, prompt);
    EXPECT_FALSE(records[0].ResponseIsError);
    EXPECT_EQ(records[1].Role, "model");
    EXPECT_TRUE(records[1].Message.starts_with("slow 1 slow 2 ")) << records[1].Message;
    // Piece 600 would be the last one, so ending with it would mean the reply had run to its end.
    EXPECT_FALSE(records[1].Message.ends_with("slow 600 ")) << "the reply was cut off, not finished";
    EXPECT_FALSE(records[1].Finished);
    EXPECT_FALSE(records[1].IsError);
    EXPECT_EQ(records[1].ErrInfo, "unfinished");
    store.reset();
    std::filesystem::remove_all(dir);
}

// The records of a finished exchange replace those stored while it ran.
class RunningRecordsTest : public ServerTest {
protected:
    GeminiClient::Options engineOptions() override
    {
        auto options = ServerTest::engineOptions();
        // With no interval to wait out, partial saves fall due even in a reply that streams for
        // only about 80 ms.
        options.partialSaveInterval = std::chrono::milliseconds(0);
        return options;
    }
};

TEST_F(RunningRecordsTest, AFinishedReplyReplacesWhatWasStoredWhileItStreamed)
{
    initWith();
    send("[[text chunks=4 delay_ms=20]]");
    auto stored = records(sessionId());
    // Still one prompt and one reply: rows kept from the partial saves would raise the count.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].Message, "[[text chunks=4 delay_ms=20]]");
    EXPECT_EQ(stored[1].Message, "This is chunk 1 of 4. This is chunk 2 of 4. This is chunk 3 of 4. This is chunk 4 of 4. ");
    EXPECT_TRUE(stored[1].Finished);
    EXPECT_EQ(stored[1].ErrInfo, "");
    // Found once by search, with its whole text.
    auto hits = call("SearchMessages", json::array({ "chunk 4 of 4", 10 }));
    ASSERT_EQ(hits.size(), 1u);
}

// ---- A full disk -----------------------------------------------------------------

// The default VFS with writes that fail as on a full disk while `full` is set.
struct FullDisk {
    // Atomic because the test sets it while SQLite may be writing on another thread.
    static inline std::atomic<bool> full { false };
    static inline sqlite3_vfs* real = nullptr;
    static inline sqlite3_vfs vfs {};
    static inline sqlite3_io_methods methods {};

    struct File {
        // Must stay the first member: SQLite passes sqlite3_file pointers around, and inner()
        // casts them back to File.
        sqlite3_file base;
        sqlite3_file* inner;
    };
    static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner; }

    static void install()
    {
        // A second run would find this VFS as the default and take it for the real one, so that
        // each open would call itself without end.
        if (real)
            return;
        real = sqlite3_vfs_find(nullptr);
        // The copy keeps the real functions for everything not replaced below, such as deleting
        // files and checking that they exist.
        vfs = *real;
        vfs.zName = "kestrel-full-disk";
        // SQLite allocates this many bytes per open file, so one block holds File and, right
        // behind it at f + 1, the real VFS's own file object.
        vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
        vfs.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
            auto* f = reinterpret_cast<File*>(file);
            f->inner = reinterpret_cast<sqlite3_file*>(f + 1);
            int rc = real->xOpen(real, name, f->inner, flags, outFlags);
            // SQLite calls xClose on any file whose methods are set, even after a failed open, so
            // they stay null then.
            f->base.pMethods = rc == SQLITE_OK ? &methods : nullptr;
            return rc;
        };
        // Version 1 tells SQLite not to look for the shared memory and mapping methods, which are
        // left null here.
        methods.iVersion = 1;
        methods.xClose = [](sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); };
        methods.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return inner(f)->pMethods->xRead(inner(f), p, n, o); };
        methods.xWrite = [](sqlite3_file* f, void const* p, int n, sqlite3_int64 o) {
            // Only writes fail. Reads and locks go on working, so stored records can still be read
            // while the disk counts as full.
            return full ? SQLITE_FULL : inner(f)->pMethods->xWrite(inner(f), p, n, o);
        };
        methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return inner(f)->pMethods->xTruncate(inner(f), s); };
        methods.xSync = [](sqlite3_file* f, int flags) { return inner(f)->pMethods->xSync(inner(f), flags); };
        methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return inner(f)->pMethods->xFileSize(inner(f), s); };
        methods.xLock = [](sqlite3_file* f, int l) { return inner(f)->pMethods->xLock(inner(f), l); };
        methods.xUnlock = [](sqlite3_file* f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); };
        methods.xCheckReservedLock = [](sqlite3_file* f, int* r) { return inner(f)->pMethods->xCheckReservedLock(inner(f), r); };
        methods.xFileControl = [](sqlite3_file* f, int op, void* a) { return inner(f)->pMethods->xFileControl(inner(f), op, a); };
        methods.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
        methods.xDeviceCharacteristics = [](sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); };
        // The 1 makes this the default VFS, so databases opened from now on without naming one go
        // through it. It stays registered for the rest of the process and passes everything on
        // while full is false.
        sqlite3_vfs_register(&vfs, 1);
    }
};

class FullDiskTest : public ServerTest {
protected:
    void SetUp() override
    {
        // Before the base set-up, because a database opened earlier would keep the real VFS.
        FullDisk::install();
        FullDisk::full = false;
        ServerTest::SetUp();
    }
    void TearDown() override
    {
        // The flag is static and outlives the fixture, so it is cleared before the base class
        // shuts down and the next test starts.
        FullDisk::full = false;
        ServerTest::TearDown();
    }
    GeminiClient::Options engineOptions() override
    {
        auto options = ServerTest::engineOptions();
        // Read when the options are built, so a test has to set retryInterval before it calls
        // makeEngine.
        options.unsavedRetryInterval = retryInterval;
        return options;
    }

    // The "finished" ends told for the reply, in order.
    std::vector<BridgeJson> ends()
    {
        std::vector<BridgeJson> out;
        for (auto const& c : sink->chat())
            if (c["message"]["finished"].get<bool>())
                out.push_back(c["message"]);
        return out;
    }

    // An hour means the timer does not fire within a test unless the test shortens it.
    std::chrono::milliseconds retryInterval { std::chrono::hours(1) };
};

TEST_F(FullDiskTest, AnExchangeRefusedForLackOfSpaceIsKeptAndWrittenOnceThereIsSpace)
{
    struct Case {
        char const* name;
        std::chrono::milliseconds retry;
        bool nextExchange; // written with the next exchange, not by the timer
    };
    Case const cases[] = {
        { "by the periodic retry", std::chrono::milliseconds(50), false },
        { "with the next exchange", std::chrono::hours(1), true },
    };
    for (auto const& c : cases) {
        retryInterval = c.retry;
        makeEngine(engineOptions());
        initWith();
        send("first");
        auto const session = sessionId();
        // Drops the events of the first exchange, so ends() counts from the second one on.
        sink->clear();

        FullDisk::full = true;
        send("second");
        FullDisk::full = false;
        auto told = ends();
        ASSERT_EQ(told.size(), 1u) << c.name;
        EXPECT_EQ(told[0]["isError"], true) << c.name;
        EXPECT_EQ(told[0]["errInfo"], "not saved: database or disk is full") << c.name;
        // Just the first exchange's prompt and reply: nothing of the refused one was stored in
        // part.
        EXPECT_EQ(records(session).size(), 2u) << c.name;

        if (c.nextExchange)
            send("third");
        // Two ends are awaited: the refused reply's error and the same reply told again once it is
        // written. With a third exchange its own end may follow, so later ends are not counted
        // exactly.
        ASSERT_TRUE(sink->waitFor([](auto const& events) {
            size_t finished = 0;
            for (auto const& e : events)
                finished += e.name == "chat-message" && e.args.at(0)["message"]["finished"].template get<bool>();
            return finished >= 2;
        })) << c.name;
        told = ends();
        // The same id shows that this is the refused reply again, now without its error, and not a
        // new message.
        EXPECT_EQ(told[1]["id"], told[0]["id"]) << c.name << ": the pending reply is told first";
        EXPECT_EQ(told[1]["isError"], false) << c.name;
        EXPECT_EQ(told[1]["errInfo"], "") << c.name;

        auto stored = records(session);
        // Two records per exchange: three exchanges make 6, two make 4. The kept exchange sits at
        // 2 and 3, ahead of the third, so the conversation keeps its order.
        ASSERT_EQ(stored.size(), c.nextExchange ? 6u : 4u) << c.name;
        EXPECT_EQ(stored[2].Message, "second") << c.name;
        EXPECT_EQ(stored[3].Message, "Hello! I am the fake Gemini server. How can I help you today?") << c.name;
        EXPECT_TRUE(stored[3].Finished) << c.name;
        if (c.nextExchange) {
            EXPECT_EQ(stored[4].Message, "third") << c.name;
        }
        // Lets this engine's background work end before the next case replaces the engine.
        client->WaitForBackgroundTasks();
    }
}

} // namespace
} // namespace kestrel::engine::testing
