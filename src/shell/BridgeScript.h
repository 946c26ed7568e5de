#pragma once

// The page runtime injected before the page's own scripts:
//  - window.go.<object>.<Class>.<Method>(...) (window.go.main.App.OpenFile, say)
//    as promise functions (arguments sent as a JSON array; a rejection carries
//    the plain error text);
//  - window.runtime with the event functions (EventsOnMultiple, EventsOn,
//    EventsOnce, EventsOff) and the window, browser, environment and
//    clipboard operations;
//  - the drag region: a primary-button press on an element whose computed
//    style has `--kestrel-draggable: drag` starts a window move.
// Every message carries `token`, which only this script knows; the shell
// refuses messages without it.

#include "shell/WindowOperations.h"

#include <span>
#include <string>
#include <vector>

namespace kestrel::shell {

// The script message handler's name (window.webkit.messageHandlers.<name>).
inline constexpr char const* kBridgeHandlerName = "kestrel";

// A bound method as the page sees it: window.go.<object>.<className>.<method>.
struct BoundMethod {
    std::string object;
    std::string className;
    std::string method;
};

// The runtime for these methods and operations (the entries of
// windowOperations() that are on window.runtime get a function there).
std::string bridgeRuntimeScript(std::vector<BoundMethod> const& methods, std::span<WindowOperation const> operations,
    std::string const& token);

} // namespace kestrel::shell
