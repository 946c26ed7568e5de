// Initialisation, model listing and selection, and sessions: new, reopened,
// renamed, deleted.

#include "EngineTestSupport.h"

#include <algorithm>
#include <thread>

namespace kestrel::engine::testing {
namespace {

class SessionTest : public ServerTest { };

TEST_F(SessionTest, InitChoosesTheKeyInstructionAndModel)
{
    struct Case {
        char const* name;
        char const* storedKey;
        char const* setKey; // nullptr: SetApiKey not called
        char const* instruction;
        char const* error; // nullptr: Init succeeds
        char const* expectedKey;
        char const* expectedInstruction;
    };
    Case const cases[] = {
        { "stored key", "test-key", nullptr, "be brief", nullptr, "test-key", "be brief" },
        { "key from SetApiKey", "", "set-key", "", nullptr, "set-key", "you are a helpful assistant" },
        { "stored key wins", "test-key", "set-key", "x", nullptr, "test-key", "x" },
        { "no key at all", "", nullptr, "y", "api key is empty", "", "y" },
    };
    for (auto const& c : cases) {
        makeEngine(engineOptions());
        if (c.setKey)
            call("SetApiKey", json::array({ c.setKey }));
        auto config = defaultConfig();
        config["apikey"] = c.storedKey;
        config["systemInstruction"] = c.instruction;
        config["newSessionModelUseDefault"] = true;
        call("SaveOrUpdateConfig", json::array({ config }));
        server().reset();
        auto result = tryCall("Init");
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message, c.error) << c.name;
            // No client: nothing can be selected, and the key stayed empty.
            auto select = tryCall("ChangeModelKeepSession", json::array({ "gemini-flash-latest" }));
            ASSERT_FALSE(select) << c.name;
            EXPECT_EQ(select.error().message, "client is nil") << c.name;
            auto create = tryCall("CreateClient");
            ASSERT_FALSE(create) << c.name;
            EXPECT_EQ(create.error().message, "api key is empty") << c.name;
            // The settings were taken all the same: with a key and a model,
            // the request carries their instruction and temperature.
            call("SetApiKey", json::array({ "test-key" }));
            call("CreateClient");
            call("ChangeModelKeepSession", json::array({ "gemini-flash-latest" }));
            send("hi");
            auto bodies = server().streamBodies();
            ASSERT_EQ(bodies.size(), 1u) << c.name;
            EXPECT_EQ(bodies[0]["systemInstruction"]["parts"][0]["text"], c.expectedInstruction) << c.name;
            EXPECT_FLOAT_EQ(bodies[0]["generationConfig"]["temperature"].get<float>(), 0.7f) << c.name;
        } else {
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
            EXPECT_EQ(sink->names(), std::vector<std::string> { "chat-change-model" }) << c.name;
            EXPECT_EQ(sink->events()[0].args.dump(), R"(["gemini-flash-latest"])") << c.name;
            // The first exchange goes out with the chosen key, model and
            // instruction, and stores the new session first.
            sink->clear();
            send("hi");
            auto requests = streamRequests();
            ASSERT_EQ(requests.size(), 1u) << c.name;
            EXPECT_TRUE(requests[0]["apiKeyPresent"].get<bool>()) << c.name;
            EXPECT_EQ(requests[0]["apiKeyMatches"].get<bool>(), std::string(c.expectedKey) == "test-key") << c.name;
            EXPECT_EQ(lastModel(), "gemini-flash-latest") << c.name;
            EXPECT_EQ(requests[0]["body"]["systemInstruction"]["parts"][0]["text"], c.expectedInstruction) << c.name;
            auto names = sink->names();
            ASSERT_GE(names.size(), 2u) << c.name;
            EXPECT_EQ(names[0], "update-session-list") << c.name;
            EXPECT_EQ(names[1], "set-session-id") << c.name;
            EXPECT_EQ(sessionId().size(), 36u) << c.name;
        }
    }
}

// The key and the prompts never go out in cleartext: a remote http endpoint
// fails every way of making the client, and leaves none behind.
TEST_F(SessionTest, RemoteHttpEndpointFailsInitReInitAndCreateClient)
{
    struct Case {
        std::string endpoint;
        char const* error; // nullptr: accepted
    };
    for (auto const& c : std::vector<Case> {
             { "http://generativelanguage.example.com", "insecure endpoint: http is only allowed for loopback hosts" },
             { "ftp://127.0.0.1", "unsupported endpoint scheme: ftp" },
             { server().endpoint(), nullptr },
             { "https://generativelanguage.example.com/", nullptr },
             { "generativelanguage.example.com", nullptr },
         }) {
        SCOPED_TRACE(c.endpoint);
        makeEngine(engineOptions());
        auto config = defaultConfig();
        config["endPoint"] = c.endpoint;
        call("SaveOrUpdateConfig", json::array({ config }));
        for (auto const* method : { "Init", "ReInit", "CreateClient" }) {
            auto result = tryCall(method);
            // Selecting a model needs a client: "client is nil" shows there is none.
            auto select = tryCall("ChangeModelKeepSession", json::array({ "gemini-flash-latest" }));
            if (c.error) {
                ASSERT_FALSE(result) << method;
                EXPECT_EQ(result.error().message, c.error) << method;
                ASSERT_FALSE(select) << method;
                EXPECT_EQ(select.error().message, "client is nil") << method;
            } else {
                EXPECT_TRUE(result) << method << ": " << result.error().message;
                EXPECT_TRUE(select) << method << ": " << select.error().message;
            }
        }
    }
}

TEST_F(SessionTest, SecondInitKeepsModalitiesAndDropsTools)
{
    initWith();
    call("ChangeModelKeepSession", json::array({ "gemini-2.0-flash-exp-image-generation" }));
    call("EnableCodeExec", json::array({ true }));
    send("before");
    auto before = server().streamBodies().back();
    ASSERT_EQ(before["tools"].size(), 1u);
    EXPECT_EQ(before["generationConfig"]["responseModalities"], json::array({ "IMAGE", "TEXT" }));
    call("Init");
    send("after");
    auto after = server().streamBodies().back();
    EXPECT_FALSE(after.contains("tools"));
    EXPECT_EQ(lastModel(), "gemini-flash-latest");
    EXPECT_EQ(after["generationConfig"]["responseModalities"], json::array({ "TEXT" }));
    // Both modalities are still known: the image model asks for both again.
    call("ChangeModelKeepSession", json::array({ "gemini-2.0-flash-exp-image-generation" }));
    send("image again");
    EXPECT_EQ(server().streamBodies().back()["generationConfig"]["responseModalities"], json::array({ "IMAGE", "TEXT" }));
}

TEST_F(SessionTest, ReInitKeepsTheConversationInANewSession)
{
    initWith();
    call("ChangeModelKeepSession", json::array({ "gemini-2.5-pro" }));
    send("one");
    auto before = sessionId();
    auto config = defaultConfig();
    config["systemInstruction"] = "new rules";
    call("SaveOrUpdateConfig", json::array({ config }));
    EXPECT_TRUE(call("ReInit").is_null());
    // The next exchange opens a new session (stored first, a new id) with
    // the same model, the new instruction and the earlier turns.
    sink->clear();
    send("two");
    EXPECT_EQ(sink->names().front(), "update-session-list");
    EXPECT_NE(sessionId(), before);
    EXPECT_EQ(sessionId().size(), 36u);
    auto sessions = call("ListAllSessions");
    EXPECT_EQ(sessions.size(), 2u);
    EXPECT_EQ(lastModel(), "gemini-2.5-pro");
    auto body = server().streamBodies().back();
    ASSERT_EQ(body["contents"].size(), 3u);
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "one");
    EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], "new rules");
    EXPECT_EQ(records(sessionId()).size(), 2u);
}

TEST_F(SessionTest, ReInitBeforeAnyModelSelectsTheDefault)
{
    auto config = defaultConfig();
    call("SaveOrUpdateConfig", json::array({ config }));
    EXPECT_TRUE(call("ReInit").is_null());
    send("hi");
    EXPECT_EQ(lastModel(), "gemini-flash-latest");
}

TEST_F(SessionTest, ListModelsFiltersAndSwallowsARefusedKey)
{
    auto names = call("ListModels", json::array({ "test-key" }));
    // Chat models only (no speech, live, transcription, embedding, AQA,
    // predict-only or old vision model), stable before previews, newest first.
    EXPECT_EQ(names.dump(),
        R"(["gemini-flash-latest","gemini-4-argon","gemini-3.8-flash","gemini-3.6-flash","gemini-3.5-flash-lite",)"
        R"("gemini-3-pro-image","gemini-2.5-flash","gemini-2.5-pro","gemini-nano-banana-2.1","gemini-3.1-pro-preview"])");
    // The same list with what the settings sheet shows of each model.
    auto details = call("ListModelDetails", json::array({ "test-key" }));
    ASSERT_EQ(details.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(details[i]["name"], names[i]);
    EXPECT_EQ(details[1].dump(),
        R"({"name":"gemini-4-argon","displayName":"Gemini 4 Argon","preview":false,"imageOutput":false,"temperature":false,"topP":false})");
    EXPECT_EQ(details[8].dump(),
        R"({"name":"gemini-nano-banana-2.1","displayName":"Nano Banana 2.1","preview":false,"imageOutput":true,"temperature":true,"topP":true})");
    EXPECT_EQ(details[9]["preview"], true);
    auto listings = 0;
    for (auto const& r : server().requests())
        listings += r.value("path", "").starts_with("/v1beta/models");
    EXPECT_GT(listings, 1) << "every page is walked";

    EXPECT_EQ(call("ListModels", json::array({ "wrong-key" })).dump(), "[]");
    auto empty = tryCall("ListModels", json::array({ "" }));
    EXPECT_FALSE(empty);
}

TEST_F(SessionTest, NotifyChangeModelTrimsBlanksAndPrefix)
{
    call("NotifyChangeModel", json::array({ "  models/gemini-2.5-pro  " }));
    call("NotifyChangeModel", json::array({ "gemini-x" }));
    auto events = sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "chat-change-model");
    EXPECT_EQ(events[0].args.dump(), R"(["gemini-2.5-pro"])");
    EXPECT_EQ(events[1].args.dump(), R"(["gemini-x"])");
}

TEST_F(SessionTest, SelectingWithoutAClientChangesNothing)
{
    auto result = tryCall("ChangeModelKeepSession", json::array({ "gemini-2.5-pro" }));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "client is nil");
    // Neither the model nor generation settings were kept: with a client
    // made afterwards, and no model selected, nothing can be sent.
    call("SetApiKey", json::array({ "test-key" }));
    call("CreateClient");
    send("hi");
    auto chat = sink->chat();
    ASSERT_EQ(chat.size(), 2u);
    EXPECT_EQ(chat[1]["message"]["errInfo"], "client is nil");
    EXPECT_TRUE(server().streamBodies().empty());
}

TEST_F(SessionTest, NewSessionsAnnounceTheDefaultModelOnlyWhenAsked)
{
    initWith({ { "newSessionModelUseDefault", false } });
    call("ChangeModelKeepSession", json::array({ "gemini-2.5-pro" }));
    send("first");
    auto first = sessionId();
    sink->clear();
    call("CreateNewSession");
    EXPECT_TRUE(sink->events().empty());
    EXPECT_EQ(call("ListAllSessions").size(), 1u) << "a new session is stored with its first exchange";
    send("second");
    EXPECT_EQ(lastModel(), "gemini-2.5-pro");
    EXPECT_NE(sessionId(), first);
    EXPECT_EQ(server().streamBodies().back()["contents"].size(), 1u);

    initWith({ { "newSessionModelUseDefault", true } });
    call("ChangeModelKeepSession", json::array({ "gemini-2.5-pro" }));
    call("CreateNewSession");
    ASSERT_EQ(sink->names(), std::vector<std::string> { "chat-change-model" });
    EXPECT_EQ(sink->events()[0].args.dump(), R"(["gemini-flash-latest"])");
    send("third");
    EXPECT_EQ(lastModel(), "gemini-flash-latest");
}

TEST_F(SessionTest, SessionInstructionIsStoredWithTheSession)
{
    initWith();
    // Unsaved: only the engine changes; the row carries it once stored.
    call("SetSessionInstruction", json::array({ "first rules", true }));
    send("hi");
    EXPECT_EQ(server().streamBodies().back()["systemInstruction"]["parts"][0]["text"], "first rules");
    EXPECT_EQ(store->GetSessisonByUUID(sessionId())->Instruction, "first rules");
    // Saved: the row changes and the next request carries the new text.
    call("SetSessionInstruction", json::array({ "second rules", true }));
    EXPECT_EQ(store->GetSessisonByUUID(sessionId())->Instruction, "second rules");
    send("again");
    EXPECT_EQ(server().streamBodies().back()["systemInstruction"]["parts"][0]["text"], "second rules");
    // store false: the row keeps its text.
    call("SetSessionInstruction", json::array({ "third", false }));
    EXPECT_EQ(store->GetSessisonByUUID(sessionId())->Instruction, "second rules");
}

TEST_F(SessionTest, ReopeningFollowsSessionLoadModel)
{
    struct Case {
        int sessionLoadModel;
        char const* expectedModel;
        std::vector<std::string> events;
    };
    Case const cases[] = {
        { 0, "gemini-flash-latest", { "chat-change-model", "set-session-id" } },
        { 1, "gemini-2.5-pro", { "chat-change-model", "set-session-id" } },
        { 2, "gemini-2.5-flash", { "set-session-id" } },
    };
    for (auto const& c : cases) {
        // Titles after three exchanges: the reopened session's next one
        // shows whether it counts as titled.
        initWith({ { "sessionLoadModel", c.sessionLoadModel }, { "autoGenSessionName", true }, { "genSessionNameAfter", 3 } });
        call("ChangeModelKeepSession", json::array({ "gemini-2.5-pro" }));
        send("one");
        auto stored = sessionId();
        send("[[error status=500]]");
        send("two");
        call("CreateNewSession");
        call("ChangeModelKeepSession", json::array({ "gemini-2.5-flash" }));
        call("EnableGoogleSearch", json::array({ true }));
        sink->clear();

        ASSERT_TRUE(call("LoadSavedSession", json::array({ stored })).is_null());
        EXPECT_EQ(sink->names(), c.events) << c.sessionLoadModel;
        EXPECT_EQ(sink->events().back().args.dump(), "[\"" + stored + "\"]");
        // The page still gets every record for display.
        EXPECT_EQ(call("GetHistoryMessageRecord", json::array({ stored })).size(), 6u);

        // The next exchange: the reopened session's model, tools left as
        // they are, the history rebuilt from the records, and its records
        // go to the stored session, which needs no storing again.
        auto titles = titleRequests();
        sink->clear();
        auto history = historySentWith("three");
        client->WaitForBackgroundTasks();
        EXPECT_EQ(modelSending("three"), c.expectedModel) << c.sessionLoadModel;
        EXPECT_EQ(sink->count("set-session-id"), 0u) << c.sessionLoadModel;
        EXPECT_EQ(sink->names().front(), "chat-message") << "the session is stored already";
        EXPECT_EQ(records(stored).size(), 8u) << c.sessionLoadModel;
        EXPECT_EQ(bodySending("three")["tools"].size(), 1u) << "tools are left as they are";
        ASSERT_EQ(history.size(), 4u) << "the failed exchange stays out";
        std::vector<std::string> roles;
        // A prompt as its text; a reply as the parts it arrived in (the
        // fake's reply comes in three).
        for (auto const& content : history) {
            roles.push_back(content["role"]);
            EXPECT_EQ(content["parts"].size(), content["role"] == "user" ? 1u : 3u);
        }
        EXPECT_EQ(roles, (std::vector<std::string> { "user", "model", "user", "model" }));
        EXPECT_EQ(history[2]["parts"][0]["text"], "two");
        // Not titled: the sixth turn brings the title request.
        EXPECT_EQ(titleRequests(), titles + 1) << c.sessionLoadModel;
    }
}

TEST_F(SessionTest, ReopeningFailuresLeaveTheEngineAsItWas)
{
    auto early = tryCall("LoadSavedSession", json::array({ "x" }));
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message, "record not found");

    store::Session session;
    session.Uuid = "stored";
    session.Model = "gemini-2.5-pro";
    session.SessionName = "Named";
    ASSERT_TRUE(store->SaveSession(session));
    auto noClient = tryCall("LoadSavedSession", json::array({ "stored" }));
    ASSERT_FALSE(noClient);
    EXPECT_EQ(noClient.error().message, "client is nil");

    // Titles after every exchange of an untitled session.
    initWith({ { "sessionLoadModel", 1 }, { "autoGenSessionName", true }, { "genSessionNameAfter", 0 } });
    send("hi");
    client->WaitForBackgroundTasks();
    auto current = sessionId();
    sink->clear();
    auto missing = tryCall("LoadSavedSession", json::array({ "nope" }));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "record not found");
    EXPECT_TRUE(sink->events().empty());
    // The current session and its history go on.
    auto history = historySentWith("again");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["parts"][0]["text"], "hi");
    EXPECT_EQ(sink->count("set-session-id"), 0u);
    EXPECT_EQ(records(current).size(), 4u);
    client->WaitForBackgroundTasks();

    // A named session is titled once reopened: its next exchange, with the
    // session's model, is followed by no title request.
    call("LoadSavedSession", json::array({ "stored" }));
    auto titles = titleRequests();
    send("in the named one");
    client->WaitForBackgroundTasks();
    EXPECT_EQ(titleRequests(), titles);
    EXPECT_EQ(modelSending("in the named one"), "gemini-2.5-pro");
    EXPECT_EQ(store->GetSessisonByUUID("stored")->SessionName, "Named");
}

TEST_F(SessionTest, RenameAndDelete)
{
    // Titles once a session holds six turns: the third exchange shows
    // whether the renamed session counts as titled.
    initWith({ { "autoGenSessionName", true }, { "genSessionNameAfter", 3 } });
    send("hello");
    auto session = sessionId();
    send("[[image]]");
    sink->clear();
    EXPECT_TRUE(call("UpdateSessionTitle", json::array({ session, "My title" })).is_null());
    EXPECT_EQ(sink->names(), std::vector<std::string> { "update-session-list" });
    EXPECT_EQ(call("ListAllSessions")[0]["sessionName"], "My title");
    auto history = historySentWith("third");
    client->WaitForBackgroundTasks();
    EXPECT_EQ(titleRequests(), 0u) << "renamed: no automatic title";
    EXPECT_EQ(history.size(), 4u);
    EXPECT_EQ(call("ListAllSessions")[0]["sessionName"], "My title");

    sink->clear();
    EXPECT_TRUE(call("DeleteSession", json::array({ session })).is_null());
    EXPECT_EQ(sink->names(), std::vector<std::string> { "update-session-list" });
    EXPECT_EQ(call("ListAllSessions").dump(), "[]");
    EXPECT_EQ(call("GetHistoryMessageRecord", json::array({ session })).dump(), "[]");
    // The deleted session was the current one: the next exchange starts a
    // new session, told to the page, without the deleted history.
    sink->clear();
    history = historySentWith("fourth");
    EXPECT_EQ(sink->count("set-session-id"), 1u);
    EXPECT_NE(sessionId(), session);
    EXPECT_EQ(history.size(), 0u);
    ASSERT_EQ(call("ListAllSessions").size(), 1u);
    EXPECT_EQ(records(sessionId()).size(), 2u);
}

// However a session is deleted (here, by another process, or while its
// reply streams), no exchange is stored under it afterwards: the exchange
// goes into a new session that the list shows, and the conversation goes on
// there.
TEST_F(SessionTest, DeletedSessionNeverReceivesAnExchange)
{
    enum class Deleted {
        Here,
        ByAnotherProcess,
        WhileStreaming,
    };
    for (auto const how : { Deleted::Here, Deleted::ByAnotherProcess, Deleted::WhileStreaming }) {
        SCOPED_TRACE(static_cast<int>(how));
        initWith();
        send("first");
        auto const deleted = sessionId();
        ASSERT_TRUE(call("CreateNewSession").is_null());
        ASSERT_TRUE(call("LoadSavedSession", json::array({ deleted })).is_null());
        auto other = store::Store::open(dir() / "data", store::makeMemoryCredentialStore());
        ASSERT_TRUE(other) << other.error().message;
        sink->clear();

        if (how == Deleted::Here) {
            ASSERT_TRUE(call("DeleteSession", json::array({ deleted })).is_null());
            send("second");
        } else if (how == Deleted::ByAnotherProcess) {
            ASSERT_TRUE((*other)->DeleteSession(deleted));
            send("second");
        } else {
            std::thread streaming([&] { send("second [[text chunks=4 delay_ms=200]]"); });
            EXPECT_TRUE(sink->waitFor([](auto const& events) {
                return std::any_of(events.begin(), events.end(), [](auto const& e) { return e.name == "chat-message"; });
            }));
            ASSERT_TRUE((*other)->DeleteSession(deleted));
            streaming.join();
        }
        auto const chat = sink->chat();
        ASSERT_FALSE(chat.empty());
        EXPECT_EQ(chat.back()["message"]["isError"], false) << chat.back().dump();
        EXPECT_EQ(chat.back()["message"]["errInfo"], "");

        EXPECT_TRUE(records(deleted).empty());
        auto const now = sessionId();
        EXPECT_NE(now, deleted);
        auto const sessions = call("ListAllSessions");
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0]["uuid"], now);
        auto stored = records(now);
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0].Message.rfind("second", 0), 0u);

        // The conversation goes on in the new session, with that exchange as
        // its history.
        auto const history = historySentWith("third");
        EXPECT_EQ(sessionId(), now);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0]["parts"][0]["text"].get<std::string>().rfind("second", 0), 0u);
        EXPECT_EQ(records(now).size(), 4u);

        ASSERT_TRUE(call("DeleteSession", json::array({ now })).is_null());
    }
}

} // namespace
} // namespace kestrel::engine::testing
