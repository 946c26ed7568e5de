#pragma once

// The host object bound to the page as window.go.main.App. It holds the
// shell context from start-up on, runs the minute refresh task with it and
// opens attachments in their default applications.

#include "app/MinuteRefresh.h"
#include "core/Result.h"
#include "shell/Shell.h"

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace kestrel::app {

// Whether a path is one the page could have shown as an attachment.
using AttachmentCheck = std::function<bool(std::string const& path)>;

inline constexpr char const* kNotAnAttachment = "refused: not an attachment";

class App {
public:
    // `isAttachment` decides which paths OpenFile opens; without it none.
    explicit App(std::shared_ptr<Clock> clock = systemClock(), std::ostream* out = nullptr,
        AttachmentCheck isAttachment = {});
    ~App();
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    // Keeps the context and starts the minute refresh task with it.
    void startup(std::shared_ptr<shell::ShellContext> context);

    // Opens `path` with the application the desktop associates with its type,
    // if it is an attachment: the page asks with a path from a message, and
    // a reply must not get any other file opened (an executable, a
    // .desktop file).
    [[nodiscard]] Result<void> OpenFile(std::string const& path);

    // Makes the window's toolkit parts (file dialogs, the page's
    // prefers-color-scheme) follow the page's theme: "system", "light" or
    // "dark".
    [[nodiscard]] Result<void> SetColorScheme(std::string const& scheme);

private:
    std::shared_ptr<shell::ShellContext> context();

    std::shared_ptr<Clock> m_clock;
    std::ostream* m_out;
    AttachmentCheck m_isAttachment;
    std::mutex m_mutex;
    std::shared_ptr<shell::ShellContext> m_context;
    std::jthread m_refresh;
};

} // namespace kestrel::app
