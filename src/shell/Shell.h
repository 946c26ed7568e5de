#pragma once

// The desktop shell as the host sees it: one frameless window hosting the
// page, a content handler that serves every request of the page's origin,
// the bound-call dispatcher, and the hooks the host runs at start-up and
// whenever the page has loaded. Nothing here names a GUI toolkit, so another
// platform's shell can implement the same interface.

#include "core/Result.h"
#include "engine/Bridge.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrel::shell {

// The origin the page's document and everything it loads are served from.
inline constexpr char const* kPageOrigin = "app://localhost";

// One request of the page's origin. `target` is the raw path and query
// exactly as the page wrote them (not decoded).
struct ContentRequest {
    std::string method;
    std::string target;
};

struct ContentResponse {
    int status { 200 };
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // extra headers, e.g. the page's CSP
};

using ContentHandler = std::function<ContentResponse(ContentRequest const&)>;

// The colour scheme of the window's toolkit parts (file dialogs, the web
// view's prefers-color-scheme): the desktop's own, or light or dark whatever
// the desktop prefers.
enum class ColorScheme { System,
    Light,
    Dark };

// The handle the host and the engine hold while the window lives. Every
// member may be called from any thread; the implementation moves GUI work to
// the GUI thread itself.
class ShellContext : public engine::EventSink, public engine::ShellServices {
public:
    // Opens a local file with the application the desktop associates with
    // its type. The path is handed over as one argument; no shell parses it.
    [[nodiscard]] virtual Result<void> openWithDefaultApplication(std::string const& path) = 0;
    // Makes the toolkit's parts follow `scheme` (the page's theme choice).
    [[nodiscard]] virtual Result<void> setColorScheme(ColorScheme scheme) = 0;
};

struct Rgba {
    std::uint8_t red { 0 };
    std::uint8_t green { 0 };
    std::uint8_t blue { 0 };
    std::uint8_t alpha { 255 };
};

struct WindowOptions {
    std::string title;
    // The desktop's name for the program: its WM_CLASS on X11 and its app id
    // on Wayland, matching the desktop entry so that docks group the window.
    std::string applicationId;
    int width { 960 };
    int height { 720 };
    int minWidth { 800 };
    int minHeight { 600 };
    Rgba background;
    // Lets WebKitWebDriver drive the window (end-to-end builds only).
    bool automation { false };
    // A folder of WebKit web extensions loaded into the page's process
    // (benchmark diagnostics in test builds only); empty for none.
    std::string webExtensionsDir;
    // Mirrors the page's console to standard output (test pages only).
    bool consoleToStdout { false };
};

struct ShellHooks {
    // Called once on the GUI thread after the window exists and before the
    // page loads, so that everything holding the context has it before the
    // page's first bound call.
    std::function<void(std::shared_ptr<ShellContext>)> startup;
    // Called on a worker thread each time the page's document has loaded.
    std::function<void(std::shared_ptr<ShellContext>)> pageLoaded;
    // Serves every request of the page's origin ("/" is the page).
    ContentHandler content;
    // Bound methods: window.go.main.App.* ("main") and
    // window.go.client.GeminiClient.* ("client").
    std::shared_ptr<engine::Dispatcher> dispatcher;
};

class Shell {
public:
    virtual ~Shell() = default;
    // Creates the window hidden, runs the start-up hook, loads the page and
    // returns when the window has been closed or the page asked to quit.
    [[nodiscard]] virtual Result<void> run(WindowOptions const& options, ShellHooks hooks) = 0;
    // Whether the window is currently shown; callable from any thread.
    virtual bool windowVisible() const = 0;
};

// The shell of this platform (GTK 3 + WebKitGTK on Linux).
std::unique_ptr<Shell> makeDesktopShell();

} // namespace kestrel::shell
