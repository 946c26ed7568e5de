#pragma once

// Files on the user's disk that the engine writes (exports, backups) or reads
// at send time (attachments).

#include "core/Result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrel::engine {

// Writes `bytes` to a new file beside `target`, flushes it to the disk and
// renames it over `target`. On any failure `target` is left as it was and
// the new file is removed; the error names `target` and the system's reason.
[[nodiscard]] Result<void> replaceFile(std::filesystem::path const& target, std::string_view bytes);

// The bytes of an attachment at send time: opened without blocking (a FIFO
// or a device never stalls the exchange), only a regular file, at most
// `limit` bytes (more is refused without reading past the limit). The error
// is the reason alone ("no such file", "not a regular file", "larger than
// 20 MiB", or the system's text).
[[nodiscard]] Result<std::string> readAttachment(std::filesystem::path const& path, uint64_t limit);

} // namespace kestrel::engine
