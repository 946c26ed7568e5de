#pragma once

// A plain message dialog for start-up failures, shown before (and instead of)
// the application window: the page cannot tell the user anything when the
// program stops before it loads.

#include <optional>
#include <string>
#include <vector>

namespace kestrel::shell {

struct StartupDialog {
    // The desktop's name for the program (as WindowOptions::applicationId).
    std::string applicationId;
    std::string windowTitle;
    // The first line, in bold, and the explanation below it.
    std::string heading;
    std::string message;
    // Left to right; the last one is the default.
    std::vector<std::string> buttons;
};

// Shows the dialog and waits until the user answers it. Returns the index of
// the button chosen, -1 when the dialog was closed without one, nullopt when
// there is no display to show it on.
std::optional<int> runStartupDialog(StartupDialog const& dialog);

} // namespace kestrel::shell
