/*
 * Carries requests from the host and the engine, made on any thread, to the GUI thread and brings
 * answers back. Each call that needs the shell locks the weak core and checks `closed`. Events go
 * into the core's queue, notifications are posted without waiting, and dialogs, file opening and
 * colour scheme changes block the caller until there is a result.
 */
#include "shell/GtkShellContext.h"

#include "shell/DefaultApplication.h"
#include "shell/FileDialog.h"
#include "shell/GuiThread.h"
#include "shell/ShellCore.h"

#include <chrono>
#include <functional>
#include <future>

namespace kestrel::shell {

GtkShellContext::GtkShellContext(std::weak_ptr<GtkShellCore> core)
    : m_core(std::move(core))
{
}

// Pushes on the caller's own thread; the queue's callback arranges the delivery to the page.
// Events emitted after closing are dropped silently.
void GtkShellContext::emit(std::string const& name, engine::BridgeJson args)
{
    if (auto core = m_core.lock(); core && !core->closed)
        core->events->push(name, args);
}

namespace {

// Shows a dialog through `show` on the GUI thread and waits for its answer.
Result<std::string> askOnGuiThread(std::shared_ptr<GtkShellCore> core,
    std::function<void(GtkWindow*, std::function<void(std::string)>)> show)
{
    if (!core || core->closed)
        return fail(ErrorKind::State, "window closed");
    if (GuiThread::isCurrent())
        return fail(ErrorKind::State, "file dialog requested on the GUI thread");
    // Shared between the waiting caller and the dialog's callback, so an answer that comes after
    // the caller gave up still has a valid promise to fill.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    GuiThread::post([core, promise, show = std::move(show)] {
        // Checked again because the window may have closed while the task was queued.
        if (core->closed || !core->window) {
            promise->set_value(fail(ErrorKind::State, "window closed"));
            return;
        }
        // `show` must call back at most once: setting a promise a second time throws.
        show(GTK_WINDOW(core->window), [promise](std::string path) { promise->set_value(std::move(path)); });
    });
    // The dialog answers on the GUI thread; if the window closes first
    // there is no GUI thread left to answer.
    while (future.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout) {
        if (core->closed)
            return fail(ErrorKind::State, "window closed");
    }
    return future.get();
}

} // namespace

Result<std::string> GtkShellContext::openFileDialog(std::string const& title, std::string const& defaultDirectory,
    std::vector<engine::FileFilter> const& filters)
{
    // The captures are copies, since the caller may return on a closed window while the posted
    // task still holds them.
    return askOnGuiThread(m_core.lock(), [=](GtkWindow* parent, std::function<void(std::string)> done) {
        showFileDialog(parent, title, defaultDirectory, filters, std::move(done));
    });
}

Result<std::string> GtkShellContext::saveFileDialog(std::string const& title, std::string const& defaultDirectory,
    std::string const& defaultName, std::vector<engine::FileFilter> const& filters)
{
    return askOnGuiThread(m_core.lock(), [=](GtkWindow* parent, std::function<void(std::string)> done) {
        showSaveDialog(parent, title, defaultDirectory, defaultName, filters, std::move(done));
    });
}

std::string GtkShellContext::homeDirectory() { return g_get_home_dir(); }

bool GtkShellContext::windowFocused()
{
    auto core = m_core.lock();
    // Having no window counts as focused, so the engine does not announce replies to a shell that
    // has gone.
    return !core || core->closed || core->focused;
}

void GtkShellContext::notify(std::string const& title, std::string const& body)
{
    // The checks run when the task does, not when it is posted, because the notifier is released
    // at the end of run().
    GuiThread::post([weak = m_core, title, body] {
        auto core = weak.lock();
        if (core && !core->closed && core->notifier)
            core->notifier->notify(title, body);
    });
}

Result<void> GtkShellContext::openWithDefaultApplication(std::string const& path)
{
    // A path that cannot be made into a URI returns its error here, before the GUI thread is
    // involved.
    auto uri = TRY(fileUri(path));
    return GuiThread::call<Result<void>>([uri] { return launchDefault(uri); });
}

Result<void> GtkShellContext::setColorScheme(ColorScheme scheme)
{
    std::weak_ptr<GtkShellCore> weak = m_core;
    return GuiThread::call<Result<void>>([weak, scheme]() -> Result<void> {
        auto core = weak.lock();
        // `colorScheme` is empty before run() creates it and after run() releases it.
        if (!core || core->closed || !core->colorScheme)
            return fail(ErrorKind::State, "window closed");
        core->colorScheme->choose(scheme);
        return {};
    });
}

} // namespace kestrel::shell
