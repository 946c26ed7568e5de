#pragma once

// The backup file: every conversation of the store as one JSON document
// ({"format": "kestrel-backup", "version": 1, "sessions", "messages",
// "extFiles", "images"}), sessions and messages in the bridge's shapes,
// images with their Base64 text as stored. Settings and the API key are never
// part of it.

#include "core/Result.h"
#include "engine/Bridge.h"
#include "store/Records.h"

#include <iosfwd>
#include <string_view>

namespace kestrel::engine {

inline constexpr char const* kBackupFormat = "kestrel-backup";
inline constexpr int64_t kBackupVersion = 1;

BridgeJson backupJson(store::Conversations const& c);

// The conversations of a backup file's text. Refuses text that is not a
// backup, a newer or unknown format version, and a truncated or damaged file,
// each with a text that says so.
Result<store::Conversations> parseBackup(std::string_view text);

// The same, read from `in` as the parser goes: the document is never held
// whole, and a file that cannot be a backup is refused after its first
// members (a file that is no JSON object, one whose first member is none of
// the backup's, another format or version) without reading on.
Result<store::Conversations> readBackup(std::istream& in);

} // namespace kestrel::engine
