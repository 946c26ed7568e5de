// The kestrel executable as a process on the test session's X display:
// a store that cannot be opened is explained in a dialog and ends it with
// status 2; the window appears when the page asks, with the title and size
// set, and closing it ends the process.

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Runs the built programs as child processes under a temporary HOME and judges them from outside:
// by exit status, redirected output, the files left under HOME and their windows on the X display.
// spawnWithHome gives a Child whose pid goes to waitExit and XConnection::windowsOf; a window
// found there is then checked, photographed or closed by its id. waitExit reaps the process when
// it returns a status, so a pid is killed or waited for again only while no status has come back.
// Tests that look at windows are skipped when no display opens.
extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A snapshot taken during one walk of the window tree. Nothing in it is refreshed, so a caller
// waiting for a window to appear has to call windowsOf again.
struct WindowInfo {
    Window id;
    std::string name;
    // True only if the window and all its ancestors are mapped, which is what IsViewable means.
    bool viewable;
    int width;
    int height;
    std::string wmInstance;
    std::string wmClass;
};

// Owns the display connection. The bool conversion has to be checked before any other member is
// used, since they pass m_display to Xlib without looking at it.
class XConnection {
public:
    XConnection()
        : m_display(XOpenDisplay(nullptr))
    {
        // Windows of other processes come and go while the tree is walked;
        // a vanished window is skipped, not fatal.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XConnection()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    explicit operator bool() const { return m_display != nullptr; }

    // Top-level client windows that carry _NET_WM_PID == pid.
    std::vector<WindowInfo> windowsOf(pid_t pid)
    {
        std::vector<WindowInfo> found;
        // Makes the server deal with everything sent earlier, and delivers any errors from it,
        // before the walk begins.
        XSync(m_display, False);
        walk(DefaultRootWindow(m_display), pid, found);
        return found;
    }

    // How many colours the window's pixels take (at most a few hundred
    // looked at): one for a window nothing has been drawn in.
    size_t distinctColours(Window w)
    {
        XWindowAttributes attrs {};
        // A window that has gone counts as zero colours, which drawn() takes as "not painted yet"
        // and tries again.
        if (!XGetWindowAttributes(m_display, w, &attrs))
            return 0;
        // The server refuses this for a window that is not viewable; the error handler swallows
        // the error and the call returns null.
        XImage* image = XGetImage(m_display, w, 0, 0, static_cast<unsigned>(attrs.width),
            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
        if (!image)
            return 0;
        std::set<unsigned long> colours;
        // The limit of 300 is on distinct colours, not on pixels read: a 960 x 720 window in one
        // colour is still sampled 480 x 360 = 172,800 times.
        for (int y = 0; y < attrs.height && colours.size() < 300; y += 2)
            for (int x = 0; x < attrs.width && colours.size() < 300; x += 2)
                colours.insert(XGetPixel(image, x, y));
        XDestroyImage(image);
        return colours.size();
    }

    // Whether the window shows more than its background within `limit`: it
    // is mapped before GTK has painted it.
    bool drawn(Window w, std::chrono::milliseconds limit)
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Three colours are needed, so a plain background with one other colour is not yet
            // taken as painted. The look comes before the deadline check, so even a zero limit
            // gets one.
            if (distinctColours(w) > 2)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Closes the window the way a window manager does, with a WM_DELETE_WINDOW message, so that
    // the program's own close handling runs and decides the exit status.
    void requestClose(Window w)
    {
        XEvent ev {};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        // Format 32 says that the data is carried in the long array, which is why l[0] and l[1]
        // are filled.
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the event goes to the client that created the window, whatever
        // events it has selected.
        XSendEvent(m_display, w, False, NoEventMask, &ev);
        // Callers go on to waitExit, which makes no X call, so without the flush the message could
        // stay in the output buffer.
        XFlush(m_display);
    }

private:
    // Searches the whole tree depth first, because a window manager may put client windows inside
    // frames of its own. A matching window is searched too, so a descendant with the same pid is
    // listed as well.
    void walk(Window w, pid_t pid, std::vector<WindowInfo>& found)
    {
        if (auto owner = pidOf(w); owner && *owner == pid) {
            XWindowAttributes attrs {};
            if (!XGetWindowAttributes(m_display, w, &attrs))
                return;
            char* name = nullptr;
            std::string title;
            // Xlib allocates the name, so it is copied and freed here. A window without one is
            // listed with an empty title.
            if (XFetchName(m_display, w, &name) && name) {
                title = name;
                XFree(name);
            }
            XClassHint hint {};
            std::string instance, klass;
            // Both strings are allocated by Xlib and belong to the caller; they are copied before
            // being freed. A window without a class hint keeps two empty strings.
            if (XGetClassHint(m_display, w, &hint)) {
                instance = hint.res_name ? hint.res_name : "";
                klass = hint.res_class ? hint.res_class : "";
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            found.push_back({ w, title, attrs.map_state == IsViewable, attrs.width, attrs.height, instance, klass });
        }
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, w, &root, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i)
            walk(children[i], pid, found);
        // The list is null when the window has no children.
        if (children)
            XFree(children);
    }

    // Gives nullopt for a window without the property, for one that has vanished and for a value
    // of an unexpected shape; walk then passes over the window but still looks at its children.
    std::optional<pid_t> pidOf(Window w)
    {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        // True means the atom is not created: None tells that nobody on this display has used the
        // name, so no window can carry the property.
        Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", True);
        if (pidAtom == None)
            return std::nullopt;
        if (XGetWindowProperty(m_display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
                != Success
            || !data)
            return std::nullopt;
        std::optional<pid_t> pid;
        // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, so the value is
        // read through unsigned long and not as a 32-bit integer.
        if (items == 1 && format == 32)
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
        return pid;
    }

    Display* m_display;
};

struct Child {
    // Stays -1 when the process could not be started, which is what the tests' "greater than 0"
    // check catches.
    pid_t pid { -1 };
    fs::path stdoutPath;
    fs::path stderrPath;
};

// Gives the child this process's environment with HOME replaced, and without both display
// variables when withDisplay is false. The logs folder must exist already. args is taken by value
// because the program name is put in front and argv points into its strings.
Child spawnWithHome(std::string const& binary, std::string const& home, fs::path const& logs, bool withDisplay = true,
    std::vector<std::string> args = {}, std::vector<std::string> extraEnv = {})
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view var(*e);
        if (var.starts_with("HOME=") || (!withDisplay && (var.starts_with("DISPLAY=") || var.starts_with("WAYLAND_DISPLAY="))))
            continue;
        bool replaced = false;
        // Compares up to and including the "=": an extra "LANG=ja_JP.UTF-8" gives "LANG=", which
        // drops the inherited LANG but leaves LANGUAGE alone.
        for (auto const& extra : extraEnv)
            replaced = replaced || var.starts_with(extra.substr(0, extra.find('=') + 1));
        if (!replaced)
            env.emplace_back(*e);
    }
    env.push_back("HOME=" + home);
    for (auto const& extra : extraEnv)
        env.push_back(extra);
    // The pointers lead into the strings of env, so env must be complete by now; growing it later
    // could move the strings.
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    Child child { -1, logs / "stdout.txt", logs / "stderr.txt" };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the child as descriptor 1. Because of O_TRUNC a second run with the same logs
    // folder replaces the first run's output, so output wanted from the first has to be read
    // before.
    posix_spawn_file_actions_addopen(&actions, 1, child.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, child.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // On failure the pid is not to be relied on, so it is set back to -1. posix_spawn does not
    // search PATH, so binary has to be a usable path.
    if (posix_spawn(&child.pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// The exit status, or nullopt if the process is still running at the deadline.
std::optional<int> waitExit(pid_t pid, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A death by signal is reported as a shell would, as 128 plus the signal: SIGKILL, 9,
        // gives 137. Getting a status also reaps the child, so its pid must not be used
        // afterwards.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// The pid must be a child not yet reaped. It must not be -1, which kill takes as every process it
// may signal; the tests assert a positive pid before they can get here. SIGKILL cannot be caught,
// so the wait without a time limit ends.
void killAndReap(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Asks the window (a dialog or the application's) to close and waits for the
// process: its exit status, or nullopt (the process killed) when it did not
// end.
std::optional<int> closeAndWaitExit(XConnection& x, Window window, pid_t pid)
{
    x.requestClose(window);
    auto status = waitExit(pid, 15s);
    if (!status)
        killAndReap(pid);
    return status;
}

// A picture of the window as <name>.png in the working folder, where
// ImageMagick's import is installed, for a reader of a failed run.
void saveScreenshot(Window window, std::string const& name)
{
    // The shell's own lookup fails when import is not installed, and the picture is then left out
    // without failing the test.
    if (std::system("command -v import >/dev/null 2>&1") != 0)
        return;
    auto const shot = fs::current_path() / (name + ".png");
    EXPECT_EQ(std::system(("import -window " + std::to_string(window) + " '" + shot.string() + "'").c_str()), 0);
}

// A file that cannot be opened reads as an empty string. Nothing is translated on Linux, so the
// result also serves to compare database files byte for byte.
std::string readAll(fs::path const& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using kestrel::test::TempDir;

// A store that cannot be opened: no application window, but a dialog of the
// process titled "Kestrel" that names the path (the same line goes to
// standard error); closing it ends the process with status 2. Each dialog is
// saved as startup-dialog-<case>.png beside the test when ImageMagick's
// import is there, to be looked at.
TEST(Process, StoreThatCannotBeOpenedIsExplainedInADialogAndEndsWithStatusTwo)
{
    XConnection x;
    if (!x)
        GTEST_SKIP() << "needs an X display (run under scripts/with-test-session.sh)";
    struct Case {
        char const* name;
        std::function<void(fs::path const& home)> make;
        std::string inStderr; // after the home folder
        char const* lang;
    };
    // The folder "home" does not exist until a row's make creates it, which lets the first row put
    // a file in its place. LANG changes from row to row while the line expected on standard error
    // stays English.
    for (auto const& c : std::vector<Case> {
             { "home-is-a-file", [](fs::path const& home) { std::ofstream(home) << "x"; }, " is a file, not a folder",
                 "en_US.UTF-8" },
             { "app-db-is-a-folder",
                 [](fs::path const& home) { fs::create_directories(home / ".kestrel_talk" / "app.db"); },
                 "/.kestrel_talk/app.db is a folder, not a database file", "ja_JP.UTF-8" },
             { "data-folder-dangling-link",
                 [](fs::path const& home) {
                     fs::create_directories(home);
                     // The link can be made although its target does not exist; only the folder
                     // that holds it has to be there first.
                     fs::create_directory_symlink("/nonexistent/disk", home / ".kestrel_talk");
                 },
                 "/.kestrel_talk is a link to /nonexistent/disk, which does not exist", "zh_CN.UTF-8" },
         }) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        auto const home = tmp.path() / "home";
        c.make(home);
        auto child = spawnWithHome(KESTREL_BINARY, home.string(), tmp.path(), true, {}, { std::string("LANG=") + c.lang });
        ASSERT_GT(child.pid, 0);

        std::optional<WindowInfo> dialog;
        std::optional<int> ended;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        // waitExit does two jobs here: it is the pause of up to a second between looks at the
        // windows, and it notices a process that ends without showing a dialog.
        while (!dialog && !ended && std::chrono::steady_clock::now() < deadline) {
            for (auto const& w : x.windowsOf(child.pid))
                if (w.viewable && w.name == "Kestrel")
                    dialog = w;
            if (!dialog)
                ended = waitExit(child.pid, 1s);
        }
        if (!dialog) {
            if (!ended)
                killAndReap(child.pid);
            // A status of -1 in this message means that the process was still running and has just
            // been killed.
            FAIL() << "no dialog (exit status " << ended.value_or(-1) << "); stderr:\n"
                   << readAll(child.stderrPath);
        }
        // A message dialog, not the 960 x 720 application window.
        EXPECT_LT(dialog->width, 960);
        EXPECT_LT(dialog->height, 720);
        EXPECT_EQ(dialog->wmClass, "io.kestrel.Kestrel");
        EXPECT_TRUE(x.drawn(dialog->id, 10s)) << "the dialog is not drawn";
        saveScreenshot(dialog->id, std::string("startup-dialog-") + c.name);
        auto err = readAll(child.stderrPath);
        // The path before and the newline after pin the end of the line, so extra text behind the
        // reason fails the check.
        EXPECT_NE(err.find("cannot open the store: " + home.string() + c.inStderr + "\n"), std::string::npos) << err;

        auto status = closeAndWaitExit(x, dialog->id, child.pid);
        ASSERT_TRUE(status.has_value()) << "closing the dialog did not end the process";
        EXPECT_EQ(*status, 2);
    }
}

// The first window of `pid` that is shown and passes `wanted`, or nullopt
// when none came within `limit` or the process ended (its status in `ended`).
std::optional<WindowInfo> waitForWindow(XConnection& x, pid_t pid, std::function<bool(WindowInfo const&)> const& wanted,
    std::optional<int>& ended, std::chrono::seconds limit = 30s)
{
    // ended must be empty on entry or no look is taken at all. A window is returned only while it
    // is still empty, so a test can pass the same variable to a second wait.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        for (auto const& w : x.windowsOf(pid))
            if (w.viewable && wanted(w))
                return w;
        ended = waitExit(pid, 1s);
    }
    return std::nullopt;
}

// The assertion returns from this helper only; the calling test records the failure but goes on.
void execSql(fs::path const& file, std::string const& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Returns the first column of the first row as text, or "(error)" when the statement does not
// compile or yields no row. Opening read-only keeps the check from creating or changing the file.
std::string scalarOf(fs::path const& file, std::string const& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string value = "(error)";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = reinterpret_cast<char const*>(sqlite3_column_text(stmt, 0));
    // The statement has to go first, since sqlite3_close refuses a connection that still has one.
    // Finalizing null does nothing.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

std::vector<std::string> namesIn(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes the result depend on the names alone.
    std::sort(names.begin(), names.end());
    return names;
}

// A damaged app.db (random bytes over a page of its sessions): a dialog of
// the process offers a recovered copy before any window. Closing it (Quit)
// ends the process with status 2 and app.db as it was, only the damaged copy
// added; Enter (Recover, the default) starts the program on the recovered
// sessions.
TEST(Process, DamagedStoreIsCopiedAsideAndARecoveredCopyOffered)
{
    XConnection x;
    if (!x)
        GTEST_SKIP() << "needs an X display (run under scripts/with-test-session.sh)";
    for (bool const recover : { false, true }) {
        SCOPED_TRACE(recover ? "recover" : "quit");
        TempDir tmp;
        auto const home = tmp.path() / "home";
        fs::create_directories(home);
        // This first run has no display, so it creates the store and ends by itself. Comparing the
        // optional with 0 also fails when the process is still running.
        auto made = spawnWithHome(KESTREL_STAND_IN_BINARY, home.string(), tmp.path(), false);
        ASSERT_EQ(waitExit(made.pid, 20s), 0) << readAll(made.stderrPath);
        auto const data = home / ".kestrel_talk";
        auto const file = data / "app.db";
        // Each row holds at least 128 characters (16 of model, 80 of random hex in the name, 32 of
        // uuid), so 300 rows take over 38,400 bytes and spread across more than nine pages of
        // 4096.
        execSql(file,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) INSERT INTO sessions (model, "
            "apikey, create_time, update_time, session_name, uuid, instruction) SELECT 'gemini-2.5-flash', '', i, i, "
            "printf('conversation %d about %s', i, hex(randomblob(40))), lower(hex(randomblob(16))), '' FROM n");
        // Picks the third leaf page of the table, so rows before and after it stay readable. If
        // the SQLite library lacks dbstat, scalarOf gives "(error)" and stoll throws.
        auto const page = std::stoll(scalarOf(file,
            "SELECT pageno FROM dbstat WHERE name = 'sessions' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET 2"));
        {
            // Opening for both reading and writing keeps the rest of the file. The enclosing block
            // closes the stream, so the bytes are on file before readAll takes its copy.
            std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
            // Pages count from 1: page 5 starts at 4 * 4096 = 16384 and is overwritten from 16434.
            // The 50 bytes skipped keep the page header, and 50 + 1500 stays well inside the page.
            out.seekp((page - 1) * 4096 + 50);
            // The bytes follow a fixed rule, 0, 239, 222 and so on, so every run writes the same
            // ones.
            for (int i = 0; i < 1500; ++i)
                out.put(static_cast<char>((i * 7919) & 0xff));
        }
        // Taken after the damage: the program is expected to leave the damaged bytes alone, not to
        // restore the earlier ones.
        auto const before = readAll(file);
        auto const namesBefore = namesIn(data);

        auto child = spawnWithHome(KESTREL_STAND_IN_BINARY, home.string(), tmp.path());
        ASSERT_GT(child.pid, 0);
        std::optional<int> ended;
        // The dialog and the application window have the same title, so the width tells them
        // apart: below 960 here, exactly 960 in the wait after recovering.
        auto dialog = waitForWindow(
            x, child.pid, [](WindowInfo const& w) { return w.name == "Kestrel" && w.width < 960; }, ended);
        if (!dialog) {
            if (!ended)
                killAndReap(child.pid);
            FAIL() << "no dialog (exit status " << ended.value_or(-1) << "); stderr:\n"
                   << readAll(child.stderrPath);
        }
        EXPECT_TRUE(x.drawn(dialog->id, 10s)) << "the dialog is not drawn";
        saveScreenshot(dialog->id, "startup-dialog-recovery");
        EXPECT_EQ(readAll(file), before) << "app.db was written into";
        auto const err = readAll(child.stderrPath);
        auto const said = err.find(" sessions recovered into ");
        ASSERT_NE(said, std::string::npos) << err;
        // Cuts the number out between the last ", " and " sessions": in ", 287 sessions recovered
        // into " the start moves 2 past the comma and the length is 3, giving "287".
        auto const countAt = err.rfind(", ", said) + 2;
        auto const recovered = std::stoll(err.substr(countAt, said - countAt));
        // Fewer than 300 shows that the overwritten page really cost rows; more than 100 shows
        // that the others were still reached.
        EXPECT_GT(recovered, 100);
        EXPECT_LT(recovered, 300);

        if (!recover) {
            auto status = closeAndWaitExit(x, dialog->id, child.pid);
            ASSERT_TRUE(status.has_value()) << "closing the dialog did not end the process";
            EXPECT_EQ(*status, 2);
            EXPECT_EQ(readAll(file), before);
            auto names = namesIn(data);
            // Exactly one more file, so a recovered copy left behind after Quit would fail here as
            // well.
            ASSERT_EQ(names.size(), namesBefore.size() + 1) << readAll(child.stderrPath);
            auto const copy = std::find_if(names.begin(), names.end(),
                [](std::string const& n) { return n.starts_with("app.db.damaged-"); });
            ASSERT_NE(copy, names.end());
            EXPECT_EQ(readAll(data / *copy), before);
            continue;
        }
        // The key goes to the window with the focus, so the dialog is activated first and --sync
        // waits until that has happened. Without xdotool the command fails and the test stops
        // here.
        auto const key = "xdotool windowactivate --sync " + std::to_string(dialog->id) + " key --clearmodifiers Return";
        ASSERT_EQ(std::system(key.c_str()), 0);
        // The same process has to bring up the window, since the search still goes by child.pid.
        auto window = waitForWindow(
            x, child.pid, [](WindowInfo const& w) { return w.name == "Kestrel" && w.width == 960; }, ended);
        if (!window) {
            if (!ended)
                killAndReap(child.pid);
            FAIL() << "no window after recovering (exit status " << ended.value_or(-1) << "); stderr:\n"
                   << readAll(child.stderrPath);
        }
        EXPECT_EQ(scalarOf(file, "PRAGMA quick_check"), "ok");
        // The count announced before the choice must match what app.db holds once the program runs
        // on the recovered copy.
        EXPECT_EQ(scalarOf(file, "SELECT count(*) FROM sessions"), std::to_string(recovered));
        EXPECT_EQ(closeAndWaitExit(x, window->id, child.pid), 0);
    }
}

TEST(Process, ShellThatCannotStartWritesErrorLineAndExitsZero)
{
    TempDir tmp;
    fs::create_directory(tmp.path() / "home");
    // Without either display variable the process gets as far as creating app.db and then ends by
    // itself, with status 0 despite the error line.
    auto child = spawnWithHome(KESTREL_BINARY, (tmp.path() / "home").string(), tmp.path(), false);
    ASSERT_GT(child.pid, 0);
    auto status = waitExit(child.pid, 20s);
    if (!status)
        killAndReap(child.pid);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0);
    auto err = readAll(child.stderrPath);
    EXPECT_NE(err.find("Error: cannot open the display\n"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(tmp.path() / "home" / ".kestrel_talk" / "app.db")) << "the store opens before the shell";
}

// The command line: --help and --version answer on standard output and end
// with status 0 before anything is opened; --trace-startup sends the marks to
// standard error; an unknown option ends the process with the help text on
// standard error and status 2. No display, so a run that gets past the store
// ends at once.
TEST(Process, CommandLineTakesTheStartupTraceAndRefusesAnythingElse)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> inStderr;
        std::vector<std::string> notInStderr;
        bool storeOpened;
        // Empty leaves standard output unchecked, "*" asks for the help text's option lines, and
        // anything else must match the whole output exactly.
        std::string stdoutIs {};
    };
    // The order of arguments counts: "--version" before "--bogus" answers and ends with 0, so the
    // unknown option is not reported. A bare word such as "extra" is refused like an unknown
    // option.
    for (auto const& c : std::vector<Case> {
             { {}, 0, { "Error: cannot open the display\n" }, { "TRACE " }, true },
             { { "--trace-startup" }, 0, { " main\n", " store opened\n", " shell run\n" }, {}, true },
             { { "--bogus" }, 2, { "kestrel: unknown option --bogus\n", "usage: kestrel [OPTION...]\n", "  --version ", "  --trace-startup " },
                 { "TRACE " }, false },
             { { "--trace-startup", "extra" }, 2, { "unknown option extra\n", "usage: kestrel" }, {}, false },
             { { "--version" }, 0, {}, { "Error: " }, false, "kestrel " KESTREL_VERSION "\n" },
             { { "--trace-startup", "--version", "--bogus" }, 0, {}, { "unknown option" }, false,
                 "kestrel " KESTREL_VERSION "\n" },
             { { "--help" }, 0, {}, { "Error: " }, false, "*" },
             { { "-h" }, 0, {}, { "Error: " }, false, "*" },
         }) {
        std::string joined;
        for (auto const& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        TempDir tmp;
        fs::create_directory(tmp.path() / "home");
        auto child = spawnWithHome(KESTREL_BINARY, (tmp.path() / "home").string(), tmp.path(), false, c.args);
        ASSERT_GT(child.pid, 0);
        auto status = waitExit(child.pid, 20s);
        if (!status)
            killAndReap(child.pid);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, c.status);
        auto err = readAll(child.stderrPath);
        for (auto const& text : c.inStderr)
            EXPECT_NE(err.find(text), std::string::npos) << text << " not in:\n"
                                                         << err;
        for (auto const& text : c.notInStderr)
            EXPECT_EQ(err.find(text), std::string::npos) << text << " in:\n"
                                                         << err;
        // The database file shows how far the run got: it must be there when the command line was
        // accepted and absent when the process answered or refused first.
        EXPECT_EQ(fs::exists(tmp.path() / "home" / ".kestrel_talk" / "app.db"), c.storeOpened);
        auto out = readAll(child.stdoutPath);
        if (c.stdoutIs == "*") {
            // The help: every option the program takes, one per line.
            for (auto const* option : { "usage: kestrel [OPTION...]\n", "\n  --help ", "\n  --version ",
                     "\n  --trace-startup " })
                EXPECT_NE(out.find(option), std::string::npos) << option << " not in:\n"
                                                               << out;
        } else if (!c.stdoutIs.empty()) {
            EXPECT_EQ(out, c.stdoutIs);
        }
    }
}

TEST(Process, WindowShowsWhenThePageAsksAndClosingEndsTheProcess)
{
    XConnection x;
    if (!x)
        GTEST_SKIP() << "needs an X display (run under scripts/with-test-session.sh)";
    TempDir tmp;
    fs::create_directory(tmp.path() / "home");
    auto child = spawnWithHome(KESTREL_STAND_IN_BINARY, (tmp.path() / "home").string(), tmp.path());
    ASSERT_GT(child.pid, 0);

    std::optional<WindowInfo> shown;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // Only windows are watched here. A child that ended early stays unreaped until the time is up,
    // so killAndReap still has a valid pid to collect.
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        for (auto const& w : x.windowsOf(child.pid))
            if (w.viewable && w.name == "Kestrel")
                shown = w;
        if (!shown)
            std::this_thread::sleep_for(100ms);
    }
    if (!shown) {
        killAndReap(child.pid);
        FAIL() << "no visible window; stderr:\n"
               << readAll(child.stderrPath);
    }
    EXPECT_EQ(shown->width, 960);
    EXPECT_EQ(shown->height, 720);
    // The desktop entry's StartupWMClass: docks group the window under it.
    EXPECT_EQ(shown->wmInstance, "io.kestrel.Kestrel");
    EXPECT_EQ(shown->wmClass, "io.kestrel.Kestrel");
    EXPECT_TRUE(fs::exists(tmp.path() / "home" / ".kestrel_talk" / "app.db"));

    auto status = closeAndWaitExit(x, shown->id, child.pid);
    ASSERT_TRUE(status.has_value()) << "closing the window did not end the process";
    EXPECT_EQ(*status, 0);
}

} // namespace
