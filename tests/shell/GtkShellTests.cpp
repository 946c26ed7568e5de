// The GTK shell with a page of its own: visibility, bound calls, rejections,
// an event burst, the event functions, window size limits, the page's
// Content-Security-Policy and content answers. Needs an X display (the test
// session provides one).

#include "shell/Shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace kestrel;

namespace {

// Runs a real window with a small page in it and judges the shell by what the page saw. The
// content hook serves kPage and kScript under kPolicy; the script calls the bound methods of
// ProbeDispatcher and the runtime's window operations, and gathers the outcomes in one results
// object. It hands that object to Report, which fulfils a promise, and then quits. The test reads
// the promise once run has returned and compares the values one by one. The dispatcher needs its
// shell pointer before run, and its context from the startup hook before the page emits events or
// opens a dialog.
constexpr char const* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script>window.inlineRan = true;</script>
<script type="module" src="/probe.js"></script></head>
<body style="margin:0"><div id="bar" style="--kestrel-draggable: drag; height: 40px">bar
<button id="inside" style="--kestrel-draggable: no-drag">stays</button></div></body></html>)HTML";

// The steps run strictly one after another, because later ones build on the state left by earlier
// ones: the window must be shown before it is dragged or clicked. Burst(1000) sends ticks 0 to
// 999, and tick 999 resolves finished. Of the three handlers, the first sees them all, the second
// stops after two and the third is removed before the burst. An unexpected rejection ends in the
// last catch, which reports an error field and quits, so the test fails with a text instead of
// waiting for the timer.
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

// script-src 'self' lets /probe.js run but blocks the inline script in kPage, which is why
// inlineRan must come back false. Styles need 'unsafe-inline' because the --kestrel-draggable
// marks sit in style attributes. connect-src 'self' permits the page's own fetch calls.
constexpr char const* kPolicy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                                "connect-src 'self'";

// Stands behind the page's bound functions and also plays the user: some methods answer from the
// shell, others move the pointer or type keys through xdotool.
class ProbeDispatcher final : public engine::Dispatcher {
public:
    shell::Shell* shell { nullptr };
    // Empty until the startup hook stores it; Burst and Choose go through it, so they work only
    // after startup.
    std::shared_ptr<shell::ShellContext> context;
    std::string pickPath;
    // A promise takes one value, so the page must report once in a run; a second set_value would
    // throw std::future_error.
    std::promise<nlohmann::json> report;
    std::vector<std::string> seenTargets;
    std::mutex mutex;

    Result<engine::BridgeJson> call(std::string_view object, std::string_view method, nlohmann::json const& args) override
    {
        if (object != "main")
            return fail(ErrorKind::Invalid, "unknown object");
        if (method == "Visible")
            return engine::BridgeJson(shell->windowVisible());
        // args is the whole argument array, so Echo(x, 2) answers [x,2] and not x alone. Dumping
        // and parsing carries the value over to BridgeJson.
        if (method == "Echo")
            return engine::BridgeJson::parse(args.dump());
        if (method == "Fail")
            return fail(ErrorKind::Invalid, "failed: " + args.at(0).get<std::string>());
        // The events are numbered from 0 so that the page can check count and order. The page
        // waits for tick 999 as well as for this answer, so it does not matter which arrives
        // first.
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
            for (int i = 0; i < 10; ++i)
                command += " mousemove_relative 10 10 sleep 0.03";
            command += " mouseup 1";
            // Blocks the calling thread until xdotool exits. The GUI thread must be free in the
            // meantime, as it has to handle the press while the pointer is still moving.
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
            // openFileDialog below does not return until the dialog has been answered, so the
            // answer has to come from another thread, started first. --sync waits for the dialog
            // to appear, and timeout gives up after 20 seconds so that the join cannot wait for a
            // dialog that never opens.
            std::thread user([this, pick] {
                std::string command = "w=$(timeout 20 xdotool search --sync --onlyvisible --name '^Pick a file$' | head -n1)"
                                      " && xdotool windowfocus --sync $w && sleep 0.5 && ";
                command += pick ? "xdotool type --delay 20 '" + pickPath + "' && sleep 0.5 && xdotool key Return"
                                : std::string("xdotool key Escape");
                (void)std::system(command.c_str());
            });
            auto chosen = context->openFileDialog("Pick a file", "/tmp", { { "Image Files", "*.png;*.jpg" } });
            // Joined before either return, because destroying a std::thread that is still joinable
            // ends the process.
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

    // The page finds an object under this name, so "main" is reached as window.go.main.App. An
    // object other than "main" gets the second name.
    std::string className(std::string_view object) const override { return object == "main" ? "App" : "GeminiClient"; }

    // The page's functions are made from this list, not from what call handles, so a new method
    // needs an entry here and a branch there. "Nothing" only gives the second class a key to list;
    // call refuses any object but "main".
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
    // mkdtemp writes the final name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pickDir[] = "/tmp/kestrel-pick-XXXXXX";
    ASSERT_NE(mkdtemp(pickDir), nullptr);
    dispatcher->pickPath = std::string(pickDir) + "/PHOTO.JPG";
    std::ofstream(dispatcher->pickPath) << "jpeg";
    std::atomic<int> loads { 0 };

    shell::ShellHooks hooks;
    hooks.dispatcher = dispatcher;
    hooks.startup = [dispatcher](std::shared_ptr<shell::ShellContext> ctx) {
        // The bound calls need the context later, so it is kept. If the 60 seconds pass first, the
        // timer ends the main loop, run returns and the check on the promise fails with its own
        // message.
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
        // Matched by prefix because the target still has its query, as in "/data.json?x=1". The
        // body repeats the target, which lets the page show what the hook was given.
        if (request.target.starts_with("/data.json"))
            return shell::ContentResponse { 200, "application/json", R"({"target":")" + request.target + "\"}", csp };
        return shell::ContentResponse { 404, "", "", {} };
    };

    shell::WindowOptions options;
    options.title = "Kestrel shell probe";
    options.consoleToStdout = true;
    auto ran = desktop->run(options, std::move(hooks));
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    // Waiting zero seconds only asks whether the value is there. Calling get on a promise that was
    // never fulfilled would block for ever, since the dispatcher still holds it.
    ASSERT_EQ(reported.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the page never reported";
    auto r = reported.get();
    SCOPED_TRACE(r.dump(2));
    ASSERT_FALSE(r.contains("error"));

    EXPECT_EQ(r["inlineRan"], false) << "inline script ran despite the policy";
    EXPECT_EQ(r["methods"], nlohmann::json({ "Burst", "Choose", "DoubleClick", "Drag", "Echo", "Fail", "Report", "Visible" }));
    EXPECT_EQ(r["clientMethods"], nlohmann::json({ "Nothing" }));
    // The page loads and runs its script while the window is hidden; its own WindowShow call is
    // what makes the next answer true.
    EXPECT_EQ(r["visibleBefore"], false);
    EXPECT_EQ(r["visibleAfter"], true);
    // Both arguments come back in one array. The page sent b before a, but the order of keys plays
    // no part in comparing JSON objects.
    EXPECT_EQ(r["echo"], nlohmann::json::parse(R"([{"a":true,"b":[1,"é",null]},2])"));
    EXPECT_EQ(r["fail"], "failed: why");
    EXPECT_EQ(r["burstCount"], 1000);
    EXPECT_EQ(r["burstInOrder"], true);
    EXPECT_EQ(r["limited"], 2);
    EXPECT_EQ(r["unsubscribed"], 0);
    // Still 1000 and not 1003: EventsOff removed the handler before the second burst of three.
    EXPECT_EQ(r["afterOff"], 1000);
    // The page asked for 640 by 480. The options above set no size, so the limit that holds here
    // is the one the shell has by default.
    EXPECT_EQ(r["size"], nlohmann::json({ { "w", 800 }, { "h", 600 } })) << "minimum size not kept";
    EXPECT_EQ(r["env"]["platform"], "linux");
    EXPECT_EQ(r["maximised"], false);
    EXPECT_EQ(r["maximisedLater"], true);
    EXPECT_EQ(r["restoredLater"], true);
    // The pointer travels ten steps of 10 pixels, 100 each way. Half of that is enough to pass, so
    // the window need not follow every step.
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
    // In order: a token that is a number, a token that is an array, text that is not JSON, and
    // JSON that is not an object. The page still reports afterwards, so none of them ended the
    // process.
    EXPECT_EQ(r["envelopes"], nlohmann::json({ "malformed message", "malformed message", "malformed message", "malformed message" }));
    EXPECT_EQ(r["hugeArg"], "WindowSetPosition: argument 1 must be a number within the int range");
    EXPECT_GE(loads.load(), 1);
    EXPECT_FALSE(desktop->windowVisible()) << "quitting closes the window";
}

} // namespace
