/*
 * Replaces and reads whole files through small descriptor wrappers, defined once for Windows and
 * once for POSIX, so that the two public functions need a single body each. A replacement runs in
 * a fixed order: create, write, flush, close, rename; a failure after the creation goes through
 * one cleanup step. A read checks the descriptor it has opened and then fills a buffer that may
 * grow up to the limit. The two functions share no state, and both report failures as storage
 * errors.
 */
#include "engine/LocalFiles.h"

#include "core/Utf8Path.h"
#include "core/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include "core/WideText.h"

#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kestrel::engine {

namespace {

#ifdef _WIN32
using Ssize = int;
using Stat = struct _stat64;
int openForReading(std::filesystem::path const& path) { return _wopen(path.c_str(), _O_RDONLY | _O_BINARY); }
int openNew(std::filesystem::path const& path)
{
    // _O_EXCL makes the call fail when the name exists, so no existing file is ever opened for
    // writing here; _O_BINARY keeps line ends from being translated.
    return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
// The count is capped at 1 GiB because _write takes an unsigned int and returns an int; the
// caller's loop sends the rest.
Ssize writeSome(int fd, char const* data, size_t n) { return _write(fd, data, static_cast<unsigned>(std::min<size_t>(n, 1u << 30))); }
Ssize readSome(int fd, char* data, size_t n) { return _read(fd, data, static_cast<unsigned>(std::min<size_t>(n, 1u << 30))); }
int syncFile(int fd) { return _commit(fd); }
int closeFile(int fd) { return _close(fd); }
int statOf(int fd, Stat* info) { return _fstat64(fd, info); }
bool isRegular(Stat const& info) { return (info.st_mode & _S_IFMT) == _S_IFREG; }
bool renameOver(std::filesystem::path const& from, std::filesystem::path const& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
std::string lastRenameError()
{
    // MoveFileExW reports through GetLastError, not errno, hence a separate function for rename
    // failures.
    return "error " + std::to_string(GetLastError());
}
#else
using Ssize = ssize_t;
using Stat = struct stat;
int openForReading(std::filesystem::path const& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
int openNew(std::filesystem::path const& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
Ssize writeSome(int fd, char const* data, size_t n) { return ::write(fd, data, n); }
Ssize readSome(int fd, char* data, size_t n) { return ::read(fd, data, n); }
int syncFile(int fd) { return ::fsync(fd); }
int closeFile(int fd) { return ::close(fd); }
int statOf(int fd, Stat* info) { return ::fstat(fd, info); }
bool isRegular(Stat const& info) { return S_ISREG(info.st_mode); }
bool renameOver(std::filesystem::path const& from, std::filesystem::path const& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}
std::string lastRenameError() { return std::strerror(errno); }
#endif

// Names the target even when the temporary file failed, since that is the path the caller knows.
Error writeError(std::filesystem::path const& target, std::string const& reason)
{
    return Error::make(ErrorKind::Storage, "cannot write " + utf8Of(target) + ": " + reason);
}

} // namespace

Result<void> replaceFile(std::filesystem::path const& target, std::string_view bytes)
{
    // A hidden name in the same folder, so that the rename stays on one
    // filesystem and replaces the target in one step.
    std::string name = ".";
    // For a target "notes.json" the name is ".notes.json.", a fresh UUID and ".tmp", so two
    // writers of one target do not share a temporary file.
    name += utf8Of(target.filename());
    name += '.';
    name += uuid::v4();
    name += ".tmp";
    auto const temporary = target.parent_path() / pathFromUtf8(name);
    int const fd = openNew(temporary);
    if (fd < 0)
        return tl::unexpected(writeError(target, std::strerror(errno)));
    // Takes the reason as a string already built, because removing the file may change errno.
    auto abandon = [&](std::string reason) -> Result<void> {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return tl::unexpected(writeError(target, reason));
    };
    // A write may take only part: if 4 of 10 bytes go, the next call starts at offset 4 with 6
    // left. Empty input skips the loop and yields an empty file.
    for (size_t done = 0; done < bytes.size();) {
        auto const n = writeSome(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Copied before closeFile, which may overwrite errno.
            std::string const reason = n < 0 ? std::strerror(errno) : "nothing written";
            closeFile(fd);
            return abandon(reason);
        }
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that the target's name does not come to stand for data still
    // waiting to be written.
    if (syncFile(fd) != 0) {
        std::string const reason = std::strerror(errno);
        closeFile(fd);
        return abandon(reason);
    }
    // Closed before the rename because Windows does not rename a file held open this way; close
    // may also report a late write error.
    if (closeFile(fd) != 0)
        return abandon(std::strerror(errno));
    if (!renameOver(temporary, target))
        return abandon(lastRenameError());
    return {};
}

Result<std::string> readAttachment(std::filesystem::path const& path, uint64_t limit)
{
    auto failure = [](std::string reason) { return tl::unexpected(Error::make(ErrorKind::Storage, std::move(reason))); };
    int const fd = openForReading(path);
    if (fd < 0)
        return failure(errno == ENOENT ? "no such file" : std::strerror(errno));
    // Closes the descriptor on every return below; the error text is built before this destructor
    // runs.
    struct Closer {
        int fd;
        ~Closer() { closeFile(fd); }
    } closer { fd };
    Stat info {};
    // Asks the open descriptor rather than the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    if (statOf(fd, &info) != 0)
        return failure(std::strerror(errno));
    if (!isRegular(info))
        return failure("not a regular file");
    auto const tooLarge = "larger than " + std::to_string(limit / (1024 * 1024)) + " MiB";
    if (static_cast<uint64_t>(info.st_size) > limit)
        return failure(tooLarge);
    // Reserved at the size seen, read to one byte past the limit: a file that
    // grows meanwhile is refused rather than read on without end.
    std::string bytes;
    // The extra byte lets an unchanged file end without growing the buffer: 10 bytes go into 11,
    // and the next read returns 0.
    bytes.resize(static_cast<size_t>(info.st_size) + 1);
    size_t done = 0;
    while (true) {
        if (done == bytes.size()) {
            if (done > limit)
                return failure(tooLarge);
            // `done` is at most `limit` here, so the new size always leaves room for at least one
            // byte. A file seen at 10 bytes that has grown fills 11, and with a 20 MiB limit the
            // buffer then becomes 65536.
            bytes.resize(static_cast<size_t>(std::min<uint64_t>(limit + 1, std::max<uint64_t>(done * 2, 64 * 1024))));
        }
        auto const n = readSome(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failure(std::strerror(errno));
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done > limit)
        return failure(tooLarge);
    // Cuts off the unused tail, which resize had filled with zero bytes.
    bytes.resize(done);
    return bytes;
}

} // namespace kestrel::engine
