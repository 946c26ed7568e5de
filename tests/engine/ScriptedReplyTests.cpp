// Replies the fake server has no scenario for, through a scripted API client:
// a first chunk that shows nothing, a stream with no item at all, several
// images in one chunk, an undecodable chunk between good ones.

#include "EngineTestSupport.h"

namespace kestrel::engine::testing {
namespace {

// One scripted item: a chunk's JSON, or an error text when `error` is set.
struct Item {
    std::string json;
    bool error { false };
};

// Plays its own copy of the items in order, one for each call of next().
class ScriptedStream final : public gemini::Stream {
public:
    explicit ScriptedStream(std::vector<Item> items)
        : m_items(std::move(items))
    {
    }

    std::optional<Result<gemini::Chunk>> next() override
    {
        if (m_next >= m_items.size())
            return std::nullopt;
        // The position moves on before the item is looked at, so an error item does not end the
        // stream: the next call gives the item after it.
        auto const& item = m_items[m_next++];
        if (item.error)
            return Result<gemini::Chunk>(fail(ErrorKind::Json, item.json));
        return gemini::Chunk::parse(item.json);
    }

    // Moving to the end makes the following next() report the end of the stream.
    void cancel() override { m_next = m_items.size(); }

private:
    std::vector<Item> m_items;
    size_t m_next { 0 };
};

// The histories the scripted API was sent, one per request, oldest first.
using SentHistories = std::vector<std::vector<gemini::Content>>;

// Answers each request with the same items from the start and notes the history it was sent. The
// notes live in a shared list, so the test can read them without holding the client.
class ScriptedApi final : public gemini::Client {
public:
    ScriptedApi(std::vector<Item> items, std::shared_ptr<SentHistories> sent)
        : m_items(std::move(items))
        , m_sent(std::move(sent))
    {
    }

    void listModels(std::function<bool(Result<gemini::Model>)> const&) override { }

    std::unique_ptr<gemini::Stream> streamGenerateContent(std::string const&,
        std::vector<gemini::Content> const& contents, gemini::GenerationConfig const&) override
    {
        m_sent->push_back(contents);
        return std::make_unique<ScriptedStream>(m_items);
    }

private:
    std::vector<Item> m_items;
    std::shared_ptr<SentHistories> m_sent;
};

// For "Shown." this gives {"candidates":[{"content":{"parts":[{"text":"Shown."}]}}]}. There is no
// finish reason in it.
std::string textChunk(std::string const& text)
{
    return json { { "candidates", json::array({ { { "content", { { "parts", json::array({ { { "text", text } } }) } } } } }) } }
        .dump();
}

class ScriptedReplyTest : public EngineTest {
protected:
    // Call this before send(): it builds the engine whose API client plays the items.
    void reply(std::vector<Item> items)
    {
        auto options = engineOptions();
        // The lambda holds copies of the items and of the shared pointer, because the engine keeps
        // it after reply() has returned.
        options.makeClient = [items, sent = m_sent](gemini::ClientOptions) -> Result<std::shared_ptr<gemini::Client>> {
            return std::make_shared<ScriptedApi>(items, sent);
        };
        makeEngine(options);
        initWith();
    }

    // The turns the engine's history holds: sends `prompt` and gives those
    // its request carried before it.
    std::vector<gemini::Content> historySentWith(std::string const& prompt)
    {
        // This is a real exchange that plays the script again, so check events and records of the
        // earlier one first.
        send(prompt);
        if (m_sent->empty())
            return {};
        auto history = m_sent->back();
        EXPECT_FALSE(history.empty());
        // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned,
        // so the test for empty is repeated before back().
        if (!history.empty()) {
            EXPECT_EQ(history.back().parts.at(0).text, prompt);
            history.pop_back();
        }
        return history;
    }

    std::vector<BridgeJson> messages() const
    {
        std::vector<BridgeJson> out;
        for (auto const& e : sink->chat())
            out.push_back(e["message"]);
        return out;
    }

private:
    std::shared_ptr<SentHistories> m_sent { std::make_shared<SentHistories>() };
};

TEST_F(ScriptedReplyTest, FirstChunkThatShowsNothingLeavesAddToTheNext)
{
    // The first chunk has grounding data but no text. Two events are expected below, not three:
    // "add" comes with the second chunk's text, then the closing "append".
    reply({ { R"({"candidates":[{"groundingMetadata":{"groundingChunks":[{"retrievedContext":{"uri":"x"}}]}}]})" },
        { textChunk("Shown.") } });
    send("hi");
    auto chat = sink->chat();
    ASSERT_EQ(chat.size(), 2u);
    EXPECT_EQ(chat[0]["action"], "add");
    EXPECT_EQ(chat[0]["message"]["message"], "Shown.");
    EXPECT_EQ(chat[1]["action"], "append");
}

TEST_F(ScriptedReplyTest, StreamWithNoItemStoresTimeZero)
{
    reply({});
    send("hi");
    auto chat = sink->chat();
    ASSERT_EQ(chat.size(), 1u);
    // The first 63 characters end just after the word isError, so this also pins the order of the
    // keys.
    EXPECT_EQ(chat[0].dump().substr(0, 63), R"({"action":"add","message":{"role":"model","message":"","isError)");
    EXPECT_EQ(chat[0]["message"]["finished"], true);
    // Nothing to show and no finish reason: the reply failed as empty.
    EXPECT_EQ(chat[0]["message"]["isError"], true);
    EXPECT_EQ(chat[0]["message"]["errInfo"], "empty reply");
    auto stored = records(sessionId());
    ASSERT_EQ(stored.size(), 2u);
    // Oldest first: the reply's time 0 puts it before the prompt.
    EXPECT_EQ(stored[0].Role, "model");
    EXPECT_EQ(stored[0].Time, 0);
    EXPECT_FALSE(stored[0].Finished);
    EXPECT_EQ(stored[0].ErrInfo, "empty reply");
    EXPECT_EQ(stored[1].Role, "user");
    EXPECT_TRUE(stored[1].ResponseIsError);
    // Neither the prompt nor the failed reply goes out with the next request.
    EXPECT_TRUE(historySentWith("next").empty());
}

TEST_F(ScriptedReplyTest, SeveralImagesInOneChunkAreAllStoredAndLinkedInOrder)
{
    auto image = [](char const* data) {
        return json { { "inlineData", { { "mimeType", "image/png" }, { "data", data } } } };
    };
    auto chunk = json { { "candidates",
        json::array({ { { "content",
            { { "parts", json::array({ image("AAAA"), image("BBBB"), json { { "inlineData", { { "mimeType", "audio/wav" }, { "data", "CCCC" } } } } }) } } } } }) } };
    reply({ { chunk.dump() } });
    send("draw");
    auto msgs = messages();
    ASSERT_EQ(msgs.size(), 2u);
    auto text = msgs[0]["message"].get<std::string>();
    // Two links, one line each, in the order of the parts; the audio has none.
    std::vector<std::string> bytes;
    for (auto at = text.find("/datainsqlitedb/"); at != std::string::npos; at = text.find("/datainsqlitedb/", at + 1)) {
        auto blob = store->GetInlineData(text.substr(at + 16, 36));
        ASSERT_TRUE(blob) << text;
        bytes.push_back(blob->bytes);
    }
    EXPECT_EQ(bytes, (std::vector<std::string> { std::string(3, '\0'), std::string("\x04\x10\x41", 3) })) << text;
}

TEST_F(ScriptedReplyTest, LaterChunksAfterAnErrorCarryTheErrorFlag)
{
    // The error sits between two good chunks, which gives four events: the first text, the error
    // with empty text, the second text and the closing one.
    reply({ { textChunk("Before. ") }, { "iterateResponseStream: bad data", true }, { textChunk("After.") } });
    send("hi");
    auto msgs = messages();
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[0]["isError"], false);
    EXPECT_EQ(msgs[1]["message"], "");
    EXPECT_EQ(msgs[1]["isError"], true);
    EXPECT_EQ(msgs[2]["message"], "After.");
    EXPECT_EQ(msgs[2]["isError"], true);
    EXPECT_EQ(msgs[2]["errInfo"], "iterateResponseStream: bad data");
    EXPECT_EQ(msgs[3]["finished"], true);
    auto stored = records(sessionId());
    // The record joins the text from both sides of the error, yet the exchange counts as failed
    // and stays out of the next request.
    EXPECT_EQ(stored[1].Message, "Before. After.");
    EXPECT_TRUE(stored[1].IsError);
    EXPECT_TRUE(historySentWith("next").empty());
}

} // namespace
} // namespace kestrel::engine::testing
