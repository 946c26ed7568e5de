#pragma once

// The Linux desktop shell: a GTK 3 window hosting a WebKitGTK web view.
//
// Threads: GTK and WebKit are used on the GUI thread only. Bound calls run on
// a worker pool; their replies, and batches of emitted events, are handed
// back to the GUI thread as idle sources of one priority, so they reach the
// page in the order they were produced. Content requests are answered on the
// worker pool too.

#include "shell/Shell.h"

#include <memory>

namespace kestrel::shell {

struct GtkShellCore;
class WorkerPool;

class GtkShell final : public Shell {
public:
    GtkShell();
    ~GtkShell() override;

    [[nodiscard]] Result<void> run(WindowOptions const& options, ShellHooks hooks) override;
    bool windowVisible() const override;

private:
    std::shared_ptr<GtkShellCore> m_core;
    std::unique_ptr<WorkerPool> m_pool;
};

} // namespace kestrel::shell
