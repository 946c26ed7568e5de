// What a model turn sends back in later requests: every part as it arrived,
// with its thoughtSignature, through reopening, branching, regenerating and
// stopping; generated images as inline data (image editing in conversation);
// no empty part; and the thinking setting per model family.

#include "EngineTestSupport.h"

#include <sqlite3.h>

#include <functional>
#include <thread>

namespace kestrel::engine::testing {
namespace {

// The model turn of the [[signed]] scenario as it goes back: the signed
// thought, the signed text, the signed code with its result, a text, and the
// empty closing part that carries only a signature.
json const kSignedTurn = json::parse(R"({"role":"model","parts":[
    {"text":"Weighing it.","thought":true,"thoughtSignature":"c2lnLXRob3VnaHQ="},
    {"text":"Signed answer, part one. ","thoughtSignature":"c2lnLXRleHQ="},
    {"executableCode":{"code":"print(6 * 7)\n","language":"PYTHON"},"thoughtSignature":"c2lnLWNvZGU="},
    {"codeExecutionResult":{"outcome":"OUTCOME_OK","output":"42\n"}},
    {"text":"Part two."},
    {"text":"","thoughtSignature":"c2lnLWVuZA=="}]})");

class SignatureTest : public ServerTest {
protected:
    // The reply text the page was shown, joined.
    std::string shownText() const
    {
        std::string out;
        for (auto const& s : shown())
            out += s;
        return out;
    }
};

TEST_F(SignatureTest, SignedPartsGoBackExactlyInTheRunningReopenedAndBranchedConversation)
{
    initWith();
    send("[[signed]] go");
    auto session = sessionId();
    auto replies = records(session);
    ASSERT_EQ(replies.size(), 2u);

    struct Case {
        char const* how;
        std::function<void()> before;
    };
    std::string branched;
    Case const cases[] = {
        { "running", [] {} },
        { "reopened", [&] { ASSERT_TRUE(call("LoadSavedSession", json::array({ session })).is_null()); } },
        { "branched with the reply",
            [&] {
                branched = call("BranchSession", json::array({ session, replies[1].MsgUUID, true })).get<std::string>();
            } },
        { "branch reopened after its source is deleted",
            [&] {
                call("DeleteSession", json::array({ session }));
                ASSERT_TRUE(call("LoadSavedSession", json::array({ branched })).is_null());
            } },
    };
    for (auto const& c : cases) {
        c.before();
        auto history = historySentWith(std::string("probe ") + c.how);
        ASSERT_GE(history.size(), 2u) << c.how;
        EXPECT_EQ(history[0]["parts"], json::parse(R"([{"text":"[[signed]] go"}])")) << c.how;
        EXPECT_EQ(history[1], kSignedTurn) << c.how;
    }
    // Deleting a session deletes its parts; the branch keeps its own.
    auto gone = store->GetReplyParts(session);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->empty());
    auto kept = store->GetReplyParts(branched);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->empty());
}

TEST_F(SignatureTest, RegeneratingAndEditingKeepTheSignaturesOfTheTurnsTheyLeave)
{
    initWith();
    send("[[signed]] first");
    send("second");
    auto session = sessionId();
    auto stored = records(session);
    ASSERT_EQ(stored.size(), 4u);

    // Regenerating the last reply sends the first exchange as it was.
    ASSERT_TRUE(call("RegenerateLastReply").is_null());
    auto regenerated = bodySending("second")["contents"];
    ASSERT_EQ(regenerated.size(), 3u);
    EXPECT_EQ(regenerated[1], kSignedTurn);

    // Editing the second prompt: a branch before it, and the new prompt.
    auto branch = call("BranchSession", json::array({ session, stored[2].MsgUUID, false })).get<std::string>();
    ASSERT_FALSE(branch.empty());
    auto edited = historySentWith("second, edited");
    ASSERT_EQ(edited.size(), 2u);
    EXPECT_EQ(edited[1], kSignedTurn);
}

TEST_F(SignatureTest, AStoppedReplyKeepsTheSignaturesThatArrived)
{
    initWith();
    {
        std::jthread sending([&] { send("[[signed trickle_ms=30000]] go"); });
        ASSERT_TRUE(sink->waitFor([](auto const& events) {
            size_t shown = 0;
            for (auto const& e : events)
                shown += e.name == "chat-message";
            return shown >= 6; // the signed parts and a few dots
        }));
        client->StopMessageStream();
    }
    // Everything that arrived, as it arrived: the signed parts, then dots;
    // no closing part.
    auto signedParts = kSignedTurn["parts"];
    signedParts.erase(signedParts.size() - 1);
    for (char const* how : { "running", "reopened" }) {
        if (std::string(how) == "reopened") {
            ASSERT_TRUE(call("LoadSavedSession", json::array({ sessionId() })).is_null());
        }
        auto history = historySentWith(std::string("probe ") + how);
        ASSERT_GE(history.size(), 2u) << how;
        auto parts = history[1]["parts"];
        ASSERT_GT(parts.size(), signedParts.size()) << how;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i < signedParts.size())
                EXPECT_EQ(parts[i], signedParts[i]) << how << " " << i;
            else
                EXPECT_EQ(parts[i], json::parse(R"({"text":"."})")) << how << " " << i;
        }
    }
}

// Image editing in conversation: the fake's image model checks that its
// earlier picture came back as inline data with its signature (and the
// closing part's signature) and says so.
TEST_F(SignatureTest, AnImageModelEditsItsPictureInTheRunningAndTheReopenedConversation)
{
    initWith();
    call("ChangeModelKeepSession", json::array({ "gemini-3.1-flash-image" }));
    send("[[image_edit]] draw a house");
    EXPECT_EQ(shownText().rfind("Here is your picture.", 0), 0u) << shownText();
    sink->clear();
    send("[[image_edit]] make the sky red");
    EXPECT_EQ(shownText().rfind("Edited: I received the earlier image", 0), 0u) << shownText();

    // The request log has the image and its signature; no local link left.
    auto last = streamRequests().back();
    ASSERT_EQ(last["inlineImages"].size(), 1u);
    EXPECT_EQ(last["inlineImages"][0]["role"], "model");
    EXPECT_EQ(last["inlineImages"][0]["mimeType"], "image/png");
    EXPECT_FALSE(last["inlineImages"][0]["thoughtSignature"].get<std::string>().empty());
    EXPECT_EQ(last["body"].dump().find("/datainsqlitedb/"), std::string::npos);

    // Reopened (with the default model, so the image model is chosen again).
    ASSERT_TRUE(call("LoadSavedSession", json::array({ sessionId() })).is_null());
    call("ChangeModelKeepSession", json::array({ "gemini-3.1-flash-image" }));
    sink->clear();
    send("[[image_edit]] now add a moon");
    EXPECT_EQ(shownText().rfind("Edited: I received the earlier image", 0), 0u) << sink->chat().back().dump();
    EXPECT_EQ(streamRequests().back()["inlineImages"].size(), 2u);
}

// A reply stored before its parts were kept: the text goes back without the
// image's link, the image as inline data read from the store.
TEST_F(SignatureTest, AReplyStoredWithoutPartsSendsItsImageAsInlineData)
{
    initWith();
    send("[[image]] draw");
    auto session = sessionId();
    auto stored = records(session);
    ASSERT_EQ(stored.size(), 2u);
    // As an older version left it: no reply_parts row.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store->databasePath().string().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "DELETE FROM reply_parts", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_TRUE(call("LoadSavedSession", json::array({ session })).is_null());
    auto history = historySentWith("again");
    ASSERT_EQ(history.size(), 2u);
    auto parts = history[1]["parts"];
    ASSERT_EQ(parts.size(), 2u) << parts.dump();
    EXPECT_EQ(parts[0]["text"].get<std::string>().find("/datainsqlitedb/"), std::string::npos);
    ASSERT_TRUE(parts[1].contains("inlineData"));
    EXPECT_EQ(parts[1]["inlineData"]["mimeType"], "image/png");
}

class InlineLimitTest : public SignatureTest {
protected:
    GeminiClient::Options engineOptions() override
    {
        auto options = SignatureTest::engineOptions();
        // The fake's pictures are about 1 KB each (1.4 KB as Base64): two
        // fit, three do not.
        options.inlineRequestLimit = 3500;
        return options;
    }
};

TEST_F(InlineLimitTest, TheOldestImagesLeaveTheRequestFirstAndTheReplySaysSo)
{
    initWith();
    call("ChangeModelKeepSession", json::array({ "gemini-nano-banana-2.1" }));
    for (char const* prompt : { "[[image_edit]] one", "[[image_edit]] two", "[[image_edit]] three" }) {
        sink->clear();
        send(prompt);
        EXPECT_EQ(sink->chat().back()["message"]["errInfo"], "") << prompt;
    }
    sink->clear();
    send("[[image_edit]] four");
    auto last = streamRequests().back();
    ASSERT_EQ(last["inlineImages"].size(), 2u) << "the first picture stays out";
    EXPECT_EQ(last["inlineImages"][0]["turn"], 3) << "the second and third pictures go";
    EXPECT_EQ(last["body"]["contents"].size(), 7u) << "the first reply keeps its closing signature";
    EXPECT_EQ(shownText().rfind("Edited: I received the earlier image", 0), 0u) << shownText();
    EXPECT_EQ(sink->chat().back()["message"]["errInfo"], "older images left out of the request: 1");
    // On screen every picture stays.
    EXPECT_EQ(records(sessionId()).size(), 8u);
}

// No empty text part reaches contents, and a turn with nothing in it stays
// out together with its pair.
TEST_F(SignatureTest, NoEmptyPartIsSent)
{
    initWith();
    auto png = writeFile("photo.png", 300, 'p');
    shell->answer(png.string());
    call("ChooseFile");
    send("");
    auto body = server().streamBodies().back();
    ASSERT_EQ(body["contents"].size(), 1u);
    ASSERT_EQ(body["contents"][0]["parts"].size(), 1u) << body["contents"].dump();
    EXPECT_TRUE(body["contents"][0]["parts"][0].contains("inlineData"));

    // A reply that ended SAFETY with no text: out of the running history
    // and out of the reopened one, with its prompt.
    ASSERT_TRUE(call("CreateNewSession").is_null());
    send("[[finish reason=SAFETY chunks=0]] risky");
    send("fine");
    auto session = sessionId();
    for (char const* how : { "running", "reopened" }) {
        if (std::string(how) == "reopened") {
            ASSERT_TRUE(call("LoadSavedSession", json::array({ session })).is_null());
        }
        auto history = historySentWith(std::string("probe ") + how);
        ASSERT_GE(history.size(), 2u) << how;
        EXPECT_EQ(history[0]["parts"][0]["text"], "fine") << how;
        for (auto const& content : history) {
            for (auto const& part : content["parts"]) {
                EXPECT_FALSE(part.contains("text") && part["text"] == "" && !part.contains("thoughtSignature"))
                    << how << ": " << content.dump();
            }
        }
    }
}

// The thinking setting, by model family: thinkingLevel for Gemini 3 and
// later, thinkingBudget for 2.5, nothing for a level the model does not
// take or for "default"; never both.
TEST_F(SignatureTest, ThinkingSettingPerModelFamily)
{
    initWith();
    struct Case {
        char const* model;
        char const* level;
        bool thoughts;
        char const* thinkingConfig; // JSON, "null" when none is sent
    };
    Case const cases[] = {
        { "gemini-3-pro-preview", "high", false, R"({"thinkingLevel":"HIGH"})" },
        { "gemini-3-pro-preview", "low", true, R"({"includeThoughts":true,"thinkingLevel":"LOW"})" },
        { "gemini-3-pro-preview", "minimal", false, "null" },
        { "gemini-3-flash-preview", "minimal", false, R"({"thinkingLevel":"MINIMAL"})" },
        { "gemini-flash-latest", "medium", false, R"({"thinkingLevel":"MEDIUM"})" },
        { "gemini-4-argon", "high", false, R"({"thinkingLevel":"HIGH"})" },
        { "gemini-3-flash-preview", "default", true, R"({"includeThoughts":true})" },
        { "gemini-2.5-flash", "low", false, R"({"thinkingBudget":1024})" },
        { "gemini-2.5-flash", "minimal", false, R"({"thinkingBudget":0})" },
        { "gemini-2.5-pro", "high", false, R"({"thinkingBudget":32768})" },
        { "gemini-2.5-pro", "minimal", false, "null" },
        { "gemini-2.0-flash", "high", false, "null" },
        { "gemini-3.1-flash-image", "high", false, "null" },
    };
    for (auto const& c : cases) {
        call("EnableThinking", json::array({ c.thoughts }));
        call("SetThinkingLevel", json::array({ c.level }));
        call("ChangeModelKeepSession", json::array({ c.model }));
        send("hi");
        EXPECT_EQ(streamRequests().back()["thinkingConfig"], json::parse(c.thinkingConfig)) << c.model << " " << c.level;
    }
    // The setting stays across a model change: set on a 3 model, sent as a
    // budget to a 2.5 one.
    call("EnableThinking", json::array({ false }));
    call("ChangeModelKeepSession", json::array({ "gemini-3-flash-preview" }));
    call("SetThinkingLevel", json::array({ "high" }));
    call("ChangeModelKeepSession", json::array({ "gemini-2.5-flash" }));
    send("hi");
    EXPECT_EQ(streamRequests().back()["thinkingConfig"], json::parse(R"({"thinkingBudget":24576})"));
}

} // namespace
} // namespace kestrel::engine::testing
