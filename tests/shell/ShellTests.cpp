// The GTK shell with a page of its own: visibility, bound calls, rejections,
// an event burst, the event functions, window size limits, the page's
// Content-Security-Policy and content answers. Needs an X display (the test
// session provides one).

#include "shell/BridgeEnvelope.h"
#include "shell/BridgeScript.h"
#include "shell/EventQueue.h"
#include "shell/GuiThread.h"
#include "shell/Shell.h"
#include "shell/WindowOperations.h"
#include "shell/WorkerPool.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <mutex>
#include <thread>

using namespace kestrel;

namespace {

// Tests the shell at two levels. One test opens a real window, whose page calls bound methods and
// window operations and reports what it saw through ProbeDispatcher. The others use the parts
// beneath directly: parsing the page's messages, checking arguments, batching events, building the
// injected script, running tasks on workers and releasing objects on the GUI thread. The table
// from windowOperations links several of them, giving argument kinds to the checks, operations to
// the script, and the measure for the page's TypeScript declarations, which are read from their
// sources with regular expressions.
constexpr char const* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script>window.inlineRan = true;</script>
<script type="module" src="/probe.js"></script></head>
<body style="margin:0"><div id="bar" style="--kestrel-draggable: drag; height: 40px">bar
<button id="inside" style="--kestrel-draggable: no-drag">stays</button></div></body></html>)HTML";

// Each outcome becomes a field of results, which the test compares by name. The sleeps and waitFor
// are there because the window manager acts after the call has returned: waitFor asks up to 30
// times, 100 ms apart, for a state to arrive. Positions are read back before each drag, so the
// pointer goes to where the window really is and not to where it was asked to be.
constexpr char const* kScript = R"JS(
const App = window.go.main.App;
const results = {};
async function main() {
  results.inlineRan = window.inlineRan === true;
  results.methods = Object.keys(window.go.main.App).sort();
  results.clientMethods = Object.keys(window.go.client.GeminiClient);
  results.visibleBefore = await App.Visible();
  await window.runtime.WindowShow();
  results.visibleAfter = await App.Visible();
  results.echo = await App.Echo({ b: [1, "é", null], a: true }, 2);
  try { await App.Fail('why'); results.fail = 'resolved'; } catch (e) { results.fail = e; }
  const seen = [];
  let done;
  const finished = new Promise((r) => { done = r; });
  window.runtime.EventsOn('tick', (n, tag) => { seen.push([n, tag]); if (n === 999) done(); });
  let limited = 0;
  const off = window.runtime.EventsOnMultiple('tick', () => { limited++; }, 2);
  let unsubscribed = 0;
  const stop = window.runtime.EventsOn('tick', () => { unsubscribed++; });
  stop();
  await App.Burst(1000);
  await finished;
  results.burstCount = seen.length;
  results.burstInOrder = seen.every(([n, tag], i) => n === i && tag === 't');
  results.limited = limited;
  results.unsubscribed = unsubscribed;
  window.runtime.EventsOff('tick', 'other');
  await App.Burst(3);
  await new Promise((r) => setTimeout(r, 200));
  results.afterOff = seen.length;
  await window.runtime.WindowSetSize(640, 480);
  await new Promise((r) => setTimeout(r, 500));
  results.size = await window.runtime.WindowGetSize();
  results.env = await window.runtime.Environment();
  results.maximised = await window.runtime.WindowIsMaximised();
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const waitFor = async (check) => {
    for (let i = 0; i < 30; i++) { if (await check()) return true; await sleep(100); }
    return false;
  };
  // Maximising needs a window manager; the test session runs one.
  await window.runtime.WindowMaximise();
  results.maximisedLater = await waitFor(() => window.runtime.WindowIsMaximised());
  await window.runtime.WindowUnmaximise();
  results.restoredLater = await waitFor(async () => !(await window.runtime.WindowIsMaximised()));
  // Dragging the bar moves the window; a press on the button inside it does not.
  await window.runtime.WindowSetPosition(100, 100);
  await sleep(400);
  const start = await window.runtime.WindowGetPosition();
  await App.Drag(start.x + 300, start.y + 20);
  await sleep(600);
  const moved = await window.runtime.WindowGetPosition();
  results.dragMoved = [moved.x - start.x, moved.y - start.y];
  const button = document.getElementById('inside').getBoundingClientRect();
  await App.Drag(moved.x + Math.round(button.x + button.width / 2), moved.y + Math.round(button.y + button.height / 2));
  await sleep(600);
  const stayed = await window.runtime.WindowGetPosition();
  results.noDragMoved = [stayed.x - moved.x, stayed.y - moved.y];
  // A double-click on a drag region reaches the page (it maximises there).
  let dblclicks = 0;
  document.getElementById('bar').addEventListener('dblclick', () => { dblclicks++; });
  await App.DoubleClick(stayed.x + 300, stayed.y + 20);
  await sleep(400);
  results.dblclicks = dblclicks;
  const missing = await fetch('/missing.txt');
  results.missing = [missing.status, (await missing.text()).length];
  const data = await fetch('/data.json?x=1');
  results.dataType = data.headers.get('content-type');
  results.dataBody = await data.json();
  results.chosen = await App.Choose(true);
  results.cancelled = await App.Choose(false);
  try { await window.runtime.BrowserOpenURL('file:///etc/passwd'); results.fileUrl = 'opened'; }
  catch (e) { results.fileUrl = e; }
  // A script that got into the page can post anything; the shell answers
  // with a text and lives on.
  const port = window.webkit.messageHandlers.kestrel;
  results.envelopes = [];
  for (const raw of ['{"t":1}', '{"t":[],"k":"op","m":"Quit"}', 'not json', '[]'])
    results.envelopes.push(await port.postMessage(raw).then(() => 'accepted', (e) => String(e && e.message || e)));
  try { await window.runtime.WindowSetPosition(1e300, 0); results.hugeArg = 'accepted'; }
  catch (e) { results.hugeArg = e; }
  await App.Report(results);
  window.runtime.Quit();
}
main().catch((e) => App.Report({ error: String(e && e.message || e) }).then(() => window.runtime.Quit()));
)JS";

// The page has one inline script and one loaded from /probe.js; script-src 'self' allows only the
// second. The drag marks are inline styles and need 'unsafe-inline'.
constexpr char const* kPolicy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                                "connect-src 'self'";

// Answers the page's bound calls. The page can neither press its own title bar nor fill in a
// native dialog, so it asks for that here and xdotool does it from outside the process.
class ProbeDispatcher final : public engine::Dispatcher {
public:
    // Borrowed, not owned: the test holds the shell and must set this before the page asks for
    // Visible.
    shell::Shell* shell { nullptr };
    std::shared_ptr<shell::ShellContext> context;
    std::string pickPath;
    // Carries the page's results out of the running main loop to the test. It can be set once.
    std::promise<nlohmann::json> report;
    std::vector<std::string> seenTargets;
    std::mutex mutex;

    // args holds the page's arguments in order, so Fail('why') arrives as ["why"]. An error
    // returned here rejects the page's promise with its message, and a value resolves it.
    Result<engine::BridgeJson> call(std::string_view object, std::string_view method, nlohmann::json const& args) override
    {
        if (object != "main")
            return fail(ErrorKind::Invalid, "unknown object");
        if (method == "Visible")
            return engine::BridgeJson(shell->windowVisible());
        if (method == "Echo")
            return engine::BridgeJson::parse(args.dump());
        if (method == "Fail")
            return fail(ErrorKind::Invalid, "failed: " + args.at(0).get<std::string>());
        // i counts from 0 and arrives as the handler's first parameter, so the page can compare it
        // with the place of the event in its own list.
        if (method == "Burst") {
            int n = args.at(0).get<int>();
            for (int i = 0; i < n; ++i)
                context->emit("tick", engine::BridgeJson::array({ i, "t" }));
            return engine::BridgeJson(nullptr);
        }
        if (method == "Drag") {
            // Press at a screen point, move by (100, 100) in steps, release.
            auto command = "xdotool mousemove " + std::to_string(args.at(0).get<int>()) + " "
                + std::to_string(args.at(1).get<int>()) + " sleep 0.2 mousedown 1 sleep 0.4";
            // Ten moves of 10 pixels with 30 ms between them, so the window manager sees a drag
            // with a path and not a single jump.
            for (int i = 0; i < 10; ++i)
                command += " mousemove_relative 10 10 sleep 0.03";
            command += " mouseup 1";
            return engine::BridgeJson(std::system(command.c_str()));
        }
        if (method == "DoubleClick") {
            auto command = "xdotool mousemove " + std::to_string(args.at(0).get<int>()) + " "
                + std::to_string(args.at(1).get<int>()) + " sleep 0.2 click --repeat 2 --delay 80 1";
            return engine::BridgeJson(std::system(command.c_str()));
        }
        if (method == "Choose") {
            // Answers the native dialog from outside, as a user would: types
            // the picked file's full path and Return, or presses Escape.
            bool pick = args.at(0).get<bool>();
            // Started before the dialog opens, as openFileDialog holds this thread until it is
            // answered. The search waits for a visible window with exactly the title used below,
            // so the two texts must be changed together.
            std::thread user([this, pick] {
                std::string command = "w=$(timeout 20 xdotool search --sync --onlyvisible --name '^Pick a file$' | head -n1)"
                                      " && xdotool windowfocus --sync $w && sleep 0.5 && ";
                command += pick ? "xdotool type --delay 20 '" + pickPath + "' && sleep 0.5 && xdotool key Return"
                                : std::string("xdotool key Escape");
                (void)std::system(command.c_str());
            });
            auto chosen = context->openFileDialog("Pick a file", "/tmp", { { "Image Files", "*.png;*.jpg" } });
            // Both returns below come after the join, since a joinable std::thread must not be
            // destroyed.
            user.join();
            if (!chosen)
                return fail(chosen.error());
            return engine::BridgeJson(*chosen);
        }
        if (method == "Report") {
            report.set_value(args.at(0));
            return engine::BridgeJson(nullptr);
        }
        return fail(ErrorKind::Invalid, "unknown method");
    }

    std::string className(std::string_view object) const override { return object == "main" ? "App" : "GeminiClient"; }

    // Says what the page gets to see; call decides what works. The two must be kept in step, and
    // the sorted list in the test as well.
    std::vector<std::pair<std::string, std::string>> methods() const override
    {
        return { { "main", "Visible" }, { "main", "Echo" }, { "main", "Fail" }, { "main", "Burst" }, { "main", "Drag" }, { "main", "DoubleClick" },
            { "main", "Choose" },
            { "main", "Report" }, { "client", "Nothing" } };
    }
};

TEST(GtkShell, PageDrivesWindowBridgeAndEvents)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display (run under scripts/with-test-session.sh)";
#if defined(__SANITIZE_THREAD__)
    // GLib, GTK and WebKit are not instrumented, so ThreadSanitizer reports
    // every hand-over inside them. The shell's own threading (EventQueue,
    // WorkerPool) is checked by the tests below, which need no window.
    GTEST_SKIP() << "GTK and WebKit are not instrumented for ThreadSanitizer";
#endif

    auto desktop = shell::makeDesktopShell();
    auto dispatcher = std::make_shared<ProbeDispatcher>();
    dispatcher->shell = desktop.get();
    auto reported = dispatcher->report.get_future();
    char pickDir[] = "/tmp/kestrel-pick-XXXXXX";
    ASSERT_NE(mkdtemp(pickDir), nullptr);
    // The name ends in capitals while the dialog's filter says *.jpg; the path must come back
    // exactly as it was typed.
    dispatcher->pickPath = std::string(pickDir) + "/PHOTO.JPG";
    std::ofstream(dispatcher->pickPath) << "jpeg";
    std::atomic<int> loads { 0 };

    shell::ShellHooks hooks;
    hooks.dispatcher = dispatcher;
    // The timer sits on the default main context, so the loop that run drives also fires it. It
    // leaves the promise unfulfilled, which the test reports as a page that never answered.
    hooks.startup = [dispatcher](std::shared_ptr<shell::ShellContext> ctx) {
        dispatcher->context = ctx;
        // A page that never reports must not hang the suite.
        g_timeout_add_seconds(
            60, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    };
    hooks.pageLoaded = [&loads](std::shared_ptr<shell::ShellContext>) { ++loads; };
    hooks.content = [dispatcher](shell::ContentRequest const& request) {
        {
            std::lock_guard lock(dispatcher->mutex);
            dispatcher->seenTargets.push_back(request.target);
        }
        std::vector<std::pair<std::string, std::string>> csp { { "Content-Security-Policy", kPolicy } };
        if (request.target == "/" || request.target == "/index.html")
            return shell::ContentResponse { 200, "text/html; charset=utf-8", kPage, csp };
        if (request.target == "/probe.js")
            return shell::ContentResponse { 200, "text/javascript", kScript, csp };
        // A comparison for equality would miss the page's request, whose target is
        // "/data.json?x=1".
        if (request.target.starts_with("/data.json"))
            return shell::ContentResponse { 200, "application/json", R"({"target":")" + request.target + "\"}", csp };
        return shell::ContentResponse { 404, "", "", {} };
    };

    shell::WindowOptions options;
    options.title = "Kestrel shell probe";
    options.consoleToStdout = true;
    // Holds this thread until the main loop ends, through the page's Quit or the timer, so the
    // checks below read a finished report.
    auto ran = desktop->run(options, std::move(hooks));
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    // Only a poll, with no waiting: the value is there by now or it will not come, and get would
    // then never return.
    ASSERT_EQ(reported.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the page never reported";
    auto r = reported.get();
    // Adds the whole report to the message of any check that fails below.
    SCOPED_TRACE(r.dump(2));
    ASSERT_FALSE(r.contains("error"));

    EXPECT_EQ(r["inlineRan"], false) << "inline script ran despite the policy";
    EXPECT_EQ(r["methods"], nlohmann::json({ "Burst", "Choose", "DoubleClick", "Drag", "Echo", "Fail", "Report", "Visible" }));
    EXPECT_EQ(r["clientMethods"], nlohmann::json({ "Nothing" }));
    EXPECT_EQ(r["visibleBefore"], false);
    EXPECT_EQ(r["visibleAfter"], true);
    EXPECT_EQ(r["echo"], nlohmann::json::parse(R"([{"a":true,"b":[1,"é",null]},2])"));
    EXPECT_EQ(r["fail"], "failed: why");
    EXPECT_EQ(r["burstCount"], 1000);
    EXPECT_EQ(r["burstInOrder"], true);
    EXPECT_EQ(r["limited"], 2);
    EXPECT_EQ(r["unsubscribed"], 0);
    // The three ticks sent after EventsOff must not be added to the first 1000.
    EXPECT_EQ(r["afterOff"], 1000);
    // The request for 640 by 480 is raised to the minimum in both directions.
    EXPECT_EQ(r["size"], nlohmann::json({ { "w", 800 }, { "h", 600 } })) << "minimum size not kept";
    EXPECT_EQ(r["env"]["platform"], "linux");
    EXPECT_EQ(r["maximised"], false);
    EXPECT_EQ(r["maximisedLater"], true);
    EXPECT_EQ(r["restoredLater"], true);
    EXPECT_GE(r["dragMoved"][0].get<int>(), 50) << "dragging the bar did not move the window";
    EXPECT_GE(r["dragMoved"][1].get<int>(), 50);
    EXPECT_EQ(r["noDragMoved"], nlohmann::json({ 0, 0 })) << "a no-drag control moved the window";
    EXPECT_EQ(r["dblclicks"], 1) << "a double-click on a drag region did not reach the page";
    EXPECT_EQ(r["missing"], nlohmann::json({ 404, 0 }));
    EXPECT_EQ(r["dataType"], "application/json");
    EXPECT_EQ(r["dataBody"]["target"], "/data.json?x=1") << "the raw target keeps its query";
    EXPECT_EQ(r["chosen"], dispatcher->pickPath);
    EXPECT_EQ(r["cancelled"], "");
    std::filesystem::remove_all(pickDir);
    EXPECT_EQ(r["fileUrl"], "only http, https and mailto addresses are opened");
    // The second message names Quit. It is refused for its token, which is an array, and the
    // window stays open for the steps that follow.
    EXPECT_EQ(r["envelopes"], nlohmann::json({ "malformed message", "malformed message", "malformed message", "malformed message" }));
    EXPECT_EQ(r["hugeArg"], "WindowSetPosition: argument 1 must be a number within the int range");
    EXPECT_GE(loads.load(), 1);
    EXPECT_FALSE(desktop->windowVisible()) << "quitting closes the window";
}

// Each field of the envelope is type-checked; a wrong one is a refusal with
// a text, never an exception (which inside the GTK signal handler would end
// the process).
TEST(BridgeEnvelope, ChecksEveryFieldAndRefusesWithAText)
{
    // The defaults let a refused case give only its text and its error; the other fields are
    // compared only when error is null.
    struct Case {
        char const* raw;
        char const* error; // nullptr: accepted
        shell::Envelope::Kind kind { shell::Envelope::Kind::Call };
        char const* object { "" };
        char const* method { "" };
        std::size_t args { 0 };
    };
    using K = shell::Envelope::Kind;
    // A call must name its object, while an op need not. The arguments may be left out, which
    // counts as none, but if present they must be an array. A message that is well formed but
    // carries another token is "refused"; the faults of form, among them a missing token, a byte
    // that is not UTF-8 and an object left open, give "malformed message".
    for (auto const& c : std::vector<Case> {
             { R"({"t":"tok","k":"call","o":"client","m":"Init","a":[1,"x"]})", nullptr, K::Call, "client", "Init", 2 },
             { R"({"t":"tok","k":"op","m":"WindowShow"})", nullptr, K::Op, "", "WindowShow", 0 },
             { R"({"t":"tok","k":"op","m":"WindowShow","a":[]})", nullptr, K::Op, "", "WindowShow", 0 },
             { R"({"t":1})", "malformed message" },
             { R"({"t":"tok","k":1,"m":"x","o":"main"})", "malformed message" },
             { R"({"t":"tok","k":"call","m":{},"o":"main"})", "malformed message" },
             { R"({"t":"tok","k":"call","m":"x","o":5})", "malformed message" },
             { R"({"t":"tok","k":"call","m":"x"})", "malformed message" },
             { R"({"t":"tok","k":"op","m":"x","a":{}})", "malformed message" },
             { R"({"t":"tok","k":"other","m":"x"})", "malformed message" },
             { R"({"t":"tok","m":"x"})", "malformed message" },
             { R"({"k":"op","m":"x"})", "malformed message" },
             { R"({"t":"other","k":"op","m":"x"})", "refused" },
             { R"(["t"])", "malformed message" },
             { "\"tok\"", "malformed message" },
             { "{\"t\":\"tok\"", "malformed message" },
             { "{\"t\":\"\xff\"}", "malformed message" },
             { "", "malformed message" },
         }) {
        SCOPED_TRACE(c.raw);
        auto e = shell::parseEnvelope(c.raw, "tok");
        if (c.error) {
            ASSERT_FALSE(e);
            EXPECT_EQ(e.error().message, c.error);
            // A refused message has no envelope to look into, so the checks below are for accepted
            // ones.
            continue;
        }
        ASSERT_TRUE(e) << e.error().message;
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->object, c.object);
        EXPECT_EQ(e->method, c.method);
        EXPECT_EQ(e->args.size(), c.args);
    }
}

TEST(BridgeEnvelope, WindowOperationArgumentsFitTheirTypes)
{
    using nlohmann::json;
    // Each operation's argument kind comes from its entry in the table.
    auto ok = [](std::string const& op, json const& args) {
        // EXPECT_NE only records a failure and goes on, so the pointer is tested again before use.
        // The ASSERT forms return without a value and cannot stand in a lambda that returns a
        // result.
        auto const* entry = shell::findWindowOperation(op);
        EXPECT_NE(entry, nullptr) << op;
        return shell::checkOpArgs(op, entry ? entry->args : shell::OpArgKind::None, args);
    };
    EXPECT_EQ(shell::findWindowOperation("Explode"), nullptr);
    // Fractions are cut off and not rounded, so 640.7 becomes 640. A negative number passes,
    // because this check looks at type and range only.
    auto pair = ok("WindowSetSize", json { 640.7, -3 });
    ASSERT_TRUE(pair);
    EXPECT_EQ(std::get<shell::IntPair>(*pair).first, 640);
    EXPECT_EQ(std::get<shell::IntPair>(*pair).second, -3);
    EXPECT_TRUE(std::get<shell::BoolArg>(*ok("WindowSetAlwaysOnTop", json { true })).value);
    EXPECT_EQ(std::get<shell::TextArg>(*ok("BrowserOpenURL", json { "https://x" })).value, "https://x");
    EXPECT_TRUE(ok("WindowShow", json { 1, 2, 3 })) << "operations without arguments ignore extra ones";
    // The largest and smallest int are still accepted; the table below has 2147483648, one past
    // the top, refused.
    EXPECT_TRUE(ok("WindowSetPosition", json { 2147483647.0, -2147483648.0 }));

    struct Bad {
        char const* op;
        json args;
        char const* error;
    };
    // The message names the operation and the argument at fault, counted from 1. A number out of
    // range and a value of the wrong type have different texts, and a missing argument reads like
    // one of the wrong type: with only 640 given, argument 2 "must be a number". A 1 does not pass
    // for true, nor null for a string.
    for (auto const& c : std::vector<Bad> {
             { "WindowSetPosition", json { 1e300, 0 }, "WindowSetPosition: argument 1 must be a number within the int range" },
             { "WindowSetPosition", json { 0, 2147483648.0 }, "WindowSetPosition: argument 2 must be a number within the int range" },
             { "WindowSetSize", json { -1e10, 0 }, "WindowSetSize: argument 1 must be a number within the int range" },
             { "WindowSetSize", json { "640", 480 }, "WindowSetSize: argument 1 must be a number" },
             { "WindowSetSize", json { 640 }, "WindowSetSize: argument 2 must be a number" },
             { "WindowSetAlwaysOnTop", json { 1 }, "WindowSetAlwaysOnTop: argument 1 must be a boolean" },
             { "BrowserOpenURL", json::array(), "BrowserOpenURL: argument 1 must be a string" },
             { "BrowserOpenURL", json { nullptr }, "BrowserOpenURL: argument 1 must be a string" },
         }) {
        // The parentheses make a std::string of the right-hand part first; c.op + " " alone would
        // add two character pointers, which does not compile.
        SCOPED_TRACE(c.op + (" " + c.args.dump()));
        auto r = ok(c.op, c.args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
}

// The page declares the runtime's operations by hand (RuntimeApi in
// types.ts; in bridge.ts the ones it reads an answer from, asyncRuntime, and
// the ones it does not wait for, quietRuntime). Each must match the table the
// shell dispatches from and builds the runtime with.
std::string readSource(std::filesystem::path const& path)
{
    // A file that cannot be opened gives an empty text, in which the searches below find nothing.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names in `const <name> = new Set([...])` in any of `sources`.
std::set<std::string> pageNameSet(std::vector<std::string> const& sources, std::string const& name)
{
    // Group 1 is the text between the square brackets, up to the first closing one. From const
    // quiet = new Set(["A", "B"]) it takes "A", "B" with the quotes, and the second expression
    // then picks out A and B. A type argument between Set and the parenthesis would keep it from
    // matching. The name goes into the expression as it is, so it must be a plain identifier.
    std::regex declaration("const " + name + R"(\s*=\s*new Set\(\[([^\]]*)\]\))");
    // Needs the re delimiter, because the pattern itself contains a parenthesis followed by a
    // quote, which would end a plain raw string.
    std::regex quoted(R"re("(\w+)")re");
    std::set<std::string> names;
    for (auto const& text : sources) {
        std::smatch m;
        if (!std::regex_search(text, m, declaration))
            continue;
        auto list = m[1].str();
        for (std::sregex_iterator it(list.begin(), list.end(), quoted), end; it != end; ++it)
            names.insert((*it)[1]);
    }
    // Empty when no source declares the name, so the caller has to check for that; otherwise a
    // misspelt name would look like an empty set.
    return names;
}

// Compares in both directions. Each operation of the table must be declared with the right types
// and stand in the right set, and each name on the page must lead back to an operation.
TEST(WindowOperations, PageRuntimeTypesMatchTheTable)
{
    std::filesystem::path dir = KESTREL_UI_BRIDGE_DIR;
    std::vector<std::string> sources;
    // Looks at this directory only, not below it. The stem of "x.test.ts" is "x.test", which is
    // how the page's own tests are left out.
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".ts" && !entry.path().stem().string().ends_with(".test"))
            sources.push_back(readSource(entry.path()));
    ASSERT_FALSE(sources.empty()) << dir;

    // RuntimeApi's members: name -> (parameter types, return type).
    std::map<std::string, std::pair<std::vector<std::string>, std::string>> declared;
    // The body ends at the first closing brace, so an object type written inside the interface
    // would cut the list of members short.
    std::regex interface(R"(export interface RuntimeApi \{([^}]*)\})");
    // Splits a member into name, parameters and return type. SetSize(w: number, h?: number):
    // Promise<void>; gives SetSize, the text in the parentheses, and Promise<void>; the next
    // expression then takes number and number from that text. The semicolon is required, as it
    // marks the end of the return type.
    std::regex member(R"((\w+)\(([^)]*)\):\s*([^;]+);)");
    std::regex parameter(R"(\w+\??:\s*([\w<>\[\]]+))");
    for (auto const& text : sources) {
        std::smatch body;
        if (!std::regex_search(text, body, interface))
            continue;
        // A named copy, because the regex iterators keep pointing into the string they walk
        // through. The same holds for params below.
        auto members = body[1].str();
        for (std::sregex_iterator it(members.begin(), members.end(), member), end; it != end; ++it) {
            auto params = (*it)[2].str();
            std::vector<std::string> types;
            // The end iterator of the outer loop serves here too: a default-made sregex_iterator
            // marks the end of any sequence.
            for (std::sregex_iterator p(params.begin(), params.end(), parameter); p != end; ++p)
                types.push_back((*p)[1]);
            declared[(*it)[1]] = { types, (*it)[3] };
        }
    }
    ASSERT_FALSE(declared.empty()) << "no RuntimeApi interface in " << dir;
    auto answering = pageNameSet(sources, "asyncRuntime");
    auto quiet = pageNameSet(sources, "quietRuntime");
    ASSERT_FALSE(answering.empty());
    ASSERT_FALSE(quiet.empty());

    // Looked up with at, which throws for a kind that is not listed, so a new OpArgKind needs an
    // entry here.
    std::map<shell::OpArgKind, std::vector<std::string>> const parameterTypes {
        { shell::OpArgKind::None, {} },
        { shell::OpArgKind::Bool, { "boolean" } },
        { shell::OpArgKind::IntPair, { "number", "number" } },
        { shell::OpArgKind::Text, { "string" } },
    };
    std::set<std::string> inTable;
    for (auto const& op : shell::windowOperations()) {
        std::string name(op.name);
        SCOPED_TRACE(name);
        // Such an operation is left out of inTable as well, so naming it in either of the page's
        // sets fails further down.
        if (op.onRuntime == shell::OnRuntime::No) {
            EXPECT_FALSE(declared.contains(name)) << "only the injected runtime calls it";
            continue;
        }
        inTable.insert(name);
        auto it = declared.find(name);
        if (it == declared.end()) {
            // Records the failure and moves on to the next operation, so one run names everything
            // that is missing.
            ADD_FAILURE() << "missing from RuntimeApi";
            continue;
        }
        auto const& [types, returns] = it->second;
        EXPECT_EQ(types, parameterTypes.at(op.args));
        // An operation with an answer must return a promise of something and belong to
        // asyncRuntime; one without must return Promise<void> and belong to quietRuntime. Checking
        // the other set too keeps a name from standing in both.
        if (op.answer == shell::OpAnswer::Value) {
            EXPECT_TRUE(returns.starts_with("Promise<") && returns != "Promise<void>") << returns;
            EXPECT_TRUE(answering.contains(name)) << "not in asyncRuntime";
            EXPECT_FALSE(quiet.contains(name)) << "its answer is read; not quiet";
        } else {
            EXPECT_EQ(returns, "Promise<void>");
            EXPECT_TRUE(quiet.contains(name)) << "not in quietRuntime";
            EXPECT_FALSE(answering.contains(name)) << "it answers nothing; not in asyncRuntime";
        }
    }
    // The way back, from page to table: the loop above cannot notice a declaration whose operation
    // is gone. The event functions are not in the table and are let through by their prefix.
    for (auto const& [name, signature] : declared) {
        EXPECT_TRUE(name.starts_with("Events") || inTable.contains(name))
            << name << " is declared on the page but the shell has no such operation";
    }
    // The sets are separate lists from the interface, so a leftover name in one of them would pass
    // the checks so far.
    for (auto const& name : answering)
        EXPECT_TRUE(inTable.contains(name)) << name << " in asyncRuntime";
    for (auto const& name : quiet)
        EXPECT_TRUE(inTable.contains(name)) << name << " in quietRuntime";
}

TEST(EventQueue, BatchesInOrderAndSchedulesOncePerBatch)
{
    int scheduled = 0;
    shell::EventQueue queue([&scheduled] { ++scheduled; });
    EXPECT_EQ(queue.drain(), "");
    queue.push("a", engine::BridgeJson::array({ 1, "x" }));
    queue.push("b", engine::BridgeJson::array());
    // A string with a byte that cannot occur in UTF-8. It must come out with the replacement
    // character and leave the events around it as they were.
    queue.push("c", engine::BridgeJson::array({ std::string("bad \xff utf8") }));
    // Three pushes, one call: only the first event of a batch asks for a drain.
    EXPECT_EQ(scheduled, 1);
    auto script = queue.drain();
    EXPECT_EQ(script, "window.__kestrel_deliver&&window.__kestrel_deliver([[\"a\",[1,\"x\"]],[\"b\",[]],"
                      "[\"c\",[\"bad \xEF\xBF\xBD utf8\"]]]);");
    queue.push("d", engine::BridgeJson::array());
    EXPECT_EQ(scheduled, 2) << "a drained queue schedules again";
}

TEST(EventQueue, RemembersWhenTheFirstEventOfTheDrainedBatchWasQueued)
{
    // Reads CLOCK_MONOTONIC in nanoseconds, so that the bounds are on the same scale as the
    // queue's own time.
    auto monotonicNs = [] {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    shell::EventQueue queue([] {});
    EXPECT_EQ(queue.drainedBatchQueuedAt(), 0);
    auto before = monotonicNs();
    queue.push("a", engine::BridgeJson::array());
    auto afterFirst = monotonicNs();
    // Separates the two pushes by more than the bounds allow, so taking the time of "b" could not
    // pass by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    queue.push("b", engine::BridgeJson::array());
    EXPECT_EQ(queue.drainedBatchQueuedAt(), 0) << "nothing drained yet";
    (void)queue.drain();
    auto first = queue.drainedBatchQueuedAt();
    EXPECT_GE(first, before);
    EXPECT_LE(first, afterFirst) << "the batch's time is that of its first event, not its last";
    (void)queue.drain();
    EXPECT_EQ(queue.drainedBatchQueuedAt(), first) << "an empty drain keeps the last batch's time";
    queue.push("c", engine::BridgeJson::array());
    (void)queue.drain();
    EXPECT_GT(queue.drainedBatchQueuedAt(), first);
}

TEST(EventQueue, EventsOfOneThreadKeepTheirOrderUnderContention)
{
    shell::EventQueue queue([] {});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < 500; ++i)
                queue.push("e", engine::BridgeJson::array({ t, i }));
        });
    for (auto& th : threads)
        th.join();
    auto script = queue.drain();
    // Cuts the array out of the call: from the bracket after the opening parenthesis up to and
    // including the one before ");".
    auto open = script.find("([") + 1;
    auto batch = nlohmann::json::parse(script.substr(open, script.rfind("]);") - open + 1));
    ASSERT_EQ(batch.size(), 2000u);
    // One counter for each thread. Entry [1] holds the pair { t, i }, and i must equal the number
    // of events already seen from t.
    std::vector<int> next(4, 0);
    for (auto const& entry : batch) {
        int t = entry[1][0], i = entry[1][1];
        EXPECT_EQ(i, next[t]++);
    }
}

TEST(BridgeScript, BindsEveryMethodUnderItsClassAndEveryRuntimeOperation)
{
    // Each triple is object, class name and method. The token contains a quote on purpose, to show
    // that it is escaped when written into the script.
    auto script = shell::bridgeRuntimeScript({ { "main", "App", "OpenFile" }, { "client", "GeminiClient", "SendMessageStream" } },
        shell::windowOperations(), "tok\"en");
    EXPECT_NE(script.find(R"([["main","App","OpenFile"],["client","GeminiClient","SendMessageStream"]])"), std::string::npos);
    // Three neighbouring entries are compared as one text, so this also fixes their order, along
    // with the words "bool", "none" and "pair" for the argument kinds.
    EXPECT_NE(script.find(R"(["WindowSetAlwaysOnTop","bool"],["WindowGetSize","none"],["WindowSetSize","pair"])"),
        std::string::npos);
    EXPECT_NE(script.find(R"(["BrowserOpenURL","text"])"), std::string::npos);
    EXPECT_EQ(script.find(R"(["WindowStartDrag")"), std::string::npos) << "the drag regions' operation is not the page's";
    EXPECT_NE(script.find(R"(const token = "tok\"en";)"), std::string::npos);
    // No marker with this prefix may be left in the finished script. The search minds case, so
    // names in small letters such as __kestrel_deliver do not count.
    EXPECT_EQ(script.find("__KESTREL_"), std::string::npos);
}

TEST(WorkerPool, LongTasksDoNotHoldUpShortOnes)
{
    std::promise<void> release;
    // Shared, because two tasks wait for the same signal and a plain future can be held by only
    // one of them.
    auto released = release.get_future().share();
    std::promise<void> shortDone;
    {
        // The inner scope ends the pool while the promises its tasks use are still alive.
        shell::WorkerPool pool(8);
        pool.submit([released] { released.wait(); });
        pool.submit([released] { released.wait(); });
        pool.submit([&shortDone] { shortDone.set_value(); });
        // Two tasks are blocked at this point, so the third can finish only if another worker
        // takes it. An EXPECT and not an ASSERT, so that a failure still reaches set_value below
        // and the blocked tasks are let go before the pool ends.
        EXPECT_EQ(shortDone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        release.set_value();
    }
}

// A reference to a GUI-thread object dropped by a worker (the last holder of
// a bound call's reply) is released on the GUI thread, at its next main-loop
// pass; dropped on the GUI thread it is released at once.
TEST(GuiThread, ReleasesOnTheGuiThreadWhoeverDropsTheReference)
{
    auto* context = g_main_context_default();
    // Makes this thread the owner of the context, so no other thread can run its sources while the
    // test looks at them.
    ASSERT_TRUE(g_main_context_acquire(context)) << "the default main context belongs to another thread";
    struct Finalized {
        std::atomic<bool> done { false };
        std::thread::id on;
    };
    auto const watch = [](GObject* object, Finalized& seen) {
        // The notification runs on the thread where the object is disposed of, which is how the
        // test learns who dropped the last reference.
        g_object_weak_ref(
            object,
            [](gpointer data, GObject*) {
                auto* f = static_cast<Finalized*>(data);
                f->on = std::this_thread::get_id();
                f->done = true;
            },
            &seen);
    };

    Finalized fromWorker;
    auto* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    watch(object, fromWorker);
    // Joined at once, so the worker's release has returned before the next check; the object must
    // still be there, waiting for the main loop.
    std::thread([object] { shell::GuiThread::release(object, g_object_unref); }).join();
    EXPECT_FALSE(fromWorker.done) << "released on the worker";
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // FALSE keeps a pass from blocking when nothing is pending, so the deadline is looked at again
    // and again.
    while (!fromWorker.done && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(context, FALSE);
    ASSERT_TRUE(fromWorker.done);
    EXPECT_EQ(fromWorker.on, std::this_thread::get_id());

    Finalized here;
    auto* other = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    watch(other, here);
    // No pass of the main loop follows before the check, so the release has to happen inside this
    // call.
    shell::GuiThread::release(other, g_object_unref);
    EXPECT_TRUE(here.done) << "not released at once on the GUI thread";
    g_main_context_release(context);
}

} // namespace
