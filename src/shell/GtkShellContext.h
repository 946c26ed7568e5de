#pragma once

// The ShellContext of a GtkShell: events to the page, the file dialog, the
// home folder and the default application. Every member may be called from
// any thread and moves GUI work to the GUI thread itself. It holds the shell
// weakly: once the window is closed its calls fail with "window closed" or
// do nothing.

#include "shell/Shell.h"

#include <memory>

namespace kestrel::shell {

struct GtkShellCore;

class GtkShellContext final : public ShellContext {
public:
    explicit GtkShellContext(std::weak_ptr<GtkShellCore> core);

    void emit(std::string const& name, engine::BridgeJson args) override;
    // Waits for the user's answer; must not be called on the GUI thread,
    // which has to keep running to show the dialog.
    Result<std::string> openFileDialog(std::string const& title, std::string const& defaultDirectory,
        std::vector<engine::FileFilter> const& filters) override;
    Result<std::string> saveFileDialog(std::string const& title, std::string const& defaultDirectory,
        std::string const& defaultName, std::vector<engine::FileFilter> const& filters) override;
    std::string homeDirectory() override;
    // False while the window lacks the focus; true once it is closed.
    bool windowFocused() override;
    void notify(std::string const& title, std::string const& body) override;
    Result<void> openWithDefaultApplication(std::string const& path) override;
    Result<void> setColorScheme(ColorScheme scheme) override;

private:
    std::weak_ptr<GtkShellCore> m_core;
};

} // namespace kestrel::shell
