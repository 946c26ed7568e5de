#pragma once

// Test fixtures for the engine: the fake Gemini server (a child process of
// the suite), and a fixture that wires a real store (memory credential
// store) and engine behind the page dispatcher, with the recording event
// sink and the scripted shell of tests/support.

#include "engine/Dispatch.h"
#include "engine/EngineTexts.h"
#include "engine/GeminiClient.h"
#include "store/CredentialStore.h"
#include "store/Store.h"
#include "support/RecordingSink.h"
#include "support/ScriptedShell.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#ifdef _WIN32
#include "../windows/FakeServerHttp.h"
#else
#include "support/FakeGeminiProcess.h"

#include <httplib.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kestrel::engine::testing {

using nlohmann::json;

// fake_gemini started once per test process; stopped (by its pid) at exit.
// The Windows build runs under Wine and cannot start the Linux server itself:
// scripts/test-windows.sh starts one and passes its port in
// KESTREL_FAKE_GEMINI_PORT.
class FakeServer {
public:
    static FakeServer& instance()
    {
        static FakeServer server;
        return server;
    }

    int port() const { return m_port; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }

#ifdef _WIN32
    void reset()
    {
        ASSERT_TRUE(kestrel::testing::fakeServerCall(m_port, "POST", "/__fake/reset")) << "fake server unreachable";
    }

    // Every recorded request, oldest first.
    json requests()
    {
        auto body = kestrel::testing::fakeServerCall(m_port, "GET", "/__fake/requests");
        return body ? json::parse(*body) : json::array();
    }
#else
    void reset()
    {
        httplib::Client http("127.0.0.1", m_port);
        auto r = http.Post("/__fake/reset");
        ASSERT_TRUE(r) << "fake server unreachable";
    }

    // Every recorded request, oldest first.
    json requests()
    {
        httplib::Client http("127.0.0.1", m_port);
        auto r = http.Get("/__fake/requests");
        if (!r)
            return json::array();
        return json::parse(r->body);
    }
#endif

    // Bodies of the streamGenerateContent requests, oldest first.
    std::vector<json> streamBodies()
    {
        std::vector<json> out;
        for (auto const& r : requests())
            if (r.value("path", "").find(":streamGenerateContent") != std::string::npos)
                out.push_back(r["body"]);
        return out;
    }

#ifdef _WIN32
private:
    FakeServer()
        : m_port(kestrel::testing::fakeServerPort("KESTREL_FAKE_GEMINI_PORT"))
    {
    }

    int m_port { 0 };
#else
private:
    FakeServer()
        : m_process(KESTREL_FAKE_GEMINI, { "--key", "test-key" })
        , m_port(m_process.port())
    {
    }

    test::FakeGeminiProcess m_process;
    int m_port { 0 };
#endif
};

using kestrel::test::RecordingSink;
using kestrel::test::ScriptedShell;

// A real store in a temporary folder, the engine and the dispatcher.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        m_dir = std::filesystem::temp_directory_path()
            / ("kestrel-engine-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        keyring = makeKeyring();
        auto opened = store::Store::open(m_dir / "data", keyring);
        ASSERT_TRUE(opened) << opened.error().message;
        store = *opened;
        makeEngine(engineOptions());
    }

    void TearDown() override
    {
        if (client)
            client->WaitForBackgroundTasks();
        dispatcher.reset();
        client.reset();
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Where the store keeps API keys; App.ProbeKeyring asks the same one.
    virtual std::shared_ptr<store::CredentialStore> makeKeyring() { return store::makeMemoryCredentialStore(); }

    virtual GeminiClient::Options engineOptions()
    {
        GeminiClient::Options options;
        options.defaultEndpoint = server().endpoint();
        options.requestTimeout = std::chrono::seconds(10);
        // New tries of an overloaded server follow at once.
        options.retryDelay = [](int) { return std::chrono::milliseconds(1); };
        return options;
    }

    void makeEngine(GeminiClient::Options options)
    {
        client = GeminiClient::create(store, std::move(options));
        sink = std::make_shared<RecordingSink>();
        shell = std::make_shared<ScriptedShell>(m_dir.string());
        client->StartUp(sink, shell);
        HostObject host;
        host.OpenFile = [this](std::string const& path) -> Result<void> {
            openedFiles.push_back(path);
            return {};
        };
        host.SetColorScheme = [this](std::string const& scheme) -> Result<void> {
            colorSchemes.push_back(scheme);
            return {};
        };
        host.ProbeKeyring = [keys = keyring] { return keys->probe(); };
        dispatcher = makeDispatcher(client, host);
    }

    FakeServer& server()
    {
        auto& s = FakeServer::instance();
        return s;
    }

    std::filesystem::path dir() const { return m_dir; }

    Result<BridgeJson> tryCall(std::string const& method, json args = json::array(), std::string const& object = "client")
    {
        return dispatcher->call(object, method, args);
    }

    BridgeJson call(std::string const& method, json args = json::array())
    {
        auto result = tryCall(method, std::move(args));
        EXPECT_TRUE(result) << method << ": " << result.error().message;
        return result ? *result : BridgeJson();
    }

    static json defaultConfig()
    {
        return json {
            { "uuid", "cfg-1" },
            { "apikey", "test-key" },
            { "defaultModel", "gemini-flash-latest" },
            { "systemInstruction", "be brief" },
            { "temprature", 0.7 },
            { "topP", 0.9 },
        };
    }

    // Stores the settings (defaults with `changes` merged in) and runs Init.
    void initWith(json changes = json::object())
    {
        auto config = defaultConfig();
        config.update(changes);
        call("SaveOrUpdateConfig", json::array({ config }));
        call("Init");
        sink->clear();
    }

    // One exchange through the page bridge; events recorded since the last clear.
    void send(std::string const& text) { EXPECT_TRUE(call("SendMessageStream", json::array({ text })).is_null()); }

    // The current session as the page knows it: see RecordingSink::sessionId.
    std::string sessionId() const { return sink->sessionId(); }

    std::vector<store::MessageRecord> records(std::string const& session)
    {
        auto r = store->GetHistoryMessage(session);
        EXPECT_TRUE(r) << r.error().message;
        return r ? *r : std::vector<store::MessageRecord> {};
    }

    std::filesystem::path writeFile(std::string const& name, size_t size, char fill = 'x')
    {
        auto path = m_dir / name;
        std::ofstream out(path, std::ios::binary);
        std::string block(64 * 1024, fill);
        for (size_t left = size; left > 0;) {
            auto n = std::min(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        return path;
    }

    std::shared_ptr<store::CredentialStore> keyring;
    std::shared_ptr<store::Store> store;
    std::shared_ptr<GeminiClient> client;
    std::shared_ptr<RecordingSink> sink;
    std::shared_ptr<ScriptedShell> shell;
    std::unique_ptr<Dispatcher> dispatcher;
    std::vector<std::string> openedFiles;
    std::vector<std::string> colorSchemes;

private:
    std::filesystem::path m_dir;
};

// A fixture whose tests need the fake server: started and reset per test.
class ServerTest : public EngineTest {
protected:
    void SetUp() override
    {
        server().reset();
        EngineTest::SetUp();
    }

    // The recorded streamGenerateContent requests (path, body, key checks...),
    // oldest first.
    std::vector<json> streamRequests()
    {
        std::vector<json> out;
        for (auto const& r : server().requests())
            if (r.value("path", "").find(":streamGenerateContent") != std::string::npos)
                out.push_back(r);
        return out;
    }

    // The model named in a request's URL ("" when there is none).
    static std::string modelOf(json const& request)
    {
        auto path = request.value("path", "");
        auto start = path.find("/models/");
        auto end = start == std::string::npos ? start : path.find(':', start);
        return end == std::string::npos ? std::string {} : path.substr(start + 8, end - start - 8);
    }

    // The model named in the URL of the last streamGenerateContent request.
    std::string lastModel()
    {
        auto requests = streamRequests();
        return requests.empty() ? std::string {} : modelOf(requests.back());
    }

    // The text of a request body's last turn ("" when it has none).
    static std::string lastTurnText(json const& body)
    {
        auto contents = body.value("contents", json::array());
        if (contents.empty())
            return {};
        auto parts = contents.back().value("parts", json::array());
        return parts.empty() ? std::string {} : parts[0].value("text", "");
    }

    // The body of the request that sent `prompt` (the newest whose last turn
    // is that text; an automatic title's request ends with its own prompt).
    json bodySending(std::string const& prompt)
    {
        auto bodies = server().streamBodies();
        for (auto it = bodies.rbegin(); it != bodies.rend(); ++it)
            if (lastTurnText(*it) == prompt)
                return *it;
        ADD_FAILURE() << "no request sent " << prompt;
        return json::object();
    }

    // The model named in the URL of the request that sent `prompt`.
    std::string modelSending(std::string const& prompt)
    {
        auto requests = streamRequests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (lastTurnText((*it)["body"]) == prompt)
                return modelOf(*it);
        ADD_FAILURE() << "no request sent " << prompt;
        return {};
    }

    // The conversation the engine holds, as the API sees it: sends `prompt`
    // and gives the turns its request carried before it.
    json historySentWith(std::string const& prompt = "probe")
    {
        send(prompt);
        auto contents = bodySending(prompt).value("contents", json::array());
        if (!contents.empty())
            contents.erase(contents.size() - 1);
        return contents;
    }

    // The automatic-title requests made so far.
    size_t titleRequests()
    {
        size_t n = 0;
        for (auto const& body : server().streamBodies())
            n += lastTurnText(body) == kTitlePrompt;
        return n;
    }

    // The "message" texts of every chat-message but the final one.
    std::vector<std::string> shown() const
    {
        std::vector<std::string> out;
        for (auto const& e : sink->chat())
            if (!e["message"]["finished"].get<bool>())
                out.push_back(e["message"]["message"].get<std::string>());
        return out;
    }
};

} // namespace kestrel::engine::testing
