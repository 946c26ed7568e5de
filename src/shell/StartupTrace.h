#pragma once

// Timing marks for finding where start-up time goes. Once enable() has been
// called (the app's --trace-startup option; the benchmarks) each mark prints
// "TRACE <ms> <what>" on standard error, <ms> counted from the process's
// start (kernel start time, 10 ms steps) on CLOCK_MONOTONIC; until then a
// mark costs one relaxed load. With tracing on, the shell also stamps every
// event batch with its queue and send times (window.__kestrel_trace).

#include <string_view>

namespace kestrel::shell::trace {

// Turns the marks on for the rest of the process. Call it before the threads
// that mark start (first thing in main).
void enable();
bool enabled();
void mark(std::string_view what);

} // namespace kestrel::shell::trace
