#pragma once

// Handing an address to the desktop's default application for it (GIO): web
// and mail links the page may not open itself, and local files the user
// opens from a message. No shell parses anything handed over.

#include "core/Result.h"

#include <string>
#include <string_view>

namespace kestrel::shell {

// http, https and mailto addresses (letter case ignored): the only ones the
// shell hands to the desktop for the page.
bool isExternalUrl(std::string_view url);

// The file:// URI of a local path. Callable from any thread.
[[nodiscard]] Result<std::string> fileUri(std::string const& path);

// Launches `uri` with the desktop's default handler. GUI thread only.
[[nodiscard]] Result<void> launchDefault(std::string const& uri);

} // namespace kestrel::shell
