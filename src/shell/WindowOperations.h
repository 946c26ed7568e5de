#pragma once

// The page runtime's window, browser, environment and clipboard operations
// (window.runtime.<name>), in one table. The table dispatches them, generates
// their functions in the injected runtime (BridgeScript), and a test holds
// the page's RuntimeApi type to it. Operations run on the GUI thread.

#include "shell/BridgeEnvelope.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kestrel::shell {

struct GtkShellCore;
class ScriptReply;

// What the operation's promise resolves with.
enum class OpAnswer {
    Nothing, // no value; the page does not wait for it
    Value,   // a value the page reads
};

// Whether the page sees the operation on window.runtime, or only the
// injected runtime uses it (WindowStartDrag, for the drag regions).
enum class OnRuntime : bool {
    No,
    Yes
};

struct WindowOperation {
    std::string_view name;
    OpArgKind args;
    OpAnswer answer;
    OnRuntime onRuntime;
    // Runs with the checked arguments and answers `reply` once, at once or
    // later (the clipboard answers when GTK has the text).
    void (*run)(GtkShellCore& core, OpArgs const& args, std::shared_ptr<ScriptReply> const& reply);
};

std::span<WindowOperation const> windowOperations();

// The entry named `name`, or nullptr.
WindowOperation const* findWindowOperation(std::string_view name);

// Checks the arguments against the operation's entry and runs it; an unknown
// operation or a wrong argument is answered with a text. GUI thread only.
void runWindowOperation(GtkShellCore& core, std::string const& name, nlohmann::json const& args,
    std::shared_ptr<ScriptReply> const& reply);

} // namespace kestrel::shell
