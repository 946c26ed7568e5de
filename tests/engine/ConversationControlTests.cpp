// Conversation control through the page dispatcher against the fake server:
// stopping a streaming reply.

#include "EngineTestSupport.h"

#include <future>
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

} // namespace
} // namespace kestrel::engine::testing
