#pragma once

// What stands in the way of opening "app.db", found by looking at the data
// folder and the file before SQLite does. SQLite reports a data folder that
// is a dangling link, or an "app.db" that is a folder, only as "unable to
// open database file", and a file another process keeps locked only as
// "database is locked" after its busy timeout; these checks name the file or
// folder at fault and the cause at once.
//
// The lock check reads SQLite's lock bytes with fcntl(F_GETLK): only a
// process holding the RESERVED, PENDING or EXCLUSIVE lock counts (the shared
// locks of readers do not), and it is named only when it still holds the
// lock after `lockPatience` (one second at start).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrel::store {

enum class StoreProblem {
    // The folder (or a folder above it) is a link to nothing.
    FolderDanglingLink,
    // Something on the way to the folder is a file, not a folder.
    FolderNotAFolder,
    // The folder cannot be created, read or written.
    FolderNotAccessible,
    // "app.db" is a folder, a device or anything else that is not a file.
    DatabaseNotAFile,
    // "app.db" cannot be read or written.
    DatabaseNotAccessible,
    // Another process holds a lock on "app.db" that keeps this one out.
    DatabaseLocked,
    // "app.db" is not an SQLite database, or is damaged.
    DatabaseDamaged,
};

struct StoreCheck {
    StoreProblem problem;
    // The file or folder at fault.
    std::filesystem::path path;
    // The cause as the system gives it ("No such file or directory"), the
    // link's target, or the process holding the lock ("sqlite3, process 42").
    std::string detail;

    // One English line naming the path and the cause, for standard error.
    std::string describe() const;
};

// Checks the data folder and its "app.db" without creating or changing
// anything. A lock held by another process is looked at again until
// `lockPatience` has passed, so that one brief write of another instance is
// not taken for a file kept locked. nullopt when nothing is found.
[[nodiscard]] std::optional<StoreCheck> checkDataFolder(
    std::filesystem::path const& dataDir, std::chrono::milliseconds lockPatience = std::chrono::milliseconds(1000));

} // namespace kestrel::store
