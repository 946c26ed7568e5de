// Refusals of today's API as the engine meets them through the bridge: an
// overloaded or failing server tried again (and Stop during the wait), a
// quota refusal with its delay, a model that is no longer served, and error
// texts that repeat the API key.

#include "EngineTestSupport.h"

#include <thread>

namespace kestrel::engine::testing {
namespace {

// Bracketed markers in a prompt script the fake server's answer, and the tests then compare what
// the server received with what the sink collected and, for the API key, with what was stored.
// extras() and requestsWith() turn the first two logs into values that can be counted. Both logs
// keep growing during a test, so the sink is cleared before a case whose events are to be counted
// alone. A test calls initWith() before its first send().
class ApiFaultTest : public ServerTest {
protected:
    // Events of other names and kinds are skipped and the order of arrival is kept, so index i is
    // the i-th extra of that kind since the sink was last cleared.
    std::vector<BridgeJson> extras(std::string const& kind) const
    {
        std::vector<BridgeJson> out;
        for (auto const& e : sink->events())
            if (e.name == "chat-message-extra" && e.args.at(0)["kind"] == kind)
                out.push_back(e.args.at(0)["data"]);
        return out;
    }

    // The search runs over the whole serialized body, history included, so a later request that
    // sends the prompt back counts too. A marker with quotes or backslashes would not match,
    // because dump() escapes them.
    size_t requestsWith(std::string const& marker)
    {
        size_t n = 0;
        for (auto const& body : server().streamBodies())
            if (body.dump().find(marker) != std::string::npos)
                ++n;
        return n;
    }
};

TEST_F(ApiFaultTest, OverloadedAndFailingServersAreTriedAgainUpToThreeTimes)
{
    struct Case {
        char const* name;
        std::string prompt;
        size_t requests; // streamGenerateContent requests of the exchange
        size_t retries;  // "retry" extras
        bool failed;
        // An empty start matches every text, so the cases that succeed leave errInfo unchecked
        // here.
        char const* errInfoStart;
    };
    // Requests are the first try plus the new ones. With n=2 the server answers 503, 503, reply: 3
    // requests and 2 retries. With n=4 the three new tries are used up and the fourth 503 becomes
    // the error.
    Case const cases[] = {
        { "two 503s, then the reply", "[[burst n=2 id=a]]", 3, 2, false, "" },
        { "three 500s, then the reply", "[[burst n=3 status=500 id=b]]", 4, 3, false, "" },
        { "four 503s: the fourth is the answer", "[[burst n=4 id=c]]", 4, 3, true, "server error. Code: 503" },
        { "a 429 is not tried again", "[[error status=429]]", 1, 0, true, "client error. Code: 429" },
        { "a 400 is not tried again", "[[error status=400]]", 1, 0, true, "client error. Code: 400" },
        { "a failure after text is not tried again", "[[error_after chunks=1 status=503]]", 1, 0, true,
            "server error. Code: 503" },
    };
    initWith();
    for (auto const& c : cases) {
        server().reset();
        // extras() cannot tell one case from another; leftovers would add to this case's count.
        sink->clear();
        send(c.prompt);
        EXPECT_EQ(requestsWith(c.prompt), c.requests) << c.name;
        auto retries = extras("retry");
        ASSERT_EQ(retries.size(), c.retries) << c.name;
        for (size_t i = 0; i < retries.size(); ++i) {
            // "attempt" counts from 1, while "of" is the limit: 3 even where two new tries were
            // enough.
            EXPECT_EQ(retries[i]["attempt"], i + 1) << c.name;
            EXPECT_EQ(retries[i]["of"], 3) << c.name;
            EXPECT_EQ(retries[i]["delayMs"], 1) << c.name;
        }
        auto last = sink->chat().back()["message"];
        EXPECT_EQ(last["isError"], c.failed) << c.name;
        EXPECT_TRUE(last["errInfo"].get<std::string>().starts_with(c.errInfoStart)) << c.name << ": " << last["errInfo"];
        if (!c.failed) {
            // The reply drawn after the new tries is the fake's greeting, whole.
            std::string text;
            // The reply may arrive in several pieces. Joining them also shows that the refused
            // tries left no text of their own.
            for (auto const& m : sink->chat())
                text += m["message"]["message"].get<std::string>();
            EXPECT_EQ(text, "Hello! I am the fake Gemini server. How can I help you today?") << c.name;
        }
    }
}

TEST_F(ApiFaultTest, StopDuringTheWaitEndsTheExchangeAtOnce)
{
    auto options = engineOptions();
    // Five minutes is far beyond the 30 seconds checked below, so the test can pass only if Stop
    // cuts the wait short.
    options.retryDelay = [](int) { return std::chrono::minutes(5); };
    makeEngine(options);
    initWith();
    auto const started = std::chrono::steady_clock::now();
    // send() returns when the exchange has ended, so it runs on a thread of its own while this one
    // calls Stop.
    std::thread sender([&] { send("[[burst n=5 id=stop]]"); });
    // The "retry" extra shows that the first refusal has come back; a Stop sent before the
    // exchange runs would have no effect.
    ASSERT_TRUE(sink->waitFor([](auto const& events) {
        return std::any_of(events.begin(), events.end(), [](auto const& e) {
            return e.name == "chat-message-extra" && e.args.at(0)["kind"] == "retry";
        });
    }));
    EXPECT_TRUE(call("StopMessageStream").is_null());
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(extras("retry").size(), 1u);
    EXPECT_EQ(requestsWith("[[burst n=5 id=stop]]"), 1u);
    auto last = sink->chat().back()["message"];
    EXPECT_EQ(last["finished"], true);
    // No text had arrived, so the stopped exchange counts as failed. A reply stopped after some
    // text ends with isError false.
    EXPECT_EQ(last["isError"], true);
    EXPECT_EQ(last["errInfo"], "stopped");
}

TEST_F(ApiFaultTest, AQuotaRefusalCarriesItsTextAndRetryDelay)
{
    struct Case {
        std::string prompt;
        char const* delay;
    };
    initWith();
    // The delay is passed on as text, so "1.5s" keeps its fraction.
    for (auto const& c : { Case { "[[quota]]", "22s" }, Case { "[[quota delay=1.5s]]", "1.5s" } }) {
        sink->clear();
        send(c.prompt);
        auto quota = extras("quota");
        ASSERT_EQ(quota.size(), 1u) << c.prompt;
        EXPECT_TRUE(quota[0]["message"].get<std::string>().starts_with("You exceeded your current quota")) << quota[0];
        EXPECT_EQ(quota[0]["retryDelay"], c.delay);
        // The refusal names a delay, yet the engine only reports it and sends nothing again.
        EXPECT_TRUE(extras("retry").empty());
        EXPECT_EQ(sink->chat().back()["message"]["isError"], true);
    }
}

TEST_F(ApiFaultTest, AModelNoLongerServedIsNamedAndTheSettingStays)
{
    initWith();
    struct Case {
        char const* model;
        bool unavailable;
    };
    for (auto const& c : { Case { "gemini-2.0-flash", true }, Case { "gemini-2.0-flash-exp-image-generation", true },
             Case { "gemini-flash-latest", false } }) {
        call("ChangeModelKeepSession", json::array({ c.model }));
        sink->clear();
        send("hello");
        auto gone = extras("model-unavailable");
        ASSERT_EQ(gone.size(), c.unavailable ? 1u : 0u) << c.model;
        if (c.unavailable) {
            EXPECT_EQ(gone[0]["model"], c.model);
            EXPECT_TRUE(sink->chat().back()["message"]["errInfo"].get<std::string>().starts_with(
                "client error. Code: 404"));
        }
    }
    // A 404 that names another model says nothing about the selected one.
    sink->clear();
    send("[[error status=404]]");
    EXPECT_TRUE(extras("model-unavailable").empty());
    // The stored default is the user's to change.
    EXPECT_EQ(call("GetSavedConfig")["defaultModel"], "gemini-flash-latest");
}

TEST_F(ApiFaultTest, AStoredDefaultModelChangedAloneHoldsForTheNextNewSession)
{
    initWith({ { "defaultModel", "gemini-2.0-flash" }, { "newSessionModelUseDefault", true } });
    auto config = call("GetSavedConfig");
    // Only this field of the configuration read back is changed; the rest returns as it was
    // stored.
    config["defaultModel"] = "gemini-flash-latest";
    call("SaveOrUpdateConfig", json::array({ config }));
    sink->clear();
    call("CreateNewSession");
    std::vector<std::string> announced;
    for (auto const& e : sink->events())
        if (e.name == "chat-change-model")
            announced.push_back(e.args.at(0).get<std::string>());
    // Comparing the whole list also catches the old default being announced before the new one.
    EXPECT_EQ(announced, (std::vector<std::string> { "gemini-flash-latest" }));
    send("hello");
    // The announcement alone would not prove which model the next request goes to.
    EXPECT_EQ(server().requests().back()["path"], "/v1beta/models/gemini-flash-latest:streamGenerateContent");
}

TEST_F(ApiFaultTest, TheApiKeyNeverReachesThePageOrTheStore)
{
    initWith();
    send("[[key_echo]]");
    auto last = sink->chat().back()["message"];
    auto const errInfo = last["errInfo"].get<std::string>();
    EXPECT_EQ(errInfo.find("test-key"), std::string::npos) << errInfo;
    // The key is replaced inside the message, so the rest of the server's text stays readable.
    EXPECT_NE(errInfo.find("Invalid API key: <api key>"), std::string::npos) << errInfo;
    // Dumping all arguments covers nested fields as well as errInfo.
    for (auto const& e : sink->events())
        EXPECT_EQ(e.args.dump().find("test-key"), std::string::npos) << e.name;
    auto stored = records(sessionId());
    ASSERT_EQ(stored.size(), 2u);
    // Record 1 is the reply. It holds the same cleaned text that the page was shown.
    EXPECT_EQ(stored[1].ErrInfo, errInfo);
}

} // namespace
} // namespace kestrel::engine::testing
