#pragma once

// The seam between the engine and whatever shell hosts the page. The engine
// never sees a GUI type: it emits events through EventSink, asks for dialogs
// through ShellServices, and is called through Dispatcher.

#include "core/Result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::engine {

// JSON that goes to the page keeps its keys in the order they were written
// (the bridge shapes have a fixed key order); plain nlohmann::json would sort
// them. Input from the page may be either kind: order does not matter there.
using BridgeJson = nlohmann::ordered_json;

// The argument list of an event that carries one value.
inline BridgeJson oneArgument(BridgeJson value)
{
    BridgeJson args = BridgeJson::array();
    args.push_back(std::move(value));
    return args;
}

// Delivers named events to the page. `args` is a JSON array: the values the
// page's handler receives, in order. Events emitted by one thread arrive in
// emission order. Must be callable from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string const& name, BridgeJson args) = 0;
};

struct FileFilter {
    std::string displayName;
    std::string pattern; // ";"-separated, e.g. "*.png;*.jpg"
};

// Services of the desktop the engine needs. Callable from any thread; a GTK
// implementation marshals to the main thread.
class ShellServices {
public:
    virtual ~ShellServices() = default;
    // The chosen path, "" when cancelled, or an error.
    virtual Result<std::string> openFileDialog(std::string const& title, std::string const& defaultDirectory,
        std::vector<FileFilter> const& filters)
        = 0;
    // The path to write to, "" when cancelled, or an error. The dialog
    // proposes `defaultName` in `defaultDirectory` and asks before an
    // existing file is replaced. A shell without one says so.
    virtual Result<std::string> saveFileDialog(std::string const& title, std::string const& defaultDirectory,
        std::string const& defaultName, std::vector<FileFilter> const& filters)
    {
        (void)title, (void)defaultDirectory, (void)defaultName, (void)filters;
        return fail(ErrorKind::State, "no save dialog in this shell");
    }
    // The user's home folder.
    virtual std::string homeDirectory() = 0;
    // Whether the window has the keyboard focus. A shell without a window
    // answers true, so that nothing is announced.
    virtual bool windowFocused() { return true; }
    // Shows a desktop notification with a plain-text title and body;
    // activating it brings the window up. A shell without one shows nothing.
    virtual void notify(std::string const& title, std::string const& body) { (void)title, (void)body; }
};

// Calls a bound method by (object, method) with a JSON array of arguments.
// Objects: "client" (GeminiClient) and "main" (App). The result is the JSON
// value the promise resolves with (null for "no value"), or the error text it
// rejects with. Never throws; bad input from the page is an error, not a crash.
class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // The result serialises (dump()) with the contract's key order.
    virtual Result<BridgeJson> call(std::string_view object, std::string_view method, nlohmann::json const& args) = 0;
    // Every (object, method) pair, for generating the page's runtime.
    virtual std::vector<std::pair<std::string, std::string>> methods() const = 0;
    // The class an object's methods are bound under in the page:
    // window.go.<object>.<className>.<method>.
    virtual std::string className(std::string_view object) const = 0;
};

} // namespace kestrel::engine
