// Overlapping bound calls, as the shell issues them: exchanges are queued,
// an exchange belongs to the session that started it, and nothing races
// (run under the tsan preset).

#include "EngineTestSupport.h"

#include <atomic>
#include <thread>

namespace kestrel::engine::testing {
namespace {

class ConcurrencyTest : public ServerTest { };

TEST_F(ConcurrencyTest, TwoExchangesNeverInterleave)
{
    initWith();
    std::thread a([&] { send("[[text chunks=4 delay_ms=30]] A"); });
    std::thread b([&] { send("[[text chunks=4 delay_ms=30]] B"); });
    a.join();
    b.join();

    // All events of one exchange, then all of the other.
    std::vector<std::string> ids;
    for (auto const& e : sink->chat()) {
        auto id = e["message"]["id"].get<std::string>();
        if (ids.empty() || ids.back() != id)
            ids.push_back(id);
    }
    EXPECT_EQ(ids.size(), 2u);

    auto bodies = server().streamBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["contents"].size(), 1u);
    EXPECT_EQ(bodies[1]["contents"].size(), 3u) << "the second exchange saw the first one's turns";
    // Both exchanges joined the history, each as a prompt and its reply.
    auto history = historySentWith("next");
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0]["role"], "user");
    EXPECT_EQ(history[1]["role"], "model");
    EXPECT_EQ(history[2]["role"], "user");
    EXPECT_EQ(history[3]["role"], "model");
    EXPECT_EQ(history[0]["parts"][0]["text"], bodies[0]["contents"][0]["parts"][0]["text"]);
    EXPECT_EQ(history[2]["parts"][0]["text"], bodies[1]["contents"][2]["parts"][0]["text"]);
}

TEST_F(ConcurrencyTest, ExchangeBelongsToTheSessionThatStartedIt)
{
    initWith();
    std::thread exchange([&] { send("[[text chunks=3 delay_ms=200]]"); });
    ASSERT_TRUE(sink->waitFor([](auto const& events) {
        for (auto const& e : events)
            if (e.name == "chat-message")
                return true;
        return false;
    }));
    auto first = sessionId(); // told as the exchange opened
    call("CreateNewSession");
    exchange.join();

    EXPECT_EQ(records(first).size(), 2u);
    // The new session is not stored before its first exchange.
    auto sessions = store->QueryAllSessions();
    ASSERT_TRUE(sessions);
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ((*sessions)[0].Uuid, first);

    // The next exchange opens the new session, without the old one's turns.
    sink->clear();
    send("next");
    auto second = sessionId();
    EXPECT_EQ(sink->names().front(), "update-session-list") << "the new session is stored now";
    EXPECT_NE(first, second);
    EXPECT_EQ(server().streamBodies().back()["contents"].size(), 1u)
        << "the old session's turns stayed out of the new history";
    EXPECT_EQ(records(second).size(), 2u);
    EXPECT_EQ(records(first).size(), 2u);
    // Reopening the first session rebuilds its history from the records.
    call("LoadSavedSession", json::array({ first }));
    auto history = historySentWith("again");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["parts"][0]["text"], "[[text chunks=3 delay_ms=200]]");
}

TEST_F(ConcurrencyTest, OverlappingCallsKeepTheEngineConsistent)
{
    initWith({ { "autoGenSessionName", true }, { "genSessionNameAfter", 1 } });
    send("seed");
    auto seeded = sessionId();
    auto file = writeFile("a.txt", 10);
    for (int i = 0; i < 20; ++i)
        shell->answer(file.string());

    std::atomic<bool> stop { false };
    constexpr int kExchanges = 6;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kExchanges; ++i)
            send("[[text chunks=3 delay_ms=5]] " + std::to_string(i));
        stop = true;
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop && i < 200; ++i) {
            (void)tryCall("ChangeModelKeepSession", json::array({ i % 2 ? "gemini-2.5-pro" : "gemini-flash-latest" }));
            (void)tryCall("EnableGoogleSearch", json::array({ i % 2 == 0 }));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop && i < 100; ++i) {
            (void)tryCall(i % 3 ? "CreateNewSession" : "ReInit");
            (void)tryCall("LoadSavedSession", json::array({ seeded }));
            (void)tryCall("SetSessionInstruction", json::array({ "rule " + std::to_string(i), i % 2 == 0 }));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop && i < 20; ++i) {
            (void)tryCall("ChooseFile");
            (void)tryCall("DeleteFile", json::array({ file.string() }));
            (void)tryCall("ListAllSessions");
            (void)tryCall("GetHistoryMessageRecord", json::array({ seeded }));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (auto& t : threads)
        t.join();
    client->WaitForBackgroundTasks();

    // Every exchange ended with exactly one finished event and two records.
    size_t finished = 0;
    for (auto const& e : sink->chat())
        finished += e["message"]["finished"].get<bool>();
    EXPECT_EQ(finished, static_cast<size_t>(kExchanges) + 1);
    size_t stored = 0;
    auto sessions = store->QueryAllSessions();
    ASSERT_TRUE(sessions);
    for (auto const& s : *sessions)
        stored += records(s.Uuid).size();
    EXPECT_EQ(stored, 2u * (kExchanges + 1));
    // The history is whole turns, alternating.
    auto history = historySentWith("last");
    EXPECT_EQ(history.size() % 2, 0u);
    for (size_t i = 0; i < history.size(); ++i)
        EXPECT_EQ(history[i]["role"], i % 2 ? "model" : "user");
}

} // namespace
} // namespace kestrel::engine::testing
