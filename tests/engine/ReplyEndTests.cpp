// How a reply ends, through the page dispatcher against the fake server:
// long and stalled streams, blocked prompts and replies cut short, store
// writes that fail, settings saved or the session reopened mid-reply, the
// keyring read outside the engine's lock, and cancelling at shutdown.

#include "EngineTestSupport.h"
#include "core/Utf8Path.h"

#include <sqlite3.h>

#include <future>
#include <thread>

namespace kestrel::engine::testing {
namespace {

class ReplyEndTest : public ServerTest {
protected:
    BridgeJson lastChat() const
    {
        auto chat = sink->chat();
        return chat.empty() ? BridgeJson() : chat.back()["message"];
    }
};

// ---- Long and stalled streams ------------------------------------------------

class StreamLimitTest : public ReplyEndTest {
protected:
    // The real limits are 30 s for the headers and 120 s of silence; scaled
    // down here so that a reply longer than the header limit takes seconds.
    GeminiClient::Options engineOptions() override
    {
        auto options = ReplyEndTest::engineOptions();
        options.headerTimeout = std::chrono::milliseconds(1500);
        options.stallTimeout = std::chrono::seconds(2);
        return options;
    }
};

TEST_F(StreamLimitTest, ALongSlowReplySucceedsAStalledOneFailsNamingTheStall)
{
    initWith();
    // Four seconds of reply, a chunk every 500 ms: well past the header limit.
    send("[[slow seconds=4 every_ms=500]]");
    auto last = lastChat();
    EXPECT_EQ(last["isError"], false) << last["errInfo"];
    EXPECT_EQ(shown().size(), 8u);
    EXPECT_EQ(shown().back(), "slow 8 ");
    auto stored = records(sessionId());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[1].Finished);

    // One chunk, then silence longer than the stall limit. Its request
    // carries the slow exchange's two turns.
    send("[[stall ms=6000]]");
    EXPECT_EQ(bodySending("[[stall ms=6000]]")["contents"].size(), 3u);
    last = lastChat();
    EXPECT_EQ(last["isError"], true);
    EXPECT_EQ(last["errInfo"], "error reading response stream: the reply stalled: no data for 2 s");
    stored = records(sessionId());
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[3].Message, "Waiting... ");
    EXPECT_EQ(stored[3].ErrInfo, "error reading response stream: the reply stalled: no data for 2 s");
    auto history = historySentWith("next");
    ASSERT_EQ(history.size(), 2u) << "the stalled exchange left the history";
    EXPECT_EQ(history[0]["parts"][0]["text"], "[[slow seconds=4 every_ms=500]]");
}

// ---- Blocked prompts, replies cut short, empty replies -----------------------

TEST_F(ReplyEndTest, BlockedCutShortAndEmptyReplies)
{
    struct Case {
        std::string prompt;
        std::vector<std::string> shown;
        bool failed;
        std::string errInfo; // of the last chat-message, and the model record's ErrInfo
        size_t history;      // turns in the history afterwards
    };
    std::vector<Case> cases = {
        // The error event itself shows nothing ("").
        { "[[blocked]]", { "" }, true, "prompt blocked: SAFETY", 0 },
        { "[[blocked reason=PROHIBITED_CONTENT message=1]]", { "" }, true,
            "prompt blocked: PROHIBITED_CONTENT: The prompt was blocked for safety reasons.", 0 },
        { "[[finish reason=MAX_TOKENS]]", { "This is chunk 1 of 2. ", "This is chunk 2 of 2. ", "and then the" }, false,
            "reply ended: output token limit reached", 2 },
        // Cut short before anything was shown: told, stored, nothing to send back.
        { "[[finish reason=SAFETY chunks=0]]", {}, false, "reply ended: SAFETY", 0 },
        { "[[noparts]]", {}, true, "empty reply", 0 },
        { "[[empty]]", {}, true, "empty reply", 0 },
        { "[[notresponse]]", { "Before. ", "", "After." }, true,
            R"(iterateResponseStream: error unmarshalling data data:{"kind":"keepalive","seq":1}. error: not a response: no candidates, promptFeedback or usageMetadata)",
            0 },
    };
    for (char const* reason : { "SAFETY", "RECITATION", "PROHIBITED_CONTENT", "BLOCKLIST", "SPII", "IMAGE_SAFETY", "OTHER", "A_REASON_NOT_KNOWN_YET" })
        cases.push_back({ std::string("[[finish reason=") + reason + " chunks=1]]", { "This is chunk 1 of 1. " }, false,
            std::string("reply ended: ") + reason, 2 });

    initWith();
    for (auto const& c : cases) {
        ASSERT_TRUE(call("CreateNewSession").is_null());
        sink->clear();
        send(c.prompt);
        EXPECT_EQ(shown(), c.shown) << c.prompt;
        auto chat = sink->chat();
        ASSERT_FALSE(chat.empty()) << c.prompt;
        EXPECT_EQ(chat.front()["action"], "add") << c.prompt;
        auto const& last = chat.back()["message"];
        EXPECT_EQ(last["finished"], true) << c.prompt;
        EXPECT_EQ(last["isError"], c.failed) << c.prompt;
        EXPECT_EQ(last["errInfo"], c.errInfo) << c.prompt;
        if (!c.failed) {
            // Only the last event carries the notice; the pieces before it are plain.
            for (size_t i = 0; i + 1 < chat.size(); ++i)
                EXPECT_EQ(chat[i]["message"]["errInfo"], "") << c.prompt;
        }

        auto stored = records(sessionId());
        ASSERT_EQ(stored.size(), 2u) << c.prompt;
        EXPECT_EQ(stored[0].ResponseIsError, c.failed) << c.prompt;
        EXPECT_EQ(stored[1].IsError, c.failed) << c.prompt;
        EXPECT_EQ(stored[1].Finished, !c.failed) << c.prompt;
        EXPECT_EQ(stored[1].ErrInfo, c.errInfo) << c.prompt;
        std::string joined;
        for (auto const& piece : c.shown)
            joined += piece;
        EXPECT_EQ(stored[1].Message, joined) << c.prompt;
        auto history = historySentWith("next");
        EXPECT_EQ(history.size(), c.history) << c.prompt;
        if (!history.empty()) {
            EXPECT_EQ(history[0]["parts"][0]["text"], c.prompt);
        }
    }

    // A reply cut short stays in the conversation: the next request sends it back.
    ASSERT_TRUE(call("CreateNewSession").is_null());
    send("[[finish reason=MAX_TOKENS chunks=1]]");
    send("go on");
    auto body = server().streamBodies().back();
    ASSERT_EQ(body["contents"].size(), 3u);
    EXPECT_EQ(body["contents"][1]["parts"][1]["text"], "and then the");
}

// ---- Store writes that fail ----------------------------------------------------

// A second connection to app.db that holds the write lock until released.
class WriteLock {
public:
    explicit WriteLock(std::filesystem::path const& file)
    {
        EXPECT_EQ(sqlite3_open(utf8Of(file).c_str(), &m_db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void release()
    {
        if (m_db) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~WriteLock() { release(); }

private:
    sqlite3* m_db { nullptr };
};

TEST_F(ReplyEndTest, ALockedStoreIsToldAndRetriedOnceAfterTheExchange)
{
    initWith();
    send("first");
    auto session = sessionId();
    ASSERT_EQ(records(session).size(), 2u);
    sink->clear();

    // The store's busy timeout runs out: the reply shows, its last event says
    // it was not saved. The lock goes once the page was told, so the one
    // retry after the exchange stores both records.
    WriteLock lock(store->databasePath());
    std::thread releaser([&] {
        bool told = sink->waitFor(
            [](auto const& events) {
                for (auto const& e : events)
                    if (e.name == "chat-message" && e.args.at(0)["message"]["finished"].template get<bool>())
                        return true;
                return false;
            },
            std::chrono::seconds(30));
        EXPECT_TRUE(told);
        lock.release();
    });
    send("second");
    releaser.join();

    auto texts = shown();
    EXPECT_EQ(texts, (std::vector<std::string> { "Hello! ", "I am the fake Gemini server. ", "How can I help you today?" }));
    // The end first told that it was not saved; once written, a last event
    // for the same reply takes that notice back.
    std::vector<BridgeJson> ends;
    for (auto const& c : sink->chat())
        if (c["message"]["finished"].get<bool>())
            ends.push_back(c["message"]);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0]["isError"], true);
    EXPECT_EQ(ends[0]["errInfo"], "not saved: database is locked");
    EXPECT_EQ(ends[1]["id"], ends[0]["id"]);
    EXPECT_EQ(ends[1]["isError"], false);
    EXPECT_EQ(ends[1]["errInfo"], "");
    EXPECT_EQ(ends[1]["message"], "");

    auto stored = records(session);
    ASSERT_EQ(stored.size(), 4u) << "the retry stored the prompt and its reply";
    EXPECT_EQ(stored[2].Message, "second");
    EXPECT_FALSE(stored[3].IsError);
    EXPECT_EQ(stored[3].ErrInfo, "");
    EXPECT_EQ(stored[3].Message, "Hello! I am the fake Gemini server. How can I help you today?");
    EXPECT_EQ(sink->names().back(), "update-session-list");
    // The reply is in the conversation either way.
    auto history = historySentWith("third");
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[2]["parts"][0]["text"], "second");
}

// ---- Settings saved or the session reopened while a reply streams ------------

TEST_F(ReplyEndTest, SavingSettingsOrReopeningMidReplyKeepsTheWholeHistory)
{
    struct Case {
        char const* name;
        std::function<void(std::string const& session)> during;
    };
    Case const cases[] = {
        { "ReInit", [&](std::string const&) { EXPECT_TRUE(call("ReInit").is_null()); } },
        { "LoadSavedSession of the streaming session",
            [&](std::string const& session) { EXPECT_TRUE(call("LoadSavedSession", json::array({ session })).is_null()); } },
    };
    for (auto const& c : cases) {
        initWith({ { "sessionLoadModel", 2 } });
        send("earlier");
        auto session = sessionId();
        sink->clear();
        std::thread exchange([&] { send("[[text chunks=4 delay_ms=300]]"); });
        ASSERT_TRUE(sink->waitForChat(1)) << c.name;
        c.during(session);
        exchange.join();

        send("next");
        auto body = server().streamBodies().back();
        ASSERT_EQ(body["contents"].size(), 5u) << c.name;
        EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "earlier") << c.name;
        EXPECT_EQ(body["contents"][2]["parts"][0]["text"], "[[text chunks=4 delay_ms=300]]") << c.name;
        EXPECT_EQ(body["contents"][3]["parts"][0]["text"], "This is chunk 1 of 4. ") << c.name;
        EXPECT_EQ(records(session).size(), c.name == std::string("ReInit") ? 4u : 6u) << c.name;
    }

    // Another session opened mid-reply still keeps the reply out of it.
    initWith({ { "sessionLoadModel", 2 } });
    send("other");
    auto other = sessionId();
    ASSERT_TRUE(call("CreateNewSession").is_null());
    sink->clear();
    std::thread exchange([&] { send("[[text chunks=3 delay_ms=300]]"); });
    ASSERT_TRUE(sink->waitForChat(1));
    call("LoadSavedSession", json::array({ other }));
    exchange.join();
    auto history = historySentWith("next");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["parts"][0]["text"], "other");
}

// ---- The keyring is read outside the engine's lock -----------------------------

// A credential store whose lookups wait until opened, like a keyring that
// takes its time over D-Bus.
class GatedKeyring final : public store::CredentialStore {
public:
    Result<void> store(std::string const& uuid, std::string const& secret) override { return m_inner->store(uuid, secret); }
    Result<std::optional<std::string>> lookup(std::string const& uuid) override
    {
        {
            std::unique_lock lock(m_mutex);
            ++m_waiting;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_open; });
            --m_waiting;
        }
        return m_inner->lookup(uuid);
    }
    Result<void> remove(std::string const& uuid) override { return m_inner->remove(uuid); }

    void setOpen(bool open)
    {
        std::lock_guard lock(m_mutex);
        m_open = open;
        m_changed.notify_all();
    }
    bool waitForLookup()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_waiting > 0; });
    }

private:
    std::shared_ptr<store::CredentialStore> m_inner { store::makeMemoryCredentialStore() };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open { true };
    int m_waiting { 0 };
};

TEST_F(ReplyEndTest, InitAndReInitReadTheKeyringOutsideTheEngineLock)
{
    auto keyring = std::make_shared<GatedKeyring>();
    auto opened = store::Store::open(dir() / "gated", keyring);
    ASSERT_TRUE(opened) << opened.error().message;
    store = *opened;
    makeEngine(engineOptions());
    initWith();

    for (char const* method : { "Init", "ReInit" }) {
        keyring->setOpen(false);
        auto pending = std::async(std::launch::async, [&] { return tryCall(method); });
        ASSERT_TRUE(keyring->waitForLookup()) << method;
        // While the keyring has not answered, calls that take the engine's
        // lock go through (a streaming reply takes it for each of its steps).
        auto other = std::async(std::launch::async, [&] { return tryCall("ChangeModelKeepSession", json::array({ "gemini-2.5-pro" })); });
        bool through = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        keyring->setOpen(true);
        EXPECT_TRUE(through) << method << " held the engine's lock while the keyring was asked";
        EXPECT_TRUE(other.get()) << method;
        auto result = pending.get();
        EXPECT_TRUE(result) << method << ": " << result.error().message;
    }
}

// ---- Cancelling at shutdown ----------------------------------------------------

TEST_F(ReplyEndTest, CancellingEndsTheReplyWhereItIsAndTheConversationGoesOn)
{
    initWith();
    std::thread streaming([&] { send("[[slow seconds=60 every_ms=100]]"); });
    ASSERT_TRUE(sink->waitForChat(3));
    auto session = sessionId(); // told as the exchange opened
    client->CancelExchange();
    streaming.join();

    auto last = lastChat();
    EXPECT_EQ(last["finished"], true);
    EXPECT_EQ(last["isError"], false);
    EXPECT_EQ(last["errInfo"], "");
    auto stored = records(session);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[1].Finished);
    EXPECT_TRUE(stored[1].Message.starts_with("slow 1 slow 2 slow 3 ")) << stored[1].Message;
    EXPECT_EQ(stored[1].Message.find("slow 600 "), std::string::npos);
    std::string shownText;
    for (auto const& piece : shown())
        shownText += piece;
    EXPECT_EQ(stored[1].Message, shownText);

    // The part that arrived is in the conversation, and the next prompt goes out.
    send("next");
    auto body = server().streamBodies().back();
    ASSERT_EQ(body["contents"].size(), 3u);
    EXPECT_EQ(body["contents"][1]["parts"][0]["text"], "slow 1 ");
    EXPECT_EQ(records(session).size(), 4u);
    client->CancelExchange(); // nothing streams: no effect
    send("again");
    EXPECT_EQ(records(session).size(), 6u);
    EXPECT_EQ(lastChat()["isError"], false);
}

TEST_F(ReplyEndTest, ShutdownCancelsTheReplyAndStoresWhatArrived)
{
    initWith();
    std::thread streaming([&] { send("[[slow seconds=60 every_ms=100]]"); });
    ASSERT_TRUE(sink->waitForChat(3));
    auto session = sessionId(); // told as the exchange opened
    // A prompt sent meanwhile waits behind the streaming one, or comes in
    // after the shutdown: either way it is stored and never sent.
    std::thread queued([&] { send("queued prompt"); });
    EXPECT_TRUE(client->Shutdown(std::chrono::seconds(2)));
    streaming.join();
    queued.join();

    auto stored = records(session);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0].Message, "[[slow seconds=60 every_ms=100]]");
    EXPECT_FALSE(stored[0].ResponseIsError);
    EXPECT_TRUE(stored[1].Finished);
    EXPECT_FALSE(stored[1].IsError);
    EXPECT_TRUE(stored[1].Message.starts_with("slow 1 slow 2 slow 3 ")) << stored[1].Message;
    EXPECT_EQ(stored[1].Message.find("slow 600 "), std::string::npos);
    EXPECT_EQ(stored[2].Message, "queued prompt");
    EXPECT_EQ(stored[3].Message, "");
    EXPECT_TRUE(stored[3].Finished);
    EXPECT_EQ(server().streamBodies().size(), 1u) << "only the streaming prompt was sent";
}

// ---- Desktop notification of a finished reply -----------------------------------

class AnnounceTest : public ReplyEndTest {
protected:
    // Every reply counts as long here: how long is the decision's own table
    // (ReplyNotificationTests); this checks what reaches the shell.
    GeminiClient::Options engineOptions() override
    {
        auto options = ReplyEndTest::engineOptions();
        options.announceRepliesAfter = std::chrono::milliseconds(0);
        return options;
    }
};

TEST_F(AnnounceTest, AFinishedReplyIsAnnouncedWithItsSessionAndFirstLineOnlyWithoutFocus)
{
    initWith();
    shell->focused = false;
    send("first prompt");
    auto notes = shell->notifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, "Kestrel") << "an unnamed session";
    EXPECT_EQ(notes[0].second, "Hello! I am the fake Gemini server. How can I help you today?");

    // Named now; the reply starts with a heading and has more lines.
    call("UpdateSessionTitle", json::array({ sessionId(), "Fake chat" }));
    send("[[markdown]]");
    notes = shell->notifications();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].first, "Fake chat");
    EXPECT_EQ(notes[1].second, "Markdown showcase") << "the heading's text, without its marker";

    // The window has the focus: nothing.
    shell->focused = true;
    send("third prompt");
    EXPECT_EQ(shell->notifications().size(), 2u);
}

TEST_F(AnnounceTest, FailedAndStoppedRepliesAreNotAnnounced)
{
    initWith();
    shell->focused = false;
    send("[[error status=500]]");
    EXPECT_EQ(lastChat()["isError"], true);

    std::thread streaming([&] { send("[[slow seconds=60 every_ms=100]]"); });
    ASSERT_TRUE(sink->waitForChat(4));
    EXPECT_TRUE(call("StopMessageStream").is_null());
    streaming.join();
    EXPECT_EQ(lastChat()["errInfo"], "stopped");

    EXPECT_TRUE(shell->notifications().empty());
}

} // namespace
} // namespace kestrel::engine::testing
