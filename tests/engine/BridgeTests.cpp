// The page bridge: JSON shapes with their key order, zero values for missing
// or null keys, empty lists, and refusals of bad input.

#include "EngineTestSupport.h"

namespace kestrel::engine::testing {
namespace {

// Calls name an object and a method, carry a JSON array of arguments and come back as a JSON value
// or an error. call() serves where success is expected, tryCall() where the test reads the
// refusal. Rows are either written straight into the store or saved through the bridge, then read
// back and compared as dumped text, because the order of keys is part of the shape. The sink and
// the lists of host calls show what a call did beyond its answer, or that it did nothing.
class BridgeTest : public EngineTest { };

TEST_F(BridgeTest, ConfigRoundTripKeepsKeyOrderAndZeroValues)
{
    // As the settings form sends it: no "id" or "default", a null
    // maxOutputToken, an unknown key.
    json sent = {
        { "lastModified", 1700000000000LL },
        { "apikey", "secret-key" },
        { "endPoint", "" },
        { "systemInstruction", "be kind" },
        { "provider", "p" },
        { "uuid", "u-1" },
        { "defaultModel", "gemini-flash-latest" },
        { "temprature", 0.7 },
        { "topP", 0.95 },
        { "sessionLoadModel", 2 },
        { "newSessionModelUseDefault", true },
        { "autoGenSessionName", true },
        { "genSessionNameAfter", 3 },
        { "maxOutputToken", nullptr },
        { "Harassment", 1 },
        { "HateSpeech", 2 },
        { "SexuallyExplicit", 3 },
        { "Dangerous", 4 },
        { "CivicIntegrity", 5 },
        { "somethingNew", "ignored" },
    };
    EXPECT_TRUE(call("SaveOrUpdateConfig", json::array({ sent })).is_null());
    auto got = call("GetSavedConfig");
    // The row identifier is the store's to assign.
    EXPECT_TRUE(got["id"].is_number_unsigned());
    // Assigning to a key that exists keeps its place, so "id" stays first and the dump can be held
    // against a fixed text.
    got["id"] = 0;
    // The absent "default" comes back as false between "systemInstruction" and "provider", the
    // null maxOutputToken as 0, and "somethingNew" is gone.
    EXPECT_EQ(got.dump(),
        R"({"id":0,"lastModified":1700000000000,"apikey":"secret-key","endPoint":"","systemInstruction":"be kind",)"
        R"("default":false,"provider":"p","uuid":"u-1","defaultModel":"gemini-flash-latest","temprature":0.7,"topP":0.95,)"
        R"("sessionLoadModel":2,"newSessionModelUseDefault":true,"autoGenSessionName":true,"genSessionNameAfter":3,)"
        R"("maxOutputToken":0,"Harassment":1,"HateSpeech":2,"SexuallyExplicit":3,"Dangerous":4,"CivicIntegrity":5})");
}

TEST_F(BridgeTest, NothingStoredGivesNotFoundFalseAndEmptyLists)
{
    // A missing configuration is an error and not an object of zero values, hence tryCall();
    // HasSavedConfig answers the same question without failing.
    auto config = tryCall("GetSavedConfig");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, "record not found");
    EXPECT_EQ(call("HasSavedConfig"), BridgeJson(false));
    // Dumping tells an empty list from null. Both have size 0, so a check of the size would let
    // null through.
    EXPECT_EQ(call("ListAllSessions").dump(), "[]");
    EXPECT_EQ(call("GetHistoryMessageRecord", json::array({ "no-such-session" })).dump(), "[]");
    auto init = tryCall("Init");
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error().message, "record not found");
}

TEST_F(BridgeTest, MessageRecordsCarryFilesOrNull)
{
    // The records go straight into the store, so no exchange is needed. Fields left unset here,
    // such as IsError and ErrInfo, show up in the dump as false and "".
    store::MessageRecord user;
    user.Time = 100;
    user.Role = "user";
    user.Message = "look";
    user.Uuid = "s-1";
    user.MsgUUID = "m-1";
    user.HasExtFiles = true;
    ASSERT_TRUE(store->SaveMessageRecord(user));
    // Files hang on the message's MsgUUID, not on the session's Uuid, and come back in the order
    // they were recorded.
    ASSERT_TRUE(store->RecordExtFile("/tmp/a.png", "m-1", "img"));
    ASSERT_TRUE(store->RecordExtFile("/tmp/b.txt", "m-1", "doc"));
    store::MessageRecord model;
    model.Time = 101;
    model.Role = "model";
    model.Message = "seen";
    model.Uuid = "s-1";
    model.MsgUUID = "m-2";
    model.Finished = true;
    ASSERT_TRUE(store->SaveMessageRecord(model));

    auto history = call("GetHistoryMessageRecord", json::array({ "s-1" }));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].dump(),
        R"({"ID":1,"Time":100,"Role":"user","Message":"look","IsError":false,"ErrInfo":"","Uuid":"s-1","MsgUUID":"m-1",)"
        R"("HasExtFiles":true,"ResponseIsError":false,"Finished":false,)"
        R"("files":[{"path":"/tmp/a.png","fileType":"img"},{"path":"/tmp/b.txt","fileType":"doc"}]})");
    // A message without files gives null and not an empty list, so a reader of "files" has to
    // allow for both.
    EXPECT_TRUE(history[1]["files"].is_null());
    EXPECT_EQ(history[1]["Finished"], true);
}

TEST_F(BridgeTest, SessionShapeAndCancelledDialog)
{
    store::Session session;
    session.Model = "gemini-flash-latest";
    session.CreateTime = 10;
    session.UpdateTime = 20;
    session.SessionName = "Title";
    session.Uuid = "s-9";
    session.Instruction = "inst";
    ASSERT_TRUE(store->SaveSession(session));
    auto list = call("ListAllSessions");
    ASSERT_EQ(list.size(), 1u);
    // The apikey left unset is still present, as an empty text.
    EXPECT_EQ(list[0].dump(),
        R"({"id":1,"model":"gemini-flash-latest","apikey":"","createTime":10,"updateTime":20,"sessionName":"Title",)"
        R"("uuid":"s-9","instruction":"inst"})");

    // An empty answer plays the cancelled dialog. ChooseFile then resolves instead of failing, so
    // its caller must look at the path to learn whether a file was chosen.
    shell->answer("");
    EXPECT_EQ(call("ChooseFile").dump(), R"({"path":"","fileType":""})");
}

TEST_F(BridgeTest, BadInputIsRefusedAndChangesNothing)
{
    struct Case {
        char const* object;
        char const* method;
        json args;
        char const* error;
    };
    // The object is checked first, then the method, the array, the number of arguments and their
    // types; Init with an object is told about the array, not the count. Positions count from 1,
    // so the bad value in ("x", 1) is argument 2. For maxOutputToken, 1.5 is no integer at all,
    // while 1LL << 40 is 1099511627776, an integer too large for the field, and gets the range
    // text.
    Case const cases[] = {
        { "nobody", "Init", json::array(), "unknown object: nobody" },
        { "client", "Explode", json::array(), "unknown method: client.Explode" },
        { "client", "Init", json::object(), "client.Init: arguments must be a JSON array" },
        { "client", "Init", json::array({ 1 }), "client.Init: expected 0 argument(s), received 1" },
        { "client", "DeleteSession", json::array(), "client.DeleteSession: expected 1 argument(s), received 0" },
        { "client", "DeleteSession", json::array({ 42 }), "client.DeleteSession: argument 1 must be a string" },
        { "client", "EnableGoogleSearch", json::array({ "yes" }), "client.EnableGoogleSearch: argument 1 must be a boolean" },
        { "client", "SetSessionInstruction", json::array({ "x", 1 }),
            "client.SetSessionInstruction: argument 2 must be a boolean" },
        { "client", "SaveOrUpdateConfig", json::array({ "not an object" }), "config: expected a JSON object" },
        { "client", "SaveOrUpdateConfig", json::array({ json { { "uuid", "u" }, { "apikey", 5 } } }),
            "config: \"apikey\" must be a string" },
        { "client", "SaveOrUpdateConfig", json::array({ json { { "uuid", "u" }, { "maxOutputToken", 1.5 } } }),
            "config: \"maxOutputToken\" must be an integer" },
        { "client", "SaveOrUpdateConfig", json::array({ json { { "uuid", "u" }, { "maxOutputToken", 1LL << 40 } } }),
            "config: \"maxOutputToken\" must be an integer in range" },
        { "client", "SaveOrUpdateConfig", json::array({ json { { "id", -1 } } }), "config: \"id\" must be a non-negative integer" },
        { "client", "StartUp", json::array({ nullptr }), "client.StartUp cannot be called from the page" },
        { "main", "OpenFile", json::array({ json::array() }), "main.OpenFile: argument 1 must be a string" },
        { "main", "SetColorScheme", json::array({ 1 }), "main.SetColorScheme: argument 1 must be a string" },
        { "main", "ProbeKeyring", json::array({ "x" }), "main.ProbeKeyring: expected 0 argument(s), received 1" },
    };
    for (auto const& c : cases) {
        // The dispatcher is called directly because the cases vary the object's name too and pass
        // arguments that are not arrays.
        auto result = dispatcher->call(c.object, c.method, c.args);
        ASSERT_FALSE(result) << c.object << "." << c.method;
        EXPECT_EQ(result.error().message, c.error) << c.object << "." << c.method;
    }
    // Some of the refused configurations had a valid "uuid" beside the bad field, so this also
    // rules out a save of the valid part.
    EXPECT_EQ(call("HasSavedConfig"), BridgeJson(false)) << "a refused save stored something";
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(BridgeTest, NullArgumentsAreZeroValuesAndNeverRejectingMethodsResolve)
{
    // Before Init: the tool switches, DeleteFile and SetSessionInstruction
    // still resolve with no value.
    EXPECT_TRUE(call("EnableGoogleSearch", json::array({ nullptr })).is_null());
    EXPECT_TRUE(call("EnableCodeExec", json::array({ true })).is_null());
    EXPECT_TRUE(call("EnableThinking", json::array({ true })).is_null());
    EXPECT_TRUE(call("EnableUrlContext", json::array({ nullptr })).is_null());
    EXPECT_TRUE(call("DeleteFile", json::array({ "/not/pending" })).is_null());
    EXPECT_TRUE(call("SetSessionInstruction", json::array({ "x", true })).is_null());
    EXPECT_TRUE(call("NotifyCurrentSessionID", json::array({ nullptr })).is_null());
    // One event in all: NotifyCurrentSessionID announced the null as an empty text, and the calls
    // before it announced nothing.
    ASSERT_EQ(sink->events().size(), 1u);
    EXPECT_EQ(sink->events()[0].args.dump(), R"([""])");
    // The instruction set before Init is the one a model selected later sends.
    call("SetApiKey", json::array({ "test-key" }));
    // The client is made from the key alone, without Init or a stored configuration. The model is
    // chosen after it, and the first request then has to carry the earlier instruction.
    call("CreateClient");
    call("ChangeModelKeepSession", json::array({ "gemini-flash-latest" }));
    send("hi");
    auto bodies = server().streamBodies();
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies.back()["systemInstruction"]["parts"][0]["text"], "x");
}

// Which methods are bound is held against the page's declarations
// (PageContractTests.cpp); here, each of them checks its arguments' shape.
TEST_F(BridgeTest, EveryBoundMethodWantsAnArrayAndOpenFileReachesTheHost)
{
    // The list comes from the dispatcher itself, so a newly bound method is covered without a
    // change here.
    auto methods = dispatcher->methods();
    ASSERT_FALSE(methods.empty());
    EXPECT_EQ(dispatcher->className("main"), "App");
    EXPECT_EQ(dispatcher->className("client"), "GeminiClient");
    for (auto const& [object, method] : methods) {
        // An object in place of the array is wrong whatever parameters a method takes, so one bad
        // value serves for the whole loop.
        auto result = dispatcher->call(object, method, json::object());
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find("must be a JSON array"), std::string::npos);
    }

    // The last argument selects the object; without it the call goes to "client".
    auto opened = tryCall("OpenFile", json::array({ "/tmp/a.pdf" }), "main");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->is_null());
    // The whole list is compared: the host was asked once, with the path unchanged.
    EXPECT_EQ(openedFiles, std::vector<std::string> { "/tmp/a.pdf" });
}

// The theme choice reaches the host only as one of the three names; anything
// else a page (or a script in it) sends is refused before the host sees it.
TEST_F(BridgeTest, SetColorSchemeHandsOnlyTheThreeChoicesToTheHost)
{
    struct Case {
        json arg;
        bool accepted;
    };
    // "Dark" and " dark" are near misses: the match is exact, with no folding of case and no
    // trimming.
    Case const cases[] = {
        { "system", true },
        { "light", true },
        { "dark", true },
        { "Dark", false },
        { " dark", false },
        { "", false },
        { nullptr, false }, // the zero value, an empty text
        { "high-contrast", false },
    };
    std::vector<std::string> accepted;
    for (auto const& c : cases) {
        auto result = tryCall("SetColorScheme", json::array({ c.arg }), "main");
        EXPECT_EQ(static_cast<bool>(result), c.accepted) << c.arg.dump();
        // An accepted call resolves with null, and its name joins the list expected at the host. A
        // refused one has no value to read, only an error.
        if (c.accepted) {
            EXPECT_TRUE(result->is_null());
            accepted.push_back(c.arg.get<std::string>());
        } else {
            EXPECT_EQ(result.error().message, R"(main.SetColorScheme: argument 1 must be "system", "light" or "dark")")
                << c.arg.dump();
        }
    }
    // The host's list must equal the accepted names in order, so a refused value that still
    // reached the host would show up as an extra entry.
    EXPECT_EQ(colorSchemes, accepted);
    EXPECT_TRUE(sink->events().empty());
}

// The keyring the store keeps keys in, as App.ProbeKeyring finds it. The
// first case is the fixture's own (keys in memory, always there).
TEST_F(BridgeTest, ProbeKeyringResolvesWhenTheKeyringIsThere)
{
    // Success carries no value; a keyring that cannot be used is reported as an error, as the
    // fixture below shows.
    auto probed = tryCall("ProbeKeyring", json::array(), "main");
    ASSERT_TRUE(probed) << probed.error().message;
    EXPECT_TRUE(probed->is_null());
    EXPECT_EQ(call("HasSavedConfig"), BridgeJson(false)) << "the probe stored settings";
}

// A keyring with no service behind it: every call fails with the text the
// page explains, and the probe fails with it too, before anything is saved.
class UnreachableKeyring final : public store::CredentialStore {
public:
    // The tests compare with this constant, so the text must pass through the engine without a
    // prefix or a change.
    static constexpr char const* kMessage
        = "the Secret Service is not reachable: The name org.freedesktop.secrets was not provided by any .service files";
    Result<void> store(std::string const&, std::string const&) override { return down(); }
    Result<std::optional<std::string>> lookup(std::string const&) override { return down(); }
    Result<void> remove(std::string const&) override { return down(); }
    // Counting the calls lets a test tell a refusal that came from the keyring from one made
    // before it was asked.
    Result<void> probe() override
    {
        ++probes;
        return down();
    }
    int probes { 0 };

private:
    // The one failure value converts to Result<void> as well as to the optional result of
    // lookup(), so all four overrides share it.
    static Unexpected down() { return fail(ErrorKind::Credential, kMessage); }
};

// Replaces the keyring the engine is built on. The base has to call makeKeyring() after
// construction: from its constructor the override would not be reached, and the member would not
// exist yet.
class NoKeyringBridgeTest : public EngineTest {
protected:
    std::shared_ptr<store::CredentialStore> makeKeyring() override { return unreachable; }
    // Shared with the store, so the test reads the counter of the very object that was probed.
    std::shared_ptr<UnreachableKeyring> unreachable = std::make_shared<UnreachableKeyring>();
};

TEST_F(NoKeyringBridgeTest, ProbeKeyringGivesTheKeyringsTextAndWritesNothing)
{
    auto probed = tryCall("ProbeKeyring", json::array(), "main");
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().message, UnreachableKeyring::kMessage);
    // One probe asks the keyring once; there is no second try after the failure.
    EXPECT_EQ(unreachable->probes, 1);
    EXPECT_EQ(call("HasSavedConfig"), BridgeJson(false));
    // The save the user makes next fails with the same text.
    auto saved = tryCall("SaveOrUpdateConfig", json::array({ defaultConfig() }));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, UnreachableKeyring::kMessage);
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(BridgeTest, ProbeKeyringIsRefusedWhenTheHostHasNone)
{
    // A second dispatcher over the same client, with a host object that has no callbacks set. The
    // missing one has to give an error when called.
    auto bare = makeDispatcher(client, HostObject {});
    auto probed = bare->call("main", "ProbeKeyring", json::array());
    ASSERT_FALSE(probed);
    // The text differs from "unknown method": the name is bound, but this host offers nothing
    // behind it.
    EXPECT_EQ(probed.error().message, "main.ProbeKeyring is not available");
}

} // namespace
} // namespace kestrel::engine::testing
