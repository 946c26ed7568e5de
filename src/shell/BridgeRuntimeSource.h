#pragma once

// The fixed part of the page runtime, src/shell/bridge-runtime.js as it is
// in the tree (embedded at build time by cmake/EmbedText.cmake). Its
// `__KESTREL_TOKEN__`, `__KESTREL_HANDLER__`, `__KESTREL_METHODS__` and
// `__KESTREL_OPERATIONS__` stand for JSON literals that bridgeRuntimeScript()
// puts in.

#include <string_view>

namespace kestrel::shell {

std::string_view bridgeRuntimeSource();

} // namespace kestrel::shell
