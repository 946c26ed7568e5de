#include "app/ContentRoutes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::app {

namespace {

constexpr std::string_view kDiskPrefix = "/datainuserdisk/";
constexpr std::string_view kStoredPrefix = "/datainsqlitedb/";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Answers of both routes are data, never a document or a script of the
// page: no type sniffing, and a document made of one is sandboxed (no
// scripts, an opaque origin).
std::vector<std::pair<std::string, std::string>> contentHeaders()
{
    return { { "X-Content-Type-Options", "nosniff" }, { "Content-Security-Policy", "sandbox" } };
}

shell::ContentResponse status(int code) { return shell::ContentResponse { code, "", "", contentHeaders() }; }

bool hasControlByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd { -1 };
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

shell::ContentResponse serveDiskFile(std::string_view encoded, ContentSource& source)
{
    auto decoded = percentDecode(encoded);
    if (!decoded)
        return status(500);
    // A path never holds a NUL (the system would cut it there, past the
    // extension just checked) or other control bytes.
    if (hasControlByte(*decoded))
        return status(404);
    auto type = source.fileType(*decoded);
    if (!type)
        return status(500);
    // Only a regular file, links followed: a device, FIFO, socket or folder
    // would block a worker or never end.
    struct stat before { };
    if (::stat(decoded->c_str(), &before) != 0 || !S_ISREG(before.st_mode))
        return status(404);
    // Non-blocking, so that a file swapped for a FIFO after the check cannot
    // hold the open; the descriptor is checked again below.
    Descriptor file { ::open(decoded->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) };
    if (file.fd < 0)
        return status(errno == ENOENT ? 404 : 500);
    struct stat opened { };
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return status(404);
    if (static_cast<std::uint64_t>(opened.st_size) > kMaxDiskFileBytes)
        return status(500);
    // The size may change while reading: read one byte past the limit at most.
    std::string bytes(static_cast<std::size_t>(opened.st_size), '\0');
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            if (bytes.size() > kMaxDiskFileBytes)
                return status(500);
            bytes.resize(std::min<std::size_t>(bytes.size() + 64 * 1024, kMaxDiskFileBytes + 1));
        }
        auto got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return status(500);
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return shell::ContentResponse { 200, type->mimeType, std::move(bytes), contentHeaders() };
}

shell::ContentResponse serveStoredImage(std::string const& uuid, ContentSource& source)
{
    auto blob = source.inlineData(uuid);
    if (!blob)
        return status(500);
    return shell::ContentResponse { 200, blob->mimeType, std::move(blob->bytes), contentHeaders() };
}

} // namespace

Result<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return fail(ErrorKind::Invalid, "invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"");
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

shell::ContentResponse routeContent(shell::ContentRequest const& request, ContentSource& source,
    shell::ContentHandler const& next)
{
    std::string_view target = request.target;
    if (target.starts_with(kDiskPrefix))
        return serveDiskFile(target.substr(kDiskPrefix.size()), source);
    if (target.starts_with(kStoredPrefix))
        return serveStoredImage(std::string(target.substr(kStoredPrefix.size())), source);
    return next ? next(request) : status(404);
}

} // namespace kestrel::app
