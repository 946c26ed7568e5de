#include "shell/StartupTrace.h"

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

struct State {
    bool on { false };
    double origin { 0 };
};

State const& state()
{
    static State const s = [] {
        State st;
        char const* env = std::getenv("KESTREL_TRACE");
        st.on = env && *env && std::string_view(env) != "0";
        if (st.on)
            st.origin = processStartMonotonicMs();
        return st;
    }();
    return s;
}

} // namespace

bool enabled() { return state().on; }

void mark(std::string_view what)
{
    auto const& s = state();
    if (!s.on)
        return;
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fprintf(stderr, "TRACE %.1f %.*s\n", clockMs(CLOCK_MONOTONIC) - s.origin, static_cast<int>(what.size()), what.data());
}

} // namespace kestrel::shell::trace
