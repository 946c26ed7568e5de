/*
 * Finds what would keep app.db from being opened and puts it into one line of text.
 * checkDataFolder looks at the folder first, through checkFolder, then at the file's type and
 * permissions, and last at its locks; the first problem ends the search. The permission and lock
 * checks are built only outside Windows. The lock check opens and closes app.db itself, so it has
 * to run before this process opens the database: closing any descriptor of a file drops the POSIX
 * locks the process holds on it.
 */
#include "store/StoreCheck.h"

#include "core/Utf8Path.h"

#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrel::store {

namespace fs = std::filesystem;

namespace {

// The words complete the "is a ..." sentences of StoreCheck::describe, so they carry no article.
std::string kindOf(fs::file_type type)
{
    switch (type) {
    case fs::file_type::regular:
        return "file";
    case fs::file_type::directory:
        return "folder";
    case fs::file_type::symlink:
        return "link";
    case fs::file_type::block:
    case fs::file_type::character:
        return "device";
    case fs::file_type::fifo:
        return "pipe";
    case fs::file_type::socket:
        return "socket";
    default:
        return "special file";
    }
}

#ifndef _WIN32

// The system's text for why `path` does not allow `mode`, or nullopt when it does.
std::optional<std::string> accessDenied(fs::path const& path, int mode)
{
    // access() judges by the real user id, not the effective one.
    if (::access(path.c_str(), mode) == 0)
        return std::nullopt;
    return std::string(std::strerror(errno));
}

// SQLite's lock bytes (os_unix.c): PENDING_BYTE, RESERVED_BYTE and the
// shared range that follows them.
constexpr off_t kPendingByte = 0x40000000;
// Pending is byte 1073741824, reserved 1073741825, and the shared range runs from 1073741826 to
// 1073742335. Locks may lie past the end of a file, so a small app.db can be probed too.
constexpr off_t kReservedByte = kPendingByte + 1;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

// The process whose lock on `fd` conflicts with a lock of `type` on the
// range, or 0.
pid_t lockHolder(int fd, short type, off_t start, off_t length)
{
    // F_GETLK places no lock: it overwrites probe with a conflicting lock, or sets l_type to
    // F_UNLCK when there is none. Locks of this process never conflict with its own probe. A
    // failed call also counts as no holder.
    struct flock probe { };
    probe.l_type = type;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
        return 0;
    return probe.l_pid;
}

// The process keeping another connection out: one in the middle of a write
// (RESERVED), or committing or holding the file exclusively (PENDING,
// EXCLUSIVE). Readers' shared locks do not count.
pid_t writerHolding(fs::path const& file)
{
    int const fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    // A read-lock probe meets only write locks, so readers are passed over here and in the shared
    // range below. The reserved byte is probed with a write lock, which conflicts with any lock on
    // it.
    pid_t holder = lockHolder(fd, F_RDLCK, kPendingByte, 1);
    if (!holder)
        holder = lockHolder(fd, F_WRLCK, kReservedByte, 1);
    if (!holder)
        holder = lockHolder(fd, F_RDLCK, kSharedFirst, kSharedSize);
    ::close(fd);
    return holder;
}

std::string describeProcess(pid_t pid)
{
    // Where /proc has no such entry the stream fails, name stays empty and the number alone is
    // given.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.empty())
        return "process " + std::to_string(pid);
    return name + ", process " + std::to_string(pid);
}

#endif

// The first thing on the way down to `folder` that keeps it from being used
// or created.
std::optional<StoreCheck> checkFolder(fs::path const& folder)
{
    fs::path prefix;
    // The deepest folder known to be there. For /data/a/b with only /data present, the loop stops
    // at /data/a while this is still /data, the folder that must allow the new entry.
    fs::path existing = folder.is_absolute() ? folder.root_path() : fs::path(".");
    for (auto const& part : folder.relative_path()) {
        prefix = prefix.empty() ? (folder.is_absolute() ? folder.root_path() / part : part) : prefix / part;
        std::error_code error;
        // Looks at a link itself; following it here would make a dangling link look like a missing
        // folder.
        auto const own = fs::symlink_status(prefix, error);
        if (error || !fs::exists(own)) {
            if (error && error != std::errc::no_such_file_or_directory)
                return StoreCheck { StoreProblem::FolderNotAccessible, existing, error.message() };
                // The rest is missing and is created in `existing`.
#ifndef _WIN32
            if (auto denied = accessDenied(existing, W_OK | X_OK))
                return StoreCheck { StoreProblem::FolderNotAccessible, existing, *denied };
#endif
            return std::nullopt;
        }
        auto target = own;
        if (fs::is_symlink(own)) {
            target = fs::status(prefix, error);
            if (error || !fs::exists(target)) {
                if (error && error != std::errc::no_such_file_or_directory)
                    return StoreCheck { StoreProblem::FolderNotAccessible, prefix, error.message() };
                std::error_code ignored;
                return StoreCheck { StoreProblem::FolderDanglingLink, prefix, utf8Of(fs::read_symlink(prefix, ignored)) };
            }
        }
        if (!fs::is_directory(target))
            return StoreCheck { StoreProblem::FolderNotAFolder, prefix, kindOf(target.type()) };
        existing = prefix;
    }
#ifndef _WIN32
    if (auto denied = accessDenied(folder, R_OK | W_OK | X_OK))
        return StoreCheck { StoreProblem::FolderNotAccessible, folder, *denied };
#endif
    return std::nullopt;
}

} // namespace

std::string StoreCheck::describe() const
{
    auto const where = utf8Of(path);
    switch (problem) {
    case StoreProblem::FolderDanglingLink:
        return where + " is a link to " + detail + ", which does not exist";
    case StoreProblem::FolderNotAFolder:
        return where + " is a " + detail + ", not a folder";
    case StoreProblem::FolderNotAccessible:
        return "the folder " + where + " cannot be used: " + detail;
    case StoreProblem::DatabaseNotAFile:
        return where + " is a " + detail + ", not a database file";
    case StoreProblem::DatabaseNotAccessible:
        return where + " cannot be read and written: " + detail;
    case StoreProblem::DatabaseLocked:
        return where + " is locked by another program (" + detail + ")";
    case StoreProblem::DatabaseDamaged:
        return where + " is damaged: " + detail;
    }
    return where + ": " + detail;
}

std::optional<StoreCheck> checkDataFolder(fs::path const& dataDir, std::chrono::milliseconds lockPatience)
{
    if (auto found = checkFolder(dataDir))
        return found;
    std::error_code error;
    auto const file = dataDir / "app.db";
    auto const status = fs::status(file, error);
    if (error && error != std::errc::no_such_file_or_directory)
        return StoreCheck { StoreProblem::DatabaseNotAccessible, file, error.message() };
    if (!fs::exists(status))
        return std::nullopt; // created on opening
    if (!fs::is_regular_file(status))
        return StoreCheck { StoreProblem::DatabaseNotAFile, file, kindOf(status.type()) };
#ifndef _WIN32
    if (auto denied = accessDenied(file, R_OK | W_OK))
        return StoreCheck { StoreProblem::DatabaseNotAccessible, file, *denied };
    auto const deadline = std::chrono::steady_clock::now() + lockPatience;
    for (;;) {
        // The lock is probed before the clock is read, so even a patience of 0 gives one look.
        // With 1000 ms and sleeps of 50 ms there are about 20 more. The process named is the one
        // found by the last look, which may differ from the first.
        pid_t const holder = writerHolding(file);
        if (!holder)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return StoreCheck { StoreProblem::DatabaseLocked, file, describeProcess(holder) };
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
#else
    (void)lockPatience;
#endif
    return std::nullopt;
}

} // namespace kestrel::store
