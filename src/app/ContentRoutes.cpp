#include "app/ContentRoutes.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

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

shell::ContentResponse status(int code) { return shell::ContentResponse { code, "", "", {} }; }

Result<std::string> readWholeFile(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(ErrorKind::Invalid, "cannot open " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad() || !bytes)
        return fail(ErrorKind::Invalid, "cannot read " + path.string());
    return bytes.str();
}

shell::ContentResponse serveDiskFile(std::string_view encoded, ContentSource& source)
{
    auto decoded = percentDecode(encoded);
    if (!decoded)
        return status(500);
    std::filesystem::path path(*decoded);
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st))
        return status(404);
    // A directory exists but has no bytes to read.
    if (std::filesystem::is_directory(st))
        return status(500);
    auto bytes = readWholeFile(path);
    if (!bytes)
        return status(500);
    auto type = source.fileType(*decoded);
    if (!type)
        return status(500);
    return shell::ContentResponse { 200, type->mimeType, std::move(*bytes), {} };
}

shell::ContentResponse serveStoredImage(std::string const& uuid, ContentSource& source)
{
    auto blob = source.inlineData(uuid);
    if (!blob)
        return status(500);
    return shell::ContentResponse { 200, blob->mimeType, std::move(blob->bytes), {} };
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
