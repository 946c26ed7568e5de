#pragma once

// The page runtime injected before the page's own scripts:
//  - window.go.main.App.<Method>(...) and window.go.client.GeminiClient.<Method>(...)
//    as promise functions (arguments sent as a JSON array; a rejection carries
//    the plain error text);
//  - window.runtime with the event functions (EventsOnMultiple, EventsOn,
//    EventsOnce, EventsOff) and the window, browser, environment and
//    clipboard operations;
//  - the drag region: a primary-button press on an element whose computed
//    style has `--kestrel-draggable: drag` starts a window move.
// Every message carries `token`, which only this script knows; the shell
// refuses messages without it.

#include <string>
#include <utility>
#include <vector>

namespace kestrel::shell {

// The script message handler's name (window.webkit.messageHandlers.<name>).
inline constexpr char const* kBridgeHandlerName = "kestrel";

std::string bridgeRuntimeScript(std::vector<std::pair<std::string, std::string>> const& methods,
    std::string const& token);

// The class name under which an object's methods appear: "main" -> "App",
// "client" -> "GeminiClient".
std::string boundClassName(std::string const& object);

} // namespace kestrel::shell
