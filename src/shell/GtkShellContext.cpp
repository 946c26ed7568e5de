#include "shell/GtkShellContext.h"

#include "shell/DefaultApplication.h"
#include "shell/FileDialog.h"
#include "shell/GuiThread.h"
#include "shell/ShellCore.h"

#include <chrono>
#include <future>

namespace kestrel::shell {

GtkShellContext::GtkShellContext(std::weak_ptr<GtkShellCore> core)
    : m_core(std::move(core))
{
}

void GtkShellContext::emit(std::string const& name, engine::BridgeJson args)
{
    if (auto core = m_core.lock(); core && !core->closed)
        core->events->push(name, args);
}

Result<std::string> GtkShellContext::openFileDialog(std::string const& title, std::string const& defaultDirectory,
    std::vector<engine::FileFilter> const& filters)
{
    auto core = m_core.lock();
    if (!core || core->closed)
        return fail(ErrorKind::State, "window closed");
    if (GuiThread::isCurrent())
        return fail(ErrorKind::State, "file dialog requested on the GUI thread");
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    GuiThread::post([core, promise, title, defaultDirectory, filters] {
        if (core->closed || !core->window) {
            promise->set_value(fail(ErrorKind::State, "window closed"));
            return;
        }
        showFileDialog(GTK_WINDOW(core->window), title, defaultDirectory, filters,
            [promise](std::string path) { promise->set_value(std::move(path)); });
    });
    // The dialog answers on the GUI thread; if the window closes first
    // there is no GUI thread left to answer.
    while (future.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout) {
        if (core->closed)
            return fail(ErrorKind::State, "window closed");
    }
    return future.get();
}

std::string GtkShellContext::homeDirectory() { return g_get_home_dir(); }

Result<void> GtkShellContext::openWithDefaultApplication(std::string const& path)
{
    auto uri = TRY(fileUri(path));
    return GuiThread::call<Result<void>>([uri] { return launchDefault(uri); });
}

} // namespace kestrel::shell
