#include "shell/StartupTrace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>

namespace kestrel::shell::trace {

namespace {

double clockMs(clockid_t id)
{
    timespec ts {};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Milliseconds on CLOCK_MONOTONIC at which the process started: the kernel
// keeps the start time in clock ticks since boot (field 22 of /proc/self/stat).
double processStartMonotonicMs()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return clockMs(CLOCK_MONOTONIC);
    // Fields after the command name start at field 3.
    std::size_t pos = close + 2;
    for (int field = 3; field < 22 && pos != std::string::npos; ++field)
        pos = text.find(' ', pos) + 1;
    double ticks = std::strtod(text.c_str() + pos, nullptr);
    double startBoot = ticks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return clockMs(CLOCK_MONOTONIC) - (clockMs(CLOCK_BOOTTIME) - startBoot);
}

std::atomic<bool> g_on { false };
double g_origin { 0 }; // written once, before g_on is set

} // namespace

void enable()
{
    if (g_on.load(std::memory_order_acquire))
        return;
    g_origin = processStartMonotonicMs();
    g_on.store(true, std::memory_order_release);
}

bool enabled() { return g_on.load(std::memory_order_relaxed); }

void mark(std::string_view what)
{
    if (!g_on.load(std::memory_order_acquire))
        return;
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fprintf(stderr, "TRACE %.1f %.*s\n", clockMs(CLOCK_MONOTONIC) - g_origin, static_cast<int>(what.size()), what.data());
}

} // namespace kestrel::shell::trace
