/*
 * Passes requests to open files and change the colour scheme on to the window's shell, and runs a
 * background thread that emits "update-session-list". startup() supplies the shell context and
 * starts the thread; until then both requests fail with a State error. The mutex guards the
 * context pointer alone: context() returns a copy, so no lock is held during shell calls.
 */
#include "app/App.h"

#include <iostream>

namespace kestrel::app {

App::App(std::shared_ptr<Clock> clock, std::ostream* out, AttachmentCheck isAttachment)
    : m_clock(std::move(clock))
    , m_out(out ? out : &std::cout)
    , m_isAttachment(std::move(isAttachment))
{
}

App::~App()
{
    // Ends the thread before the other members are destroyed.
    m_refresh.request_stop();
    if (m_refresh.joinable())
        m_refresh.join();
}

void App::startup(std::shared_ptr<shell::ShellContext> context)
{
    {
        std::lock_guard lock(m_mutex);
        m_context = context;
    }
    if (m_refresh.joinable())
        return;
    // The thread holds its own references to the clock and context.
    m_refresh = std::jthread([clock = m_clock, out = m_out, context](std::stop_token stop) {
        runMinuteRefresh(
            *clock, stop, [&context] { context->emit("update-session-list", engine::BridgeJson::array()); }, *out);
    });
}

std::shared_ptr<shell::ShellContext> App::context()
{
    std::lock_guard lock(m_mutex);
    return m_context;
}

Result<void> App::OpenFile(std::string const& path)
{
    // Without a check function, every path is refused.
    if (!m_isAttachment || !m_isAttachment(path))
        return fail(ErrorKind::Invalid, kNotAnAttachment);
    auto ctx = context();
    if (!ctx)
        return fail(ErrorKind::State, "the window is not ready");
    return ctx->openWithDefaultApplication(path);
}

Result<void> App::SetColorScheme(std::string const& scheme)
{
    shell::ColorScheme chosen;
    if (scheme == "system")
        chosen = shell::ColorScheme::System;
    else if (scheme == "light")
        chosen = shell::ColorScheme::Light;
    else if (scheme == "dark")
        chosen = shell::ColorScheme::Dark;
    else
        return fail(ErrorKind::Invalid, "unknown colour scheme: " + scheme);
    auto ctx = context();
    if (!ctx)
        return fail(ErrorKind::State, "the window is not ready");
    return ctx->setColorScheme(chosen);
}

} // namespace kestrel::app
