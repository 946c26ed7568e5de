// What a reply carries besides its text: thought summaries, token usage,
// Search Suggestions and URL context. The switches that ask for them, the
// "chat-message-extra" events between the reply's "chat-message" events, the
// reply_extras rows written with the model record, and GetReplyExtras for a
// reopened session.

#include "EngineTestSupport.h"

namespace kestrel::engine::testing {
namespace {

class ReplyExtrasTest : public ServerTest {
protected:
    // The session of the first exchange, as the page learns it.
    std::string sessionFromEvents() const
    {
        for (auto const& e : sink->events())
            if (e.name == "set-session-id")
                return e.args.at(0).get<std::string>();
        return {};
    }

    // Every event as "name" or "name:kind" for the extras, in order.
    std::vector<std::string> sequence() const
    {
        std::vector<std::string> out;
        for (auto const& e : sink->events()) {
            if (e.name == "chat-message-extra")
                out.push_back("extra:" + e.args.at(0)["kind"].get<std::string>());
            else if (e.name == "chat-message")
                out.push_back(std::string("chat:") + e.args.at(0)["action"].get<std::string>()
                    + (e.args.at(0)["message"]["finished"].get<bool>() ? ":finished" : ""));
            else
                out.push_back(e.name);
        }
        return out;
    }

    std::vector<BridgeJson> extras(std::string const& kind) const
    {
        std::vector<BridgeJson> out;
        for (auto const& e : sink->events())
            if (e.name == "chat-message-extra" && e.args.at(0)["kind"] == kind)
                out.push_back(e.args.at(0));
        return out;
    }

    std::string replyId() const { return sink->chat().back()["message"]["id"].get<std::string>(); }
};

TEST_F(ReplyExtrasTest, SwitchesShapeTheRequestAndInitResetsThem)
{
    initWith();
    struct Case {
        char const* name;
        std::vector<std::pair<char const*, bool>> calls;
        json tools; // the request's "tools", null when absent
        bool includeThoughts;
    };
    auto const search = json { { "googleSearch", json::object() } };
    auto const code = json { { "codeExecution", json::object() } };
    auto const url = json { { "urlContext", json::object() } };
    Case const cases[] = {
        { "thinking on", { { "EnableThinking", true } }, nullptr, true },
        { "thinking off again", { { "EnableThinking", true }, { "EnableThinking", false } }, nullptr, false },
        { "url context", { { "EnableUrlContext", true } }, json::array({ url }), false },
        { "url context twice is one tool", { { "EnableUrlContext", true }, { "EnableUrlContext", true } }, json::array({ url }), false },
        { "url context off", { { "EnableUrlContext", true }, { "EnableUrlContext", false } }, nullptr, false },
        { "url context with search", { { "EnableGoogleSearch", true }, { "EnableUrlContext", true } }, json::array({ search, url }), false },
        { "url context is not sent with code execution", { { "EnableUrlContext", true }, { "EnableCodeExec", true } }, json::array({ code }), false },
        { "nor the other way round", { { "EnableCodeExec", true }, { "EnableUrlContext", true } }, json::array({ code }), false },
        { "thinking with the tools", { { "EnableThinking", true }, { "EnableGoogleSearch", true } }, json::array({ search }), true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        call("Init"); // every case starts from no tool and no thinking
        for (auto const& [method, on] : c.calls)
            EXPECT_TRUE(call(method, json::array({ on })).is_null());
        send("hi");
        auto body = server().streamBodies().back();
        EXPECT_EQ(body.contains("tools") ? body["tools"] : json(nullptr), c.tools);
        auto const& generation = body["generationConfig"];
        EXPECT_EQ(generation.contains("thinkingConfig") ? generation["thinkingConfig"] : json(nullptr),
            c.includeThoughts ? json::parse(R"({"includeThoughts":true})") : json(nullptr));
    }

    // ReInit starts from no tool and no thinking too.
    call("EnableThinking", json::array({ true }));
    call("EnableUrlContext", json::array({ true }));
    call("ReInit");
    send("hi");
    auto body = server().streamBodies().back();
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_FALSE(body["generationConfig"].contains("thinkingConfig"));

    // Wrong arguments are refused by the bridge, like the other switches.
    EXPECT_FALSE(tryCall("EnableThinking", json::array({ "yes" })));
    EXPECT_FALSE(tryCall("EnableUrlContext", json::array()));
}

TEST_F(ReplyExtrasTest, ThoughtsStreamApartFromTheReplyAndStayOutOfTheHistory)
{
    initWith();
    call("EnableThinking", json::array({ true }));
    send("[[thinking]]");
    auto session = sessionFromEvents();

    // Thoughts come first, each as it arrives, before the reply starts; the
    // token usage right before the last "chat-message".
    EXPECT_EQ(sequence(),
        (std::vector<std::string> { "update-session-list", "set-session-id", "extra:thought", "extra:thought",
            "chat:add", "chat:append", "extra:usage", "extra:model-version", "chat:append:finished", "update-session-list" }));
    auto thoughts = extras("thought");
    ASSERT_EQ(thoughts.size(), 2u);
    EXPECT_EQ(thoughts[0]["data"], "**Weighing the question**\nThe user asks for a sum. ");
    EXPECT_EQ(thoughts[1]["data"], "Adding the numbers one by one gives 45.");
    for (auto const& e : thoughts)
        EXPECT_EQ(e["id"], replyId());
    EXPECT_EQ(extras("usage").at(0)["data"].dump(),
        R"({"promptTokenCount":1234,"candidatesTokenCount":56,"thoughtsTokenCount":789,"totalTokenCount":2079})");

    auto stored = records(session);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].Message, "The sum of 0 to 9 is **45**.");

    // The next request sends the reply back without its thoughts.
    send("and now?");
    auto history = server().streamBodies().back()["contents"];
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[1]["parts"], json::array({ { { "text", "The sum of 0 to 9 is " } }, { { "text", "**45**." } } }));
}

TEST_F(ReplyExtrasTest, AChunksThoughtGoesOutBeforeItsText)
{
    // Thoughts and answer text mixed in chunks: each chunk's thought goes out
    // before that chunk's text, and no thought reaches the shown text.
    initWith();
    send("[[thought]]");
    EXPECT_EQ(sequence(),
        (std::vector<std::string> { "update-session-list", "set-session-id", "extra:thought", "chat:add",
            "extra:thought", "chat:append", "extra:usage", "extra:model-version", "chat:append:finished", "update-session-list" }));
    EXPECT_EQ(shown(), (std::vector<std::string> { "Answer part one. ", "Answer part two." }));
}

TEST_F(ReplyExtrasTest, SearchSuggestionsAndUrlContextFollowTheSources)
{
    initWith();
    send("[[search_entry script=1]]");
    EXPECT_EQ(sequence(),
        (std::vector<std::string> { "update-session-list", "set-session-id", "chat:add", "chat:append",
            "extra:search-entry", "extra:usage", "extra:model-version", "chat:append:finished", "update-session-list" }));
    auto entry = extras("search-entry").at(0)["data"].get<std::string>();
    // As the server wrote it, script included: the page shows it in a frame
    // that runs no script.
    EXPECT_TRUE(entry.starts_with("<style>.container{"));
    EXPECT_NE(entry.find("https://www.google.com/search?q=euro+2024+final+result"), std::string::npos);
    EXPECT_NE(entry.find("<script>"), std::string::npos);

    sink->clear();
    send("[[url_context]]");
    EXPECT_EQ(sequence(),
        (std::vector<std::string> { "chat:add", "chat:append", "extra:url-context", "extra:usage",
            "extra:model-version", "chat:append:finished", "update-session-list" }));
    EXPECT_EQ(extras("url-context").at(0)["data"].dump(),
        R"([{"url":"https://example.com/release-notes","status":"URL_RETRIEVAL_STATUS_SUCCESS"},)"
        R"({"url":"https://example.com/private","status":"URL_RETRIEVAL_STATUS_ERROR"}])");
}

TEST_F(ReplyExtrasTest, CitationsFinishMessageAndAnsweringModelTravelAndAreStored)
{
    initWith();
    struct Case {
        std::string prompt;
        char const* errInfo;
        char const* finishMessage;
    };
    for (auto const& c : { Case { "[[cited]]", "", "The reply ended with reason STOP." },
             Case { "[[cited reason=RECITATION]]", "reply ended: RECITATION", "The reply ended with reason RECITATION." } }) {
        sink->clear();
        send(c.prompt);
        auto events = sequence();
        events.erase(events.begin(), std::find(events.begin(), events.end(), "chat:add"));
        EXPECT_EQ(events,
            (std::vector<std::string> { "chat:add", "chat:append", "extra:usage", "extra:citations", "extra:finish-message",
                "extra:model-version", "chat:append:finished", "update-session-list" }))
            << c.prompt;
        EXPECT_EQ(sink->chat().back()["message"]["errInfo"], c.errInfo);
        EXPECT_EQ(extras("finish-message").at(0)["data"], c.finishMessage);
        EXPECT_EQ(extras("model-version").at(0)["data"], "gemini-3.8-flash");
        EXPECT_EQ(extras("citations").at(0)["data"].dump(),
            R"([{"uri":"https://example.com/pangrams","title":"","license":"CC-BY-4.0","startIndex":0,"endIndex":44},)"
            R"({"uri":"https://example.com/typing","title":"","license":"","startIndex":45,"endIndex":61}])");
    }
    // Read back as sent.
    auto stored = call("GetReplyExtras", json::array({ sessionId() }));
    std::vector<std::string> kinds;
    for (auto const& e : stored)
        kinds.push_back(e["kind"].get<std::string>());
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "citations"), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "finish-message"), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "model-version"), 2);
}

TEST_F(ReplyExtrasTest, EveryCodePartIsShownInOrderWithAFailedOutcome)
{
    initWith();
    send("[[code_many]]");
    std::string text;
    for (auto const& m : sink->chat())
        text += m["message"]["message"].get<std::string>();
    EXPECT_EQ(text,
        "Two runs.\n\n```python\nprint(1 + 1)\n\n\n```\n\n2\n"
        "\n\n```python\nprint(1 / 0)\n\n\n```\n\nZeroDivisionError: division by zero\n\n\ncode execution: OUTCOME_FAILED\n"
        "The second run failed.");
}

TEST_F(ReplyExtrasTest, StoredWithTheReplyReadBackOnReopenAndDeletedWithTheSession)
{
    initWith();
    call("EnableThinking", json::array({ true }));
    send("[[thinking]]");
    auto session = sessionFromEvents();
    auto first = replyId();
    sink->clear();
    send("[[url_context]]");
    auto second = replyId();

    // Another session is current; the stored one is reopened.
    call("CreateNewSession");
    ASSERT_TRUE(call("LoadSavedSession", json::array({ session })).is_null());
    auto extrasOf = call("GetReplyExtras", json::array({ session }));
    std::vector<std::string> got;
    for (auto const& e : extrasOf)
        got.push_back(e["id"].get<std::string>() + " " + e["kind"].get<std::string>());
    EXPECT_EQ(got,
        (std::vector<std::string> { first + " thought", first + " usage", second + " url-context", second + " usage",
            first + " model-version", second + " model-version" }));
    // The whole thought text, one row; the same shapes as the events.
    EXPECT_EQ(extrasOf[0]["data"], "**Weighing the question**\nThe user asks for a sum. Adding the numbers one by one gives 45.");
    EXPECT_EQ(extrasOf[1]["data"]["totalTokenCount"], 2079);
    EXPECT_EQ(extrasOf[2]["data"][1]["status"], "URL_RETRIEVAL_STATUS_ERROR");
    EXPECT_EQ(extrasOf[0].dump().substr(0, 7), R"({"id":")") << "keys in the event's order";
    // The alias asked for was answered by the model its modelVersion names,
    // kept as plain text in a table of its own.
    EXPECT_EQ(extrasOf[4]["data"], "gemini-3.8-flash");
    auto versions = store->GetReplyExtras(session);
    ASSERT_TRUE(versions);
    EXPECT_EQ(versions->at(4).Data, "gemini-3.8-flash");

    // A session without extras, and one that does not exist: empty arrays.
    EXPECT_EQ(call("GetReplyExtras", json::array({ "no-such-session" })), BridgeJson::array());

    ASSERT_TRUE(call("DeleteSession", json::array({ session })).is_null());
    EXPECT_EQ(call("GetReplyExtras", json::array({ session })), BridgeJson::array());
    auto left = store->GetReplyExtras(session);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
}

TEST_F(ReplyExtrasTest, BranchingCopiesTheExtrasAndRegeneratingReplacesThem)
{
    initWith();
    send("[[url_context]]");
    auto session = sessionFromEvents();
    auto original = replyId();
    auto kept = call("GetReplyExtras", json::array({ session }));
    ASSERT_EQ(kept.size(), 3u);

    // A branch holding the reply carries its extras under the copy's id, and
    // keeps them when the original session is deleted.
    auto branch = call("BranchSession", json::array({ session, original, true })).get<std::string>();
    auto copies = records(branch);
    ASSERT_EQ(copies.size(), 2u);
    ASSERT_TRUE(call("DeleteSession", json::array({ session })).is_null());
    auto copied = call("GetReplyExtras", json::array({ branch }));
    ASSERT_EQ(copied.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(copied[i]["id"], copies[1].MsgUUID);
        EXPECT_EQ(copied[i]["kind"], kept[i]["kind"]);
        EXPECT_EQ(copied[i]["data"], kept[i]["data"]);
    }

    // Asking the branch's reply again drops its extras with its record; the
    // new reply stores its own.
    EXPECT_TRUE(call("RegenerateLastReply").is_null());
    auto again = records(branch);
    ASSERT_EQ(again.size(), 2u);
    auto regenerated = call("GetReplyExtras", json::array({ branch }));
    ASSERT_EQ(regenerated.size(), 3u);
    for (auto const& extra : regenerated)
        EXPECT_EQ(extra["id"], again[1].MsgUUID);
    EXPECT_NE(again[1].MsgUUID, copies[1].MsgUUID);
}

} // namespace
} // namespace kestrel::engine::testing
