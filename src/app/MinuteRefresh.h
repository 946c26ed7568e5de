#pragma once

// The task that tells the page to reload its session list at the start of
// every minute of local time. Each wait is computed afresh from the clock,
// so waits do not accumulate drift; the first emission comes at the first
// minute boundary after the task starts, never at once.

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stop_token>

namespace kestrel::app {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    // Waits until `target` or until a stop is requested; false when stopped.
    virtual bool sleepUntil(TimePoint target, std::stop_token const& stop) = 0;
};

std::shared_ptr<Clock> systemClock();

// The start of the minute after `now` in local time: `now` + 60 s with its
// seconds and sub-seconds cleared. On a boundary this is 60 s later.
TimePoint nextMinuteStart(TimePoint now);

// Runs until `stop` is requested: wait for the next minute start, call
// `emit`, write "emit update session list event" to `out`, repeat.
void runMinuteRefresh(Clock& clock, std::stop_token const& stop, std::function<void()> const& emit, std::ostream& out);

} // namespace kestrel::app
