#include "support/StoreFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace kestrel::store::test {
namespace {

using Clock = std::chrono::steady_clock;

// Another connection (as another process would) holds the write lock.
TEST_F(StoreTest, WriterWaitsForTheBusyTimeoutThenReportsTheLock)
{
    RawDb other(dbPath());
    // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would take it only at the first
    // write.
    other.exec("BEGIN IMMEDIATE");
    other.exec("INSERT INTO sessions (uuid) VALUES ('held')");

    // Readers are not held up by a writer that has not committed yet.
    auto const sessions = store->QueryAllSessions();
    ASSERT_TRUE(sessions.has_value()) << sessions.error().message;
    EXPECT_TRUE(sessions->empty());

    auto const start = Clock::now();
    Session s;
    s.Uuid = "mine";
    auto const result = store->SaveSession(s);
    auto const waited = Clock::now() - start;
    // The rollback also removes the row 'held', so the count of 0 below shows that the failed save
    // left no row of its own.
    other.exec("ROLLBACK");

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "database is locked");
    // A lower bound only: a save that gave up at once, without waiting for the lock, would come in
    // far below it.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_EQ(RawDb(dbPath()).scalar("SELECT count(*) FROM sessions"), "i:0");
}

TEST_F(StoreTest, WriterWaitsForALockThatIsReleasedInTime)
{
    RawDb other(dbPath());
    other.exec("BEGIN IMMEDIATE");
    other.exec("INSERT INTO sessions (uuid) VALUES ('theirs')");
    // From here to the join only this thread uses the raw connection. It holds the lock for 300
    // ms, far less than the 4500 ms wait the test above demands, so the save must outlast it.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.exec("COMMIT");
    });

    Session s;
    s.Uuid = "mine";
    auto const result = store->SaveSession(s);
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    releaser.join();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(RawDb(dbPath()).rows("SELECT uuid FROM sessions ORDER BY id"),
        (std::vector<std::vector<std::string>> { { "t:theirs" }, { "t:mine" } }));
}

// Eight threads write at once through one store while another reads; no
// write is lost.
TEST_F(StoreTest, ConcurrentWritersLoseNothing)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 20;
    std::atomic<int> failures { 0 };
    std::mutex errorsMutex;
    std::vector<std::string> errors;
    // Runs on the eight writers and the reader at once, hence the atomic count and the mutex
    // around the list.
    auto check = [&](char const* what, auto const& result) {
        if (!result) {
            ++failures;
            std::lock_guard lock(errorsMutex);
            errors.push_back(std::string(what) + ": " + result.error().message);
        }
    };
    std::atomic<bool> writing { true };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by copy because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            Session session;
            session.Uuid = "session-" + std::to_string(t);
            session.UpdateTime = t;
            check("SaveSession", store->SaveSession(session));
            for (int i = 0; i < kPerThread; ++i) {
                MessageRecord m;
                m.Time = i;
                m.Uuid = session.Uuid;
                m.MsgUUID = session.Uuid + "-" + std::to_string(i);
                check("SaveMessageRecord", store->SaveMessageRecord(m));
                // True for i = 0 and i = 10 out of 0 to 19, so the last title a session gets is
                // t10.
                if (i % 10 == 0)
                    check("UpdateSessionTitle", store->UpdateSessionTitle(session.Uuid, "t" + std::to_string(i)));
            }
        });
    }
    std::thread reader([&] {
        // session-0 may not exist yet on the first rounds; the reads must succeed even then. Their
        // content is not looked at here.
        while (writing) {
            check("QueryAllSessions", store->QueryAllSessions());
            check("GetHistoryMessage", store->GetHistoryMessage("session-0"));
        }
    });
    for (auto& t : threads)
        t.join();
    // Cleared after the writers are done, so that reads go on during all the writing, and before
    // the join, which would otherwise never return.
    writing = false;
    reader.join();

    EXPECT_EQ(failures.load(), 0) << (errors.empty() ? "" : errors.front());
    EXPECT_EQ(store->QueryAllSessions()->size(), size_t { kThreads });
    for (int t = 0; t < kThreads; ++t) {
        auto const history = store->GetHistoryMessage("session-" + std::to_string(t)).value();
        ASSERT_EQ(history.size(), size_t { kPerThread });
        // Time was set to i, so a history in time order has message i at index i.
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_EQ(history[i].MsgUUID, "session-" + std::to_string(t) + "-" + std::to_string(i));
        EXPECT_EQ(store->GetSessisonByUUID("session-" + std::to_string(t))->SessionName, "t10");
    }
}

// Two stores on one file stand for two processes: separate connections,
// serialised only by SQLite's file locks and the busy timeout.
TEST_F(StoreTest, TwoStoresShareOneFile)
{
    auto second = Store::open(dir.path(), credentials);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    std::shared_ptr<Store> stores[] = { store, *second };
    constexpr int kPerStore = 15;
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int s = 0; s < 2; ++s) {
        threads.emplace_back([&, s] {
            for (int i = 0; i < kPerStore; ++i) {
                MessageRecord m;
                m.Time = i;
                m.Uuid = "shared";
                m.MsgUUID = std::to_string(s) + "-" + std::to_string(i);
                if (!stores[s]->SaveMessageRecord(m))
                    ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Both stores use the times 0 to 14, so the order between them is not fixed. The set counts
    // distinct ids instead: 0-0 to 0-14 and 1-0 to 1-14, 30 in all.
    std::set<std::string> seen;
    auto const history = stores[1]->GetHistoryMessage("shared").value();
    for (auto const& m : history)
        seen.insert(m.MsgUUID);
    EXPECT_EQ(seen.size(), size_t { 2 * kPerStore });
}

// Rows with equal sort keys keep the order of the table scan (insertion
// order), also when the sort is large enough to spill to temporary storage.
TEST_F(StoreTest, EqualTimesKeepInsertionOrderInLargeSorts)
{
    constexpr int kRows = 20000;
    {
        RawDb raw(dbPath());
        // One transaction for all 40000 inserts instead of a commit for each.
        raw.exec("BEGIN");
        std::string const padding(300, 'x');
        for (int i = 0; i < kRows; ++i) {
            auto const n = std::to_string(i);
            // Only three distinct times, so about 6667 rows share each one and the tie-break
            // decides nearly every neighbouring pair.
            auto const time = std::to_string(i % 3);
            raw.exec("INSERT INTO sessions (update_time, uuid, instruction) VALUES (" + time + ", 'u" + n + "', '"
                + padding + "')");
            raw.exec("INSERT INTO message_records (time, uuid, message) VALUES (" + time + ", 's', '" + padding
                + "')");
        }
        raw.exec("COMMIT");
    }
    auto const sessions = store->QueryAllSessions().value();
    ASSERT_EQ(sessions.size(), size_t { kRows });
    // Latest time first, then ascending id. With ids from 1, the list starts with 3, 6, 9 (time 2)
    // and reaches id 2 only after id 19998.
    for (size_t i = 1; i < sessions.size(); ++i) {
        auto const& a = sessions[i - 1];
        auto const& b = sessions[i];
        ASSERT_TRUE(a.UpdateTime > b.UpdateTime || (a.UpdateTime == b.UpdateTime && a.ID < b.ID)) << i;
    }
    auto const history = store->GetHistoryMessage("s").value();
    ASSERT_EQ(history.size(), size_t { kRows });
    // Here the times ascend, so ids 1, 4, 7 (time 0) come first.
    for (size_t i = 1; i < history.size(); ++i) {
        auto const& a = history[i - 1];
        auto const& b = history[i];
        ASSERT_TRUE(a.Time < b.Time || (a.Time == b.Time && a.ID < b.ID)) << i;
    }
}

} // namespace
} // namespace kestrel::store::test
