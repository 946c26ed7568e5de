// Conversation control through the page dispatcher against the fake server:
// stopping a streaming reply, asking the last reply again.

#include "EngineTestSupport.h"

#include <future>
#include <regex>
#include <thread>

namespace kestrel::engine::testing {
namespace {

class ConversationControlTest : public ServerTest {
protected:
    bool waitForChat(size_t n)
    {
        return sink->waitFor([n](auto const& events) {
            size_t seen = 0;
            for (auto const& e : events)
                seen += e.name == "chat-message";
            return seen >= n;
        });
    }

    // The last "chat-message" of the reply whose first event had `id`.
    BridgeJson lastChatOf(std::string const& id) const
    {
        BridgeJson last;
        for (auto const& e : sink->chat())
            if (e["message"]["id"] == id)
                last = e["message"];
        return last;
    }

    // The stored-image ids that a reply's text links.
    static std::vector<std::string> imageLinks(std::string const& text)
    {
        std::vector<std::string> out;
        std::regex link(R"(/datainsqlitedb/([0-9a-f-]{36}))");
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it)
            out.push_back((*it)[1]);
        return out;
    }

    std::string joinedShown() const
    {
        std::string text;
        for (auto const& piece : shown())
            text += piece;
        return text;
    }
};

// ---- Stop ----------------------------------------------------------------------

TEST_F(ConversationControlTest, StopMidReplyKeepsWhatArrivedMarkedStoppedAndTheConversationGoesOn)
{
    initWith();
    std::thread streaming([&] { send("[[slow seconds=60 every_ms=100]]"); });
    ASSERT_TRUE(waitForChat(3));
    EXPECT_TRUE(call("StopMessageStream").is_null());
    streaming.join();
    auto session = sessionId();

    auto chat = sink->chat();
    auto const& last = chat.back()["message"];
    EXPECT_EQ(last["finished"], true);
    EXPECT_EQ(last["isError"], false);
    EXPECT_EQ(last["errInfo"], "stopped");
    for (size_t i = 0; i + 1 < chat.size(); ++i)
        EXPECT_EQ(chat[i]["message"]["errInfo"], "") << "only the last event carries the mark";

    auto stored = records(session);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_FALSE(stored[0].ResponseIsError);
    EXPECT_TRUE(stored[1].Finished);
    EXPECT_FALSE(stored[1].IsError);
    EXPECT_EQ(stored[1].ErrInfo, "stopped");
    EXPECT_TRUE(stored[1].Message.starts_with("slow 1 slow 2 slow 3 ")) << stored[1].Message;
    EXPECT_EQ(stored[1].Message, joinedShown());
    EXPECT_EQ(server().streamBodies().size(), 1u);

    // Both turns are in the conversation: the next request sends them back.
    send("next");
    auto body = server().streamBodies().back();
    ASSERT_EQ(body["contents"].size(), 3u);
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "[[slow seconds=60 every_ms=100]]");
    EXPECT_EQ(body["contents"][1]["role"], "model");
    std::string sentBack;
    for (auto const& part : body["contents"][1]["parts"])
        sentBack += part["text"].get<std::string>();
    EXPECT_EQ(sentBack, stored[1].Message);
    EXPECT_EQ(sink->chat().back()["message"]["errInfo"], "") << "the next reply is not marked";
    EXPECT_EQ(records(session).size(), 4u);
}

TEST_F(ConversationControlTest, StopBeforeTheFirstPieceFailsWithStoppedAndLeavesTheHistory)
{
    initWith();
    auto sent = std::async(std::launch::async, [&] { send("[[slow seconds=60 every_ms=100 first_ms=60000]]"); });
    // Stop is a no-op while nothing streams; ask until the exchange has ended.
    while (sent.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        EXPECT_TRUE(call("StopMessageStream").is_null());
    sent.get();
    auto session = sessionId();

    auto chat = sink->chat();
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0]["action"], "add");
    EXPECT_EQ(chat[0]["message"]["finished"], true);
    EXPECT_EQ(chat[0]["message"]["isError"], true);
    EXPECT_EQ(chat[0]["message"]["errInfo"], "stopped");

    auto stored = records(session);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0].ResponseIsError);
    EXPECT_TRUE(stored[1].IsError);
    EXPECT_FALSE(stored[1].Finished);
    EXPECT_EQ(stored[1].ErrInfo, "stopped");
    EXPECT_EQ(stored[1].Message, "");

    send("next");
    auto body = server().streamBodies().back();
    EXPECT_EQ(body["contents"].size(), 1u) << "the stopped exchange left the history";
}

TEST_F(ConversationControlTest, StopLeavesTheQueuedExchangeAloneAndNothingStopsWhenNothingStreams)
{
    initWith();
    EXPECT_TRUE(call("StopMessageStream").is_null()) << "nothing streams: resolves, no effect";
    EXPECT_TRUE(sink->chat().empty());

    std::thread streaming([&] { send("[[slow seconds=60 every_ms=100]]"); });
    ASSERT_TRUE(waitForChat(1));
    std::thread queued([&] { send("queued prompt"); });
    ASSERT_TRUE(waitForChat(3));
    call("StopMessageStream");
    streaming.join();
    queued.join();

    auto stored = records(sessionId());
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[1].ErrInfo, "stopped");
    EXPECT_EQ(stored[2].Message, "queued prompt");
    EXPECT_EQ(stored[3].Message, "Hello! I am the fake Gemini server. How can I help you today?");
    EXPECT_TRUE(stored[3].Finished);
    EXPECT_EQ(stored[3].ErrInfo, "");
    EXPECT_EQ(lastChatOf(stored[3].MsgUUID)["errInfo"], "");
    // The queued prompt went out after the stopped reply, which it carries.
    auto bodies = server().streamBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["contents"].size(), 3u);
}

// ---- Regenerate ----------------------------------------------------------------

TEST_F(ConversationControlTest, RegenerateReplacesTheLastReplyWithTheSameRequest)
{
    initWith();
    auto png = writeFile("photo.png", 2048, 'p');
    shell->answer(png.string());
    call("ChooseFile");
    send("first");
    shell->answer(png.string());
    call("ChooseFile");
    send("[[image]] draw it");
    auto session = sessionId();
    auto before = records(session);
    ASSERT_EQ(before.size(), 4u);
    auto oldImages = imageLinks(before[3].Message);
    ASSERT_EQ(oldImages.size(), 1u);
    ASSERT_TRUE(store->GetInlineData(oldImages[0]));
    sink->clear();

    EXPECT_TRUE(call("RegenerateLastReply").is_null());

    auto bodies = server().streamBodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[2], bodies[1]) << "the same history, prompt, attachment and settings";
    EXPECT_EQ(bodies[2]["contents"].size(), 3u);

    auto after = records(session);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[2], before[2]) << "the prompt's record stays as it was";
    EXPECT_NE(after[3].MsgUUID, before[3].MsgUUID);
    EXPECT_TRUE(after[3].Finished);
    auto newImages = imageLinks(after[3].Message);
    ASSERT_EQ(newImages.size(), 1u);
    EXPECT_NE(newImages[0], oldImages[0]);
    EXPECT_TRUE(store->GetInlineData(newImages[0]));
    auto gone = store->GetInlineData(oldImages[0]);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "record not found");
    auto files = store->GetExtFiles(after[2].MsgUUID);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 1u) << "the attachment row is not doubled";

    // The new reply streams under its own id and ends finished.
    auto chat = sink->chat();
    ASSERT_FALSE(chat.empty());
    EXPECT_EQ(chat.front()["action"], "add");
    EXPECT_EQ(chat.front()["message"]["id"], after[3].MsgUUID);
    EXPECT_EQ(chat.back()["message"]["finished"], true);

    // The history holds the new reply once, in place of the old one.
    send("next");
    auto body = server().streamBodies().back();
    ASSERT_EQ(body["contents"].size(), 5u);
    std::string sentBack;
    for (auto const& part : body["contents"][3]["parts"])
        sentBack += part["text"].get<std::string>();
    EXPECT_EQ(sentBack, after[3].Message);
}

TEST_F(ConversationControlTest, RegenerateIsRefusedWithoutAReplyOrWhileOneStreams)
{
    initWith();
    struct Case {
        char const* what;
        std::function<void()> before;
        std::string error;
    };
    std::thread streaming;
    std::vector<Case> cases = {
        { "a new session", [] {}, "no reply to regenerate" },
        { "after a failed exchange", [&] { send("[[error status=500]]"); }, "no reply to regenerate" },
        { "while a reply streams",
            [&] {
                streaming = std::thread([&] { send("[[slow seconds=4 every_ms=100]]"); });
                ASSERT_TRUE(waitForChat(1));
            },
            "a reply is streaming" },
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(call("CreateNewSession").is_null());
        c.before();
        auto requests = server().streamBodies().size();
        auto refused = tryCall("RegenerateLastReply");
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error().message, c.error) << c.what;
        EXPECT_EQ(server().streamBodies().size(), requests) << c.what;
    }
    call("StopMessageStream");
    streaming.join();
    // Once the stopped reply has ended it can be asked again.
    EXPECT_TRUE(call("RegenerateLastReply").is_null());
    auto stored = records(sessionId());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].ErrInfo, "");
}

} // namespace
} // namespace kestrel::engine::testing
