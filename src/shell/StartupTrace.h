#pragma once

// Timing marks for finding where start-up time goes. With KESTREL_TRACE=1 in
// the environment each mark prints "TRACE <ms> <what>" on standard error,
// <ms> counted from the process's start (kernel start time, 10 ms steps)
// on CLOCK_MONOTONIC; without it a mark costs one relaxed load.

#include <string_view>

namespace kestrel::shell::trace {

bool enabled();
void mark(std::string_view what);

} // namespace kestrel::shell::trace
