#pragma once

// The desktop's native dialogs for choosing one file to open or to save. Filters ignore
// letter case, as users of other desktops expect (a photo ending in ".JPG"
// is still an image). GUI thread only.

#include "engine/Bridge.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::shell {

// Shows the dialog, modal on `parent`, and returns at once. `done` is called
// once on the GUI thread with the chosen path, or "" when the user cancels.
void showFileDialog(GtkWindow* parent, std::string const& title, std::string const& defaultDirectory,
    std::vector<engine::FileFilter> const& filters, std::function<void(std::string path)> done);

// The same for choosing where to save: `defaultName` proposed in
// `defaultDirectory`; replacing an existing file is confirmed first.
void showSaveDialog(GtkWindow* parent, std::string const& title, std::string const& defaultDirectory,
    std::string const& defaultName, std::vector<engine::FileFilter> const& filters,
    std::function<void(std::string path)> done);

// "*.png" -> "*.[pP][nN][gG]".
std::string caseInsensitiveGlob(std::string_view pattern);

} // namespace kestrel::shell
