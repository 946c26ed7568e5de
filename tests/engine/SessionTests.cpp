// Initialisation, model listing and selection, and sessions: new, reopened,
// renamed, deleted.

#include "EngineTestSupport.h"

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
        auto result = tryCall("Init");
        auto state = client->state();
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message, c.error) << c.name;
            EXPECT_FALSE(state.hasClient) << c.name;
            EXPECT_EQ(state.config.SystemInstruction, c.instruction) << c.name;
        } else {
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
            EXPECT_TRUE(state.hasClient) << c.name;
            EXPECT_EQ(state.modelName, "gemini-2.0-flash") << c.name;
            EXPECT_EQ(state.sessionUUID.size(), 36u) << c.name;
            EXPECT_FALSE(state.sessionSaved) << c.name;
            ASSERT_TRUE(state.contentConfig) << c.name;
            EXPECT_EQ(state.contentConfig->systemInstruction.value_or(""), c.expectedInstruction) << c.name;
            EXPECT_EQ(sink->names(), std::vector<std::string> { "chat-change-model" }) << c.name;
            EXPECT_EQ(sink->events()[0].args.dump(), R"(["gemini-2.0-flash"])") << c.name;
        }
        EXPECT_EQ(state.apikey, c.expectedKey) << c.name;
        EXPECT_EQ(state.instruction, c.expectedInstruction) << c.name;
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
            if (c.error) {
                ASSERT_FALSE(result) << method;
                EXPECT_EQ(result.error().message, c.error) << method;
                EXPECT_FALSE(client->state().hasClient) << method;
            } else {
                EXPECT_TRUE(result) << method << ": " << result.error().message;
                EXPECT_TRUE(client->state().hasClient) << method;
            }
        }
    }
}

TEST_F(SessionTest, SecondInitKeepsModalitiesAndDropsTools)
{
    initWith();
    call("ChangeModelKeepSession", json::array({ "gemini-2.0-flash-exp-image-generation" }));
    call("EnableCodeExec", json::array({ true }));
    ASSERT_EQ(client->state().contentConfig->tools.size(), 1u);
    call("Init");
    auto state = client->state();
    EXPECT_TRUE(state.contentConfig->tools.empty());
    ASSERT_TRUE(state.responseModalities);
    EXPECT_EQ(state.responseModalities->size(), 2u);
    EXPECT_EQ(state.modelName, "gemini-2.0-flash");
    EXPECT_EQ(state.contentConfig->responseModalities, std::vector<std::string> { "TEXT" });
}

TEST_F(SessionTest, ReInitKeepsTheConversationInANewSession)
{
    initWith();
    call("ChangeModelKeepSession", json::array({ "gemini-2.5-pro" }));
    send("one");
    auto before = client->state();
    ASSERT_EQ(before.contents.size(), 2u);
    auto config = defaultConfig();
    config["systemInstruction"] = "new rules";
    call("SaveOrUpdateConfig", json::array({ config }));
    EXPECT_TRUE(call("ReInit").is_null());
    auto after = client->state();
    EXPECT_EQ(after.modelName, "gemini-2.5-pro");
    EXPECT_EQ(after.contents.size(), 2u);
    EXPECT_NE(after.sessionUUID, before.sessionUUID);
    EXPECT_FALSE(after.sessionSaved);
    EXPECT_EQ(after.instruction, "new rules");
    send("two");
    auto sessions = call("ListAllSessions");
    EXPECT_EQ(sessions.size(), 2u);
    EXPECT_EQ(server().streamBodies().back()["contents"].size(), 3u);
    EXPECT_EQ(server().streamBodies().back()["systemInstruction"]["parts"][0]["text"], "new rules");
}

TEST_F(SessionTest, ReInitBeforeAnyModelSelectsTheDefault)
{
    auto config = defaultConfig();
    call("SaveOrUpdateConfig", json::array({ config }));
    EXPECT_TRUE(call("ReInit").is_null());
    EXPECT_EQ(client->state().modelName, "gemini-2.0-flash");
}

TEST_F(SessionTest, ListModelsFiltersAndSwallowsARefusedKey)
{
    auto names = call("ListModels", json::array({ "test-key" }));
    EXPECT_EQ(names.dump(),
        R"(["gemini-2.0-flash","gemini-2.5-pro","gemini-2.5-flash","gemini-2.0-flash-exp-image-generation"])");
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
    EXPECT_EQ(client->state().modelName, "");
    EXPECT_FALSE(client->state().contentConfig);
}

TEST_F(SessionTest, NewSessionsAnnounceTheDefaultModelOnlyWhenAsked)
{
    initWith({ { "newSessionModelUseDefault", false } });
    call("ChangeModelKeepSession", json::array({ "gemini-2.5-pro" }));
    auto first = sessionId();
    call("CreateNewSession");
    EXPECT_TRUE(sink->events().empty());
    EXPECT_EQ(client->state().modelName, "gemini-2.5-pro");
    EXPECT_NE(sessionId(), first);
    EXPECT_EQ(call("ListAllSessions").dump(), "[]");

    initWith({ { "newSessionModelUseDefault", true } });
    call("ChangeModelKeepSession", json::array({ "gemini-2.5-pro" }));
    call("CreateNewSession");
    ASSERT_EQ(sink->names(), std::vector<std::string> { "chat-change-model" });
    EXPECT_EQ(sink->events()[0].args.dump(), R"(["gemini-2.0-flash"])");
    EXPECT_EQ(client->state().modelName, "gemini-2.0-flash");
}

TEST_F(SessionTest, SessionInstructionIsStoredWithTheSession)
{
    initWith();
    // Unsaved: only the engine changes; the row carries it once stored.
    call("SetSessionInstruction", json::array({ "first rules", true }));
    send("hi");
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
        { 0, "gemini-2.0-flash", { "chat-change-model", "set-session-id" } },
        { 1, "gemini-2.5-pro", { "chat-change-model", "set-session-id" } },
        { 2, "gemini-2.5-flash", { "set-session-id" } },
    };
    for (auto const& c : cases) {
        initWith({ { "sessionLoadModel", c.sessionLoadModel } });
        call("ChangeModelKeepSession", json::array({ "gemini-2.5-pro" }));
        auto stored = sessionId();
        send("one");
        send("[[error status=500]]");
        send("two");
        call("CreateNewSession");
        call("ChangeModelKeepSession", json::array({ "gemini-2.5-flash" }));
        call("EnableGoogleSearch", json::array({ true }));
        sink->clear();

        ASSERT_TRUE(call("LoadSavedSession", json::array({ stored })).is_null());
        EXPECT_EQ(sink->names(), c.events) << c.sessionLoadModel;
        EXPECT_EQ(sink->events().back().args.dump(), "[\"" + stored + "\"]");
        auto state = client->state();
        EXPECT_EQ(state.modelName, c.expectedModel) << c.sessionLoadModel;
        EXPECT_EQ(state.sessionUUID, stored);
        EXPECT_TRUE(state.sessionSaved);
        EXPECT_FALSE(state.titled);
        EXPECT_EQ(state.contentConfig->tools.size(), 1u) << "tools are left as they are";
        ASSERT_EQ(state.contents.size(), 4u) << "the failed exchange stays out";
        std::vector<std::string> roles;
        for (auto const& content : state.contents) {
            roles.push_back(content.role);
            EXPECT_EQ(content.parts.size(), 1u);
        }
        EXPECT_EQ(roles, (std::vector<std::string> { "user", "model", "user", "model" }));
        EXPECT_EQ(state.contents[2].parts[0].text, "two");
        // The page still gets every record for display.
        EXPECT_EQ(call("GetHistoryMessageRecord", json::array({ stored })).size(), 6u);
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

    initWith({ { "sessionLoadModel", 1 } });
    auto current = sessionId();
    auto missing = tryCall("LoadSavedSession", json::array({ "nope" }));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "record not found");
    EXPECT_EQ(sessionId(), current);
    EXPECT_TRUE(sink->events().empty());

    // A named session is titled once reopened.
    call("LoadSavedSession", json::array({ "stored" }));
    EXPECT_TRUE(client->state().titled);
    EXPECT_EQ(client->state().modelName, "gemini-2.5-pro");
}

TEST_F(SessionTest, RenameAndDelete)
{
    initWith();
    auto session = sessionId();
    send("hello");
    send("[[image]]");
    sink->clear();
    EXPECT_TRUE(call("UpdateSessionTitle", json::array({ session, "My title" })).is_null());
    EXPECT_EQ(sink->names(), std::vector<std::string> { "update-session-list" });
    EXPECT_TRUE(client->state().titled);
    EXPECT_EQ(call("ListAllSessions")[0]["sessionName"], "My title");

    EXPECT_TRUE(call("DeleteSession", json::array({ session })).is_null());
    EXPECT_EQ(sink->count("update-session-list"), 2u);
    EXPECT_EQ(call("ListAllSessions").dump(), "[]");
    EXPECT_EQ(call("GetHistoryMessageRecord", json::array({ session })).dump(), "[]");
    // The current session is not touched.
    EXPECT_EQ(sessionId(), session);
    EXPECT_EQ(client->state().contents.size(), 4u);
}

} // namespace
} // namespace kestrel::engine::testing
