// The minute task: an event at every minute start of local time.

#include "app/MinuteRefresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace kestrel;

namespace {

// A clock that jumps to each wait's target, then lags a little as a real
// emission would, and stops after a number of waits.
class FakeClock final : public app::Clock {
public:
    // The number of waits is how many calls to sleepUntil succeed before one is refused.
    FakeClock(app::TimePoint start, int waits)
        : m_now(start)
        , m_waitsLeft(waits)
    {
    }
    app::TimePoint now() override { return m_now; }
    bool sleepUntil(app::TimePoint target, std::stop_token const&) override
    {
        // Noted before the check, so the refused wait is in the list as well.
        targets.push_back(target);
        // Counts 3, 2, 1 as granted and refuses at 0; the loop under test must end at that first
        // false.
        if (m_waitsLeft-- == 0)
            return false;
        // The late wake-up shows that the lag does not add up: after 10:16:00.350 the next target
        // is still 10:17:00.000.
        m_now = target + std::chrono::milliseconds(350);
        return true;
    }
    std::vector<app::TimePoint> targets;

private:
    app::TimePoint m_now;
    int m_waitsLeft;
};

// Uses the time zone in force at the call, so TZ must be set first.
app::TimePoint localTime(int hour, int minute, int second, int millis)
{
    std::tm tm {};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 14;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Leaves the question of summer time to mktime.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
}

TEST(MinuteRefresh, EmitsAtEveryMinuteStartOfLocalTime)
{
    // A zone whose offset is not a whole hour, so UTC arithmetic would not do.
    std::string const saved = std::getenv("TZ") ? std::getenv("TZ") : "";
    // Holds for the whole process until it is put back at the end of the test.
    setenv("TZ", "Asia/Kathmandu", 1);
    tzset();
    struct Case {
        std::string name;
        app::TimePoint start;
        std::vector<app::TimePoint> emissions;
    };
    // A start exactly on the minute has to wait for the next one, and 10:59:59.999 must carry over
    // into the next hour.
    std::vector<Case> const cases {
        { "10:15:42.5", localTime(10, 15, 42, 500),
            { localTime(10, 16, 0, 0), localTime(10, 17, 0, 0), localTime(10, 18, 0, 0) } },
        { "exactly 10:15:00.000", localTime(10, 15, 0, 0),
            { localTime(10, 16, 0, 0), localTime(10, 17, 0, 0), localTime(10, 18, 0, 0) } },
        { "10:59:59.999 crosses the hour", localTime(10, 59, 59, 999),
            { localTime(11, 0, 0, 0), localTime(11, 1, 0, 0), localTime(11, 2, 0, 0) } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(c.start, 3);
        std::vector<app::TimePoint> emitted;
        std::ostringstream out;
        std::stop_source stop;
        // Returns when the clock refuses a wait, not through the stop token, which is never
        // triggered here.
        app::runMinuteRefresh(
            clock, stop.get_token(), [&] { emitted.push_back(clock.now()); }, out);
        std::vector<app::TimePoint> expectedAtEmission;
        for (auto t : c.emissions)
            expectedAtEmission.push_back(t + std::chrono::milliseconds(350));
        EXPECT_EQ(emitted, expectedAtEmission) << "nothing at start-up, then one per minute start";
        // Three granted waits plus the refused one; the last target has no event and is left out
        // below.
        ASSERT_EQ(clock.targets.size(), 4u);
        EXPECT_EQ(std::vector<app::TimePoint>(clock.targets.begin(), clock.targets.begin() + 3), c.emissions);
        EXPECT_EQ(out.str(), "emit update session list event\nemit update session list event\n"
                             "emit update session list event\n");
    }
    if (saved.empty())
        unsetenv("TZ");
    else
        setenv("TZ", saved.c_str(), 1);
    tzset();
}

TEST(MinuteRefresh, StopsWhenAskedWhileWaiting)
{
    auto clock = app::systemClock();
    std::stop_source stop;
    std::ostringstream out;
    // Works on local variables by reference, so the join below has to happen before the test
    // returns.
    std::thread task([&] { app::runMinuteRefresh(
                               *clock, stop.get_token(), [] {}, out); });
    // Lets the thread get into its wait before the stop is requested.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    task.join();
    // Far less than the minute a full wait can take, yet generous for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
}

} // namespace
