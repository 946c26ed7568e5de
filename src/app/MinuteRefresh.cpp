/*
 * Computes the start of the next local minute and runs the loop that emits there. The loop reads
 * the time and sleeps only through the Clock it is given.
 */
#include "app/MinuteRefresh.h"

#include <condition_variable>
#include <ctime>
#include <mutex>

namespace kestrel::app {

namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() override { return std::chrono::system_clock::now(); }

    bool sleepUntil(TimePoint target, std::stop_token const& stop) override
    {
        std::unique_lock lock(m_mutex);
        // Returns true only when a stop was requested before the target.
        return !m_wake.wait_until(lock, stop, target, [] { return false; }) && !stop.stop_requested();
    }

private:
    std::mutex m_mutex;
    // Nothing notifies this: a wait ends at its target or when the stop token wakes it, and a
    // spurious wake goes back to waiting.
    std::condition_variable_any m_wake;
};

} // namespace

std::shared_ptr<Clock> systemClock() { return std::make_shared<SystemClock>(); }

TimePoint nextMinuteStart(TimePoint now)
{
    // From 10:15:42.7 this gives 10:16:42.7, the floor 10:16:42, and clearing the seconds
    // 10:16:00.
    auto next = now + std::chrono::seconds(60);
    auto seconds = std::chrono::floor<std::chrono::seconds>(next);
    std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm local {};
    localtime_r(&t, &local);
    local.tm_sec = 0; // keep tm_isdst: the boundary is taken in next's own offset
    std::time_t boundary = std::mktime(&local);
    return std::chrono::system_clock::from_time_t(boundary);
}

void runMinuteRefresh(Clock& clock, std::stop_token const& stop, std::function<void()> const& emit, std::ostream& out)
{
    while (!stop.stop_requested()) {
        auto target = nextMinuteStart(clock.now());
        // A stop during the wait ends the task without a last emission.
        if (!clock.sleepUntil(target, stop))
            return;
        emit();
        out << "emit update session list event\n"
            << std::flush;
    }
}

} // namespace kestrel::app
