// launch_timer: starts a program in a process group of its own and measures
// the time from its start to the moment its first top-level window is mapped
// on the X display (the window manager's MapNotify), the same way for the
// bare shell and for Kestrel.
//
//   launch_timer [--timeout-ms=N] [--hold] -- PROGRAM [ARGS...]
//
// Prints "PID <pid>" once started, then "SHOWN_MS <ms>" when the window is
// mapped (or "TIMEOUT"). Without --hold it then ends the program's process
// group; with --hold it keeps the program running until launch_timer gets
// SIGTERM/SIGINT or --timeout-ms has passed, then ends the group.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;

double nowMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

long windowPid(Display* display, Window window)
{
    static Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
        && data && count == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; } // windows may vanish between event and query

void endGroup(pid_t child)
{
    kill(-child, SIGTERM);
    for (int i = 0; i < 40; ++i) { // up to 2 s, then force
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            break;
        usleep(50000);
    }
    kill(-child, SIGKILL);
    waitpid(child, nullptr, WNOHANG);
}

} // namespace

int main(int argc, char** argv)
{
    int timeoutMs = 60000;
    bool hold = false;
    int first = 1;
    for (; first < argc; ++first) {
        std::string_view arg = argv[first];
        if (arg == "--") {
            ++first;
            break;
        }
        if (arg.starts_with("--timeout-ms="))
            timeoutMs = std::atoi(argv[first] + 13);
        else if (arg == "--hold")
            hold = true;
        else {
            std::fprintf(stderr, "usage: launch_timer [--timeout-ms=N] [--hold] -- PROGRAM [ARGS...]\n");
            return 2;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "launch_timer: no program given\n");
        return 2;
    }

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "launch_timer: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignoreXErrors);
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    struct sigaction action { };
    action.sa_handler = [](int) { g_stop = 1; };
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    double start = nowMs();
    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[first], argv + first);
        std::perror("execvp");
        _exit(127);
    }
    setpgid(child, child);
    std::printf("PID %d\n", child);
    std::fflush(stdout);

    int fd = ConnectionNumber(display);
    bool shown = false;
    double deadline = start + timeoutMs;
    while (!g_stop && nowMs() < deadline) {
        while (!shown && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == CreateNotify && event.xcreatewindow.parent == root && !event.xcreatewindow.override_redirect) {
                // Follow each new top-level window; its MapNotify tells when it is shown.
                XSelectInput(display, event.xcreatewindow.window, StructureNotifyMask);
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display, event.xcreatewindow.window, &attributes) && attributes.map_state == IsViewable
                    && windowPid(display, event.xcreatewindow.window) == child) {
                    shown = true;
                }
            } else if (event.type == MapNotify && !event.xmap.override_redirect && windowPid(display, event.xmap.window) == child) {
                shown = true;
            }
            if (shown) {
                std::printf("SHOWN_MS %.3f\n", nowMs() - start);
                std::fflush(stdout);
            }
        }
        if (shown && !hold)
            break;
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::printf("EXITED %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            std::fflush(stdout);
            return shown ? 0 : 1;
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval wait { 0, 20000 };
        select(fd + 1, &set, nullptr, nullptr, &wait);
    }
    if (!shown) {
        std::printf("TIMEOUT\n");
        std::fflush(stdout);
    }
    endGroup(child);
    XCloseDisplay(display);
    return shown ? 0 : 1;
}
