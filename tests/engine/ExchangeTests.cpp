// The streaming exchange against the fake Gemini server: event order and
// actions, displayed texts, stored records, history, failures, attachments
// and the automatic title.

#include "EngineTestSupport.h"

#include "engine/EngineTexts.h"

#include <functional>
#include <regex>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrel::engine::testing {
namespace {

// Fixture for the tests below. They read the sink and the store right after send() without
// waiting, since an exchange's events and records are complete when the call returns; the
// automatic title, which runs in the background, is the one thing that needs
// WaitForBackgroundTasks first.
class ExchangeTest : public ServerTest {
protected:
    // The finishing event counts here, unlike in shown(), so a reply displayed in three pieces
    // gives four actions.
    std::vector<std::string> actions() const
    {
        std::vector<std::string> out;
        for (auto const& e : sink->chat())
            out.push_back(e["action"].get<std::string>());
        return out;
    }

    // The JSON block that the [[echo]] scenario writes into its reply.
    static json echoed(std::string const& reply)
    {
        // The 8 is the length of the opening fence with its newline. For a reply that is just a
        // fenced {}, start is 0 and end is 10, which leaves a length of 2.
        auto start = reply.find("```json\n");
        auto end = reply.rfind("\n```");
        // Without a complete block the result is a null value, so the caller's expectation fails
        // with a readable message instead of a parse exception.
        if (start == std::string::npos || end == std::string::npos || end < start)
            return json();
        return json::parse(reply.substr(start + 8, end - start - 8));
    }
};

TEST_F(ExchangeTest, FirstExchangeOfANewSession)
{
    initWith();
    send("hello");
    EXPECT_EQ(sink->names(),
        (std::vector<std::string> { "update-session-list", "set-session-id", "chat-message", "chat-message",
            "chat-message", "chat-message-extra", "chat-message-extra", "chat-message", "update-session-list" }));
    // The session the page is told of is the one stored below.
    auto session = sessionId();
    EXPECT_EQ(session.size(), 36u);

    auto row = store->GetSessisonByUUID(session);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Model, "gemini-flash-latest");
    EXPECT_EQ(row->Instruction, "be brief");
    EXPECT_EQ(row->SessionName, "");
    EXPECT_GT(row->CreateTime, 0);

    auto stored = records(session);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].Role, "user");
    EXPECT_EQ(stored[0].Message, "hello");
    EXPECT_FALSE(stored[0].HasExtFiles);
    EXPECT_FALSE(stored[0].ResponseIsError);
    EXPECT_EQ(stored[1].Role, "model");
    EXPECT_EQ(stored[1].Message, "Hello! I am the fake Gemini server. How can I help you today?");
    EXPECT_TRUE(stored[1].Finished);
    EXPECT_FALSE(stored[1].IsError);
    EXPECT_GT(stored[1].Time, 0);
    EXPECT_EQ(stored[1].MsgUUID, sink->chat()[0]["message"]["id"]);

    // A second exchange of the same session stores no session row again,
    // and sends the first one's turns: the reply as its three pieces.
    sink->clear();
    send("again");
    EXPECT_EQ(sink->names().front(), "chat-message");
    auto sessions = store->QueryAllSessions();
    ASSERT_TRUE(sessions);
    EXPECT_EQ(sessions->size(), 1u);
    auto contents = server().streamBodies().back()["contents"];
    ASSERT_EQ(contents.size(), 3u);
    EXPECT_EQ(contents[0]["role"], "user");
    EXPECT_EQ(contents[0]["parts"][0]["text"], "hello");
    EXPECT_EQ(contents[1]["role"], "model");
    EXPECT_EQ(contents[1]["parts"].size(), 3u);
}

// Checks the rules for one streamed message: the first event adds it, later ones append under the
// same id, and only the last, empty one is marked finished.
TEST_F(ExchangeTest, ThreeChunkReply)
{
    initWith();
    send("[[text chunks=3]]");
    EXPECT_EQ(actions(), (std::vector<std::string> { "add", "append", "append", "append" }));
    auto chat = sink->chat();
    std::string joined;
    for (size_t i = 0; i < chat.size(); ++i) {
        auto const& m = chat[i]["message"];
        EXPECT_EQ(m["role"], "model");
        EXPECT_EQ(m["id"], chat[0]["message"]["id"]);
        EXPECT_EQ(m["id"].get<std::string>().size(), 36u);
        EXPECT_EQ(m["finished"], i + 1 == chat.size());
        EXPECT_EQ(m["isError"], false);
        joined += m["message"].get<std::string>();
    }
    EXPECT_EQ(chat.back()["message"]["message"], "");
    // Pins the key order of the serialized event. A JSON type that sorts its keys would not put
    // "role" first inside "message", so this fails if the order of insertion gets lost.
    EXPECT_EQ(chat[0].dump().substr(0, 38), R"({"action":"add","message":{"role":"mod)");
    // The record holds exactly the pieces shown, put together without separators.
    EXPECT_EQ(records(sessionId())[1].Message, joined);
}

TEST_F(ExchangeTest, DisplayedTextOfEachReplyKind)
{
    struct Case {
        char const* prompt;
        std::vector<std::string> shown;
        size_t modelParts; // parts of the model turn as they arrived (sources stay out)
    };
    Case const cases[] = {
        { "[[code]]",
            { "Let me compute that.\n\n```python\nprint(sum(range(10)))\n\n\n```\n", "\n45\n", "The sum is 45." }, 4 },
        { "[[grounding]]",
            { "Spain won Euro 2024, ", "beating England 2-1 in the final.",
                "\n\n 1. [uefa.com](https://example.com/grounding/uefa)\n 2. [bbc.com](https://example.com/grounding/bbc)"
                "\n 3. [espn.com](https://example.com/grounding/espn)" },
            2 },
        // The middle chunk holds only a thought and shows nothing.
        { "[[thought]]", { "Answer part one. ", "Answer part two." }, 2 },
    };
    initWith();
    for (auto const& c : cases) {
        ASSERT_TRUE(call("CreateNewSession").is_null());
        sink->clear();
        send(c.prompt);
        EXPECT_EQ(shown(), c.shown) << c.prompt;
        auto chat = sink->chat();
        EXPECT_EQ(chat.front()["action"], "add") << c.prompt;
        EXPECT_EQ(chat.back()["message"]["finished"], true) << c.prompt;
        EXPECT_EQ(chat.size(), c.shown.size() + 1) << c.prompt;
        std::string joined;
        for (auto const& s : c.shown)
            joined += s;
        auto stored = records(sessionId());
        ASSERT_EQ(stored.size(), 2u) << c.prompt;
        EXPECT_EQ(stored[1].Message, joined) << c.prompt;
        EXPECT_TRUE(stored[1].Finished) << c.prompt;
        auto history = historySentWith("next");
        ASSERT_EQ(history.size(), 2u) << c.prompt;
        EXPECT_EQ(history[1]["parts"].size(), c.modelParts) << c.prompt;
    }
}

// A generated image reaches the page as a Markdown link to a stored blob, not as image data.
TEST_F(ExchangeTest, GeneratedImageIsStoredAndLinked)
{
    initWith();
    send("[[image]]");
    auto pieces = shown();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "Here is a small picture:");
    std::smatch match;
    // The captured group is the key under which the store keeps the image. The newlines on both
    // sides belong to the piece and set the link apart from the text around it.
    std::regex link("^\n!\\[pic\\]\\(/datainsqlitedb/([0-9a-f-]{36})\\)\n$");
    ASSERT_TRUE(std::regex_match(pieces[1], match, link)) << pieces[1];
    auto image = store->GetInlineData(match[1].str());
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->mimeType, "image/png");
    // A PNG file starts with one non-ASCII byte followed by the letters PNG, hence the offset of
    // 1.
    EXPECT_EQ(image->bytes.substr(1, 3), "PNG");
    // The stored reply contains the same link, so the image can still be found when the session is
    // read back.
    EXPECT_NE(records(sessionId())[1].Message.find(pieces[1]), std::string::npos);
}

// A failed exchange stays visible in the store but is withdrawn from the conversation sent to the
// API, whether it fails at once or midway through the reply.
TEST_F(ExchangeTest, FailedExchangesKeepRecordsAndLeaveTheHistory)
{
    struct Case {
        char const* prompt;
        std::vector<std::string> actions;
        char const* errorStart;
        std::string shownText;
    };
    // When no text came first, the error event itself adds the message and the finishing event
    // appends to it. After two chunks there are four events: two texts, the error and the finish.
    Case const cases[] = {
        { "[[error status=500]]", { "add", "append" }, "server error. Code: 500, Message: An internal error", "" },
        { "[[error status=429]]", { "add", "append" }, "client error. Code: 429, Message: You exceeded", "" },
        { "[[error_after chunks=2]]", { "add", "append", "append", "append" }, "server error. Code: 503",
            "This is chunk 1 of 2. This is chunk 2 of 2. " },
    };
    for (auto const& c : cases) {
        initWith(); // a new, unsaved session each time
        send(c.prompt);
        auto session = sessionId();
        EXPECT_EQ(sink->names().front(), "update-session-list") << c.prompt;
        EXPECT_EQ(actions(), c.actions) << c.prompt;
        auto chat = sink->chat();
        auto const& last = chat.back()["message"];
        // The finishing event repeats the error flag and text, so the last event alone tells how
        // the exchange ended.
        EXPECT_EQ(last["finished"], true);
        EXPECT_EQ(last["isError"], true);
        EXPECT_TRUE(last["errInfo"].get<std::string>().starts_with(c.errorStart)) << last["errInfo"];
        // The error event itself shows nothing.
        auto const& failure = chat[chat.size() - 2]["message"];
        EXPECT_EQ(failure["message"], "");
        EXPECT_EQ(failure["isError"], true);

        // The session stays listed with both records; the history is empty again.
        EXPECT_TRUE(store->GetSessisonByUUID(session)) << c.prompt;
        auto stored = records(session);
        ASSERT_EQ(stored.size(), 2u) << c.prompt;
        // The prompt's record marks that its answer failed, while the reply's record marks itself
        // as the error.
        EXPECT_TRUE(stored[0].ResponseIsError);
        EXPECT_TRUE(stored[1].IsError);
        // The page's last event says finished, but the record does not: the display is over, while
        // the reply never became complete.
        EXPECT_FALSE(stored[1].Finished);
        EXPECT_EQ(stored[1].ErrInfo, last["errInfo"].get<std::string>());
        // Text received before the failure is kept in the record, although it never enters the
        // history.
        EXPECT_EQ(stored[1].Message, c.shownText);
        // Both the prompt and the partial reply are gone, so the next request carries its own
        // prompt alone.
        EXPECT_TRUE(historySentWith("next").empty()) << c.prompt;
    }
}

TEST_F(ExchangeTest, FailureLeavesAnEarlierHistoryAsItWas)
{
    initWith();
    send("one");
    send("[[error status=400]]");
    auto history = historySentWith("next");
    // Only "one" and its reply remain. The failed prompt must go as well, or two user turns would
    // follow each other in the next request.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["parts"][0]["text"], "one");
}

// SetUp starts the engine without calling Init, so there is no API client yet. The page still gets
// an ordinary pair of events, an error and a finish, instead of a failed call.
TEST_F(ExchangeTest, SendingBeforeInitShowsAFailedExchange)
{
    send("hello");
    auto chat = sink->chat();
    ASSERT_EQ(chat.size(), 2u);
    EXPECT_EQ(chat[0]["action"], "add");
    EXPECT_EQ(chat[0]["message"]["isError"], true);
    EXPECT_EQ(chat[0]["message"]["errInfo"], "client is nil");
    EXPECT_EQ(chat[1]["action"], "append");
    EXPECT_EQ(chat[1]["message"]["finished"], true);
    EXPECT_EQ(chat[1]["message"]["errInfo"], "client is nil");
    // No session is stored for such an attempt, and the page receives an empty list rather than
    // null.
    EXPECT_EQ(call("ListAllSessions").dump(), "[]");
    EXPECT_TRUE(server().streamBodies().empty());
}

TEST_F(ExchangeTest, RequestCarriesTheGenerationSettings)
{
    initWith({ { "maxOutputToken", 512 }, { "Harassment", 2 }, { "CivicIntegrity", 4 } });
    call("EnableGoogleSearch", json::array({ true }));
    call("EnableGoogleSearch", json::array({ true }));
    call("EnableCodeExec", json::array({ true }));
    send("hi");
    auto body = server().streamBodies().back();
    EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], "be brief");
    EXPECT_FLOAT_EQ(body["generationConfig"]["temperature"].get<float>(), 0.7f);
    EXPECT_FLOAT_EQ(body["generationConfig"]["topP"].get<float>(), 0.9f);
    EXPECT_EQ(body["generationConfig"]["maxOutputTokens"], 512);
    EXPECT_EQ(body["generationConfig"]["responseModalities"], json::array({ "TEXT" }));
    // Only the category set: the three at 0 send nothing, civic integrity
    // is no longer sent.
    EXPECT_EQ(body["safetySettings"], json::parse(R"([{"category":"HARM_CATEGORY_HARASSMENT","threshold":"BLOCK_NONE"}])"));
    // Search switched on twice is listed once.
    EXPECT_EQ(body["tools"], json::parse(R"([{"googleSearch":{}},{"codeExecution":{}}])"));
    EXPECT_EQ(body["store"], false);
    call("EnableGoogleSearch", json::array({ false }));
    send("hi");
    EXPECT_EQ(server().streamBodies().back()["tools"], json::parse(R"([{"codeExecution":{}}])"));

    // Image-output models (ids with "-image", the nano-banana family): both
    // modalities, and the instruction as for every model (the retired
    // image model's id matches the rule too; it now answers 404).
    struct Case {
        char const* model;
        size_t modalities;
    };
    for (auto const& c : { Case { "gemini-3.1-flash-image", 2 }, Case { "gemini-nano-banana-2.1", 2 },
             Case { "gemini-3-pro-image-preview", 2 }, Case { "gemini-2.5-flash", 1 }, Case { "gemini-3-flash-preview", 1 },
             Case { "gemini-2.0-flash-exp-image-generation", 2 } }) {
        call("ChangeModelKeepSession", json::array({ c.model }));
        send("hi");
        body = server().streamBodies().back();
        EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], "be brief") << c.model;
        EXPECT_EQ(body["generationConfig"]["responseModalities"].size(), c.modalities) << c.model;
        EXPECT_EQ(body["safetySettings"].size(), 1u) << c.model;
    }
}

// Sampling and storage fields of the request, per model family and setting.
// A config without request settings (stored before they existed) sends its
// values as before; "the model's default" sends none; values past the API's
// ranges are clamped; a model that takes no sampling settings gets none.
TEST_F(ExchangeTest, SamplingAndStoreFieldsPerModelAndSetting)
{
    json const none = nullptr;
    struct Case {
        char const* name;
        json config;          // merged into the default config
        json requestSettings; // null: no row
        char const* model;
        bool listFirst; // the model list was fetched before sending
        json temperature, topP, store;
    };
    Case const cases[] = {
        { "stored values, no request settings", json::object(), none, "gemini-3.8-flash", false, 0.7, 0.9, false },
        { "both at the model's default", json::object(), { { "temperatureDefault", true }, { "topPDefault", true } },
            "gemini-3.8-flash", false, none, none, false },
        { "only temperature at the default", json::object(), { { "temperatureDefault", true } }, "gemini-3.6-flash", false,
            none, 0.9, false },
        { "values above the ranges", { { "temprature", 2.5 }, { "topP", 1.5 } }, none, "gemini-3.5-flash-lite", false, 2.0, 1.0,
            false },
        { "a value below the range", { { "temprature", -0.5 } }, none, "gemini-2.5-pro", false, 0.0, 0.9, false },
        { "Argon, by its page", json::object(), none, "gemini-4-argon", false, none, none, false },
        { "Argon, by its listing", json::object(), none, "gemini-4-argon", true, none, none, false },
        { "a listed model that takes them", json::object(), none, "gemini-3.1-pro-preview", true, 0.7, 0.9, false },
        { "Google may store requests", json::object(), { { "letGoogleStore", true } }, "gemini-flash-latest", false, 0.7, 0.9,
            none },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.requestSettings.is_object()) {
            json settings = c.requestSettings;
            settings["uuid"] = "cfg-1";
            call("SaveRequestSettings", json::array({ settings }));
        }
        auto changes = c.config;
        changes["defaultModel"] = c.model;
        initWith(changes);
        if (c.listFirst)
            call("ListModels", json::array({ "test-key" }));
        send("hi");
        auto const log = server().requests().back();
        EXPECT_EQ(log["path"], std::string("/v1beta/models/") + c.model + ":streamGenerateContent");
        // The fake's request log names the fields (null when left out).
        EXPECT_EQ(log["temperature"], c.temperature);
        EXPECT_EQ(log["topP"], c.topP);
        EXPECT_EQ(log["store"], c.store);
        EXPECT_EQ(log["body"].contains("store"), !c.store.is_null());
        EXPECT_EQ(log["body"]["generationConfig"].contains("temperature"), !c.temperature.is_null());
        // Reset for the next case: every setting off, as without a row.
        ASSERT_TRUE(store->SaveRequestSettings(store::RequestSettings { "cfg-1", false, false, false, false, "" }));
    }
}

TEST_F(ExchangeTest, ModelNameIsTrimmedAndAnEmptyInstructionLeftOut)
{
    initWith({ { "defaultModel", " gemini-2.5-pro  " } });
    call("SetSessionInstruction", json::array({ "", false }));
    send("hi");
    auto const log = server().requests().back();
    EXPECT_EQ(log["target"], "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse");
    EXPECT_FALSE(log["body"].contains("systemInstruction")) << log["body"].dump();
    call("ChangeModelKeepSession", json::array({ "gemini-3.8-flash " }));
    send("again");
    EXPECT_EQ(server().requests().back()["path"], "/v1beta/models/gemini-3.8-flash:streamGenerateContent");
}

// An endpoint that does not know `store` answers 400 naming it: the request
// goes once more without it, the endpoint is remembered, and later requests
// (and the title request) leave the field out.
TEST_F(ExchangeTest, AnEndpointRefusingStoreGetsTheRequestAgainWithout)
{
    initWith({ { "autoGenSessionName", true }, { "genSessionNameAfter", 1 } });
    send("[[refuse_store]]");
    client->WaitForBackgroundTasks();
    auto bodies = server().streamBodies();
    ASSERT_EQ(bodies.size(), 3u); // refused, sent again, title
    EXPECT_EQ(bodies[0]["store"], false);
    EXPECT_FALSE(bodies[1].contains("store"));
    EXPECT_FALSE(bodies[2].contains("store"));
    EXPECT_EQ(bodies[1]["contents"], bodies[0]["contents"]);
    auto stored = records(sessionId());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].Message, "Sent without store.");
    EXPECT_FALSE(stored[1].IsError);
    auto settings = call("GetRequestSettings", json::array({ "cfg-1" }));
    EXPECT_EQ(settings["storeRefused"], true);
    EXPECT_EQ(settings["storeRefusedEndpoint"], ""); // the default endpoint

    // From now on the field stays out, also after Init reads the settings again.
    call("ReInit");
    send("[[refuse_store]]");
    client->WaitForBackgroundTasks();
    bodies = server().streamBodies();
    ASSERT_GT(bodies.size(), 3u);
    for (size_t i = 3; i < bodies.size(); ++i)
        EXPECT_FALSE(bodies[i].contains("store")) << i;
    EXPECT_EQ(records(sessionId()).back().Message, "Sent without store.");

    // Another endpoint named in the settings gets the field again, and a
    // 400 that does not name it is not sent again.
    initWith({ { "endPoint", server().endpoint() } });
    auto before = server().streamBodies().size();
    send("[[error status=400]]");
    ASSERT_EQ(server().streamBodies().size(), before + 1);
    EXPECT_EQ(server().streamBodies().back()["store"], false);
}

TEST_F(ExchangeTest, AttachmentsAreReadAtSendingTime)
{
    initWith();
    auto png = writeFile("photo.PNG", 100);
    auto txt = writeFile("notes.txt", 7);
    for (auto const& p : { png, txt })
        shell->answer(p.string());
    // The key order as the page gets it; the path escaped as JSON (Windows paths hold backslashes).
    EXPECT_EQ(call("ChooseFile").dump(), R"({"path":)" + json(png.string()).dump() + R"(,"fileType":"img"})");
    EXPECT_EQ(call("ChooseFile")["fileType"], "doc");
    EXPECT_EQ(shell->lastTitle, "选择文件");
    EXPECT_EQ(shell->lastDirectory, dir().string());
    ASSERT_EQ(shell->lastFilters.size(), 2u);
    EXPECT_EQ(shell->lastFilters[0].displayName, "Image Files");
    EXPECT_EQ(shell->lastFilters[0].pattern, "*.jpg;*.jpeg;*.png;*.gif");
    EXPECT_EQ(shell->lastFilters[1].pattern, "*.pdf;*.txt;*.md;*.js;*.ts;*.tsx;*.jsx;*.rtf;*.html;*.py;*.xml;*.csv;*.py");
    writeFile("notes.txt", 9); // changed within the limit after it was chosen: read as it is now

    send("[[echo]]");
    auto stored = records(sessionId());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0].HasExtFiles);
    auto echo = echoed(stored[1].Message);
    ASSERT_TRUE(echo.is_object()) << stored[1].Message;
    EXPECT_EQ(echo["attachments"],
        json::parse(R"([{"mimeType":"image/png","bytes":100},{"mimeType":"text/plain","bytes":9}])"));
    auto files = store->GetExtFiles(stored[0].MsgUUID);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].Path, png.string());
    EXPECT_EQ((*files)[0].Type, "img");
    EXPECT_EQ((*files)[1].Type, "doc");
    // The history keeps the inline data for the following requests; the
    // pending list went with the first, so the new prompt carries none.
    send("[[echo]]");
    auto again = echoed(records(sessionId())[3].Message);
    EXPECT_EQ(again["attachments"].size(), 2u);
    EXPECT_EQ(server().streamBodies().back()["contents"].back()["parts"].size(), 1u);
}

#ifndef _WIN32
// A file that changed after it was chosen is never sent in part, left out
// quietly or waited on: the exchange fails at once naming the file and what
// changed, nothing is stored or sent, and the engine takes the next prompt.
TEST_F(ExchangeTest, AttachmentChangedSinceChoosingFailsTheExchangeUnsent)
{
    initWith();
    struct Case {
        char const* name;
        std::function<void(std::filesystem::path const&)> change;
        char const* reason;
    };
    Case const cases[] = {
        { "deleted.txt", [](auto const& p) { std::filesystem::remove(p); }, "no such file" },
        { "fifo.txt",
            [](auto const& p) {
                std::filesystem::remove(p);
                ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
            },
            "not a regular file" },
        { "zero.txt",
            [](auto const& p) {
                std::filesystem::remove(p);
                std::filesystem::create_symlink("/dev/zero", p);
            },
            "not a regular file" },
        { "grown.txt", [this](auto const&) { writeFile("grown.txt", 20971521); }, "larger than 20 MiB" },
        { "unreadable.txt", [](auto const& p) { std::filesystem::permissions(p, std::filesystem::perms::none); },
            "Permission denied" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "unreadable.txt" && geteuid() == 0)
            continue; // root reads it anyway
        auto const kept = writeFile("kept.md", 4);
        auto const changed = writeFile(c.name, 20971520);
        for (auto const& p : { kept, changed })
            shell->answer(p.string());
        call("ChooseFile");
        call("ChooseFile");
        c.change(changed);
        auto const requestsBefore = server().streamBodies().size();
        sink->clear();

        auto const result = tryCall("SendMessageStream", json::array({ "look at these" }));
        ASSERT_FALSE(result);
        auto const text = changed.string() + " changed since it was attached: " + c.reason;
        EXPECT_EQ(result.error().message, text);
        auto const chat = sink->chat();
        ASSERT_EQ(chat.size(), 2u);
        EXPECT_EQ(chat.back()["message"]["finished"], true);
        EXPECT_EQ(chat.back()["message"]["isError"], true);
        EXPECT_EQ(chat.back()["message"]["errInfo"], text);
        EXPECT_EQ(server().streamBodies().size(), requestsBefore);
        EXPECT_EQ(call("ListAllSessions").dump(), "[]");
        EXPECT_EQ(sink->count("set-session-id"), 0u);

        // Nothing stays pending: the next prompt goes out alone.
        send("[[echo]]");
        EXPECT_EQ(echoed(records(sessionId()).back().Message)["attachments"].size(), 0u);
        ASSERT_TRUE(call("DeleteSession", json::array({ sessionId() })).is_null());
        std::error_code ignored;
        std::filesystem::permissions(changed, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove(changed, ignored);
    }
}
#endif

TEST_F(ExchangeTest, ChoosingFilesChecksSizeTypeAndKeepsThePendingList)
{
    initWith();
    auto exact = writeFile("exact.pdf", 20971520);
    auto over = writeFile("over.pdf", 20971521);
    auto gif = writeFile("anim.gif", 10);
    struct Case {
        std::string path;
        char const* error; // nullptr: accepted
    };
    Case const cases[] = {
        { exact.string(), nullptr },
        { over.string(), "文件大小不能超过20M" },
        { gif.string(), "不支持的文件类型: .gif" },
        { (dir() / "missing.txt").string(), "stat " },
        { exact.string(), nullptr },
    };
    for (auto const& c : cases) {
        shell->answer(c.path);
        auto result = tryCall("ChooseFile");
        if (!c.error) {
            ASSERT_TRUE(result) << c.path << ": " << result.error().message;
            EXPECT_EQ((*result)["fileType"], "doc");
        } else {
            ASSERT_FALSE(result) << c.path;
            EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
        }
    }
    // A failing dialog (no scripted answer) passes its error on.
    auto failed = tryCall("ChooseFile");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "no file dialog answer left");
    // Pending: the accepted file twice. DeleteFile takes one of them away, and
    // a path not pending changes nothing: the prompt carries the other one.
    call("DeleteFile", json::array({ exact.string() }));
    call("DeleteFile", json::array({ "/not/pending" }));
    send("[[echo]]");
    auto stored = records(sessionId());
    ASSERT_EQ(stored.size(), 2u);
    auto files = store->GetExtFiles(stored[0].MsgUUID);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].Path, exact.string());
    EXPECT_EQ(echoed(stored[1].Message)["attachments"],
        json::parse(R"([{"mimeType":"application/pdf","bytes":20971520}])"));
}

// The host opens only files the page could have shown as attachments.
TEST_F(ExchangeTest, KnownAttachmentsAreChosenOrStoredPathsOnly)
{
    initWith();
    auto chosen = writeFile("chosen.txt", 3);
    auto refused = writeFile("refused.gif", 3);
    shell->answer(chosen.string());
    shell->answer(refused.string());
    ASSERT_TRUE(tryCall("ChooseFile"));
    // A refused file must not become known merely because the dialog returned it.
    ASSERT_FALSE(tryCall("ChooseFile"));
    call("DeleteFile", json::array({ chosen.string() }));
    EXPECT_TRUE(client->IsKnownAttachment(chosen.string())) << "removed from the prompt, still shown before";
    EXPECT_FALSE(client->IsKnownAttachment(refused.string()));
    EXPECT_FALSE(client->IsKnownAttachment("/etc/passwd"));

    // Puts an attachment row straight into the store, as if an earlier launch had sent it.
    ASSERT_TRUE(store->RecordExtFile("/home/u/old report.pdf", "m-1", "doc"));
    // Replaces the engine but keeps the store, so paths remembered from choosing are lost while
    // recorded ones remain.
    makeEngine(engineOptions()); // a later launch: nothing chosen yet
    EXPECT_TRUE(client->IsKnownAttachment("/home/u/old report.pdf"));
    // The whole path has to match; the beginning of a recorded one is not enough.
    EXPECT_FALSE(client->IsKnownAttachment("/home/u/old report"));
    // This file was chosen but never sent, so only the previous engine knew it.
    EXPECT_FALSE(client->IsKnownAttachment(chosen.string()));
}

TEST_F(ExchangeTest, AutomaticTitleAfterTheConfiguredExchanges)
{
    // GenSessionAfter 0: the first exchange, even a failed one, is followed by a title.
    initWith({ { "autoGenSessionName", true }, { "genSessionNameAfter", 0 } });
    send("[[error status=500]]");
    auto session = sessionId();
    client->WaitForBackgroundTasks();
    auto row = store->GetSessisonByUUID(session);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->SessionName, "Hello! I am the fake Gemini server. How can I help you today?");
    EXPECT_EQ(sink->names().back(), "update-session-list");
    EXPECT_EQ(sink->count("update-session-list"), 3u); // stored, exchange end, title

    auto title = server().streamBodies().back();
    auto const& contents = title["contents"];
    ASSERT_EQ(contents.size(), 1u); // the failed exchange left the history
    EXPECT_EQ(contents[0]["parts"][0]["text"], kTitlePrompt);
    EXPECT_EQ(title["systemInstruction"]["parts"][0]["text"], "be brief");
    EXPECT_FALSE(title.contains("generationConfig"));
    EXPECT_FALSE(title.contains("safetySettings"));
    EXPECT_FALSE(title.contains("tools"));
    EXPECT_EQ(title["store"], false); // as the chat request

    // Titled: no further title requests. The engine's own history never
    // receives the title prompt: the next request carries its prompt alone.
    auto before = server().streamBodies().size();
    send("more");
    client->WaitForBackgroundTasks();
    EXPECT_EQ(server().streamBodies().size(), before + 1);
    EXPECT_EQ(titleRequests(), 1u);
    EXPECT_EQ(server().streamBodies().back()["contents"].size(), 1u);
}

TEST_F(ExchangeTest, AutomaticTitleCountsOnlySuccessfulExchanges)
{
    initWith({ { "autoGenSessionName", true }, { "genSessionNameAfter", 2 } });
    auto requestsAfter = [&](char const* prompt) {
        send(prompt);
        client->WaitForBackgroundTasks();
        return server().streamBodies().size();
    };
    EXPECT_EQ(requestsAfter("one"), 1u);
    EXPECT_EQ(requestsAfter("[[error status=400]]"), 2u); // failed: history still 2 turns
    EXPECT_EQ(requestsAfter("two"), 4u);                  // history 4 turns: the title follows
    auto title = server().streamBodies().back();
    EXPECT_EQ(title["contents"].size(), 5u);
    // Both the title request and the engine's history hold the last two turns whole.
    auto const reply = server().streamBodies()[2]; // not a title: the request of "two"
    EXPECT_EQ(title["contents"][2], reply["contents"][2]);
    std::string titleReply;
    for (auto const& part : title["contents"][3]["parts"])
        titleReply += part.value("text", "");
    EXPECT_EQ(store->GetSessisonByUUID(sessionId())->SessionName,
        "Hello! I am the fake Gemini server. How can I help you today?");
    // Titled now: the next exchange is followed by no title request.
    auto history = historySentWith("three");
    client->WaitForBackgroundTasks();
    EXPECT_EQ(titleRequests(), 1u);
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[2]["parts"][0]["text"], "two");
    std::string kept;
    for (auto const& part : history[3]["parts"])
        kept += part.value("text", "");
    EXPECT_EQ(titleReply, "Hello! I am the fake Gemini server. How can I help you today?");
    EXPECT_EQ(kept, titleReply);
}

TEST_F(ExchangeTest, TitleGoesToTheExchangesSessionAfterASwitch)
{
    store::Session other;
    other.Model = "gemini-flash-latest";
    other.Uuid = "other-session";
    ASSERT_TRUE(store->SaveSession(other));
    initWith({ { "autoGenSessionName", true }, { "genSessionNameAfter", 1 }, { "sessionLoadModel", 2 } });
    send("hello");
    auto session = sessionId();
    // The title request is running or about to; the user opens another session.
    ASSERT_TRUE(call("LoadSavedSession", json::array({ "other-session" })).is_null());
    client->WaitForBackgroundTasks();
    EXPECT_EQ(store->GetSessisonByUUID(session)->SessionName,
        "Hello! I am the fake Gemini server. How can I help you today?");
    EXPECT_EQ(store->GetSessisonByUUID("other-session")->SessionName, "");
    EXPECT_EQ(sessionId(), "other-session");
    // The other session is current and untitled: its first exchange goes to
    // it and is followed by its own title.
    auto titles = titleRequests();
    sink->clear();
    send("in the other");
    client->WaitForBackgroundTasks();
    EXPECT_EQ(sink->count("set-session-id"), 0u);
    ASSERT_EQ(records("other-session").size(), 2u);
    EXPECT_EQ(records("other-session")[0].Message, "in the other");
    EXPECT_EQ(titleRequests(), titles + 1);
    EXPECT_EQ(store->GetSessisonByUUID("other-session")->SessionName,
        "Hello! I am the fake Gemini server. How can I help you today?");
}

} // namespace
} // namespace kestrel::engine::testing
