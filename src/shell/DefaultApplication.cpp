/*
 * Wraps GLib calls that make file URIs and open addresses in the desktop's default application,
 * turning each GError into a failed Result.
 */
#include "shell/DefaultApplication.h"

#include "shell/GObjectPtr.h"

#include <gio/gio.h>

namespace kestrel::shell {

namespace {

// Takes ownership of `error` and frees it after the message is copied; null gives the fallback
// text.
std::string errorText(GError* error)
{
    GlibPtr<GError, g_error_free> owned(error);
    return owned ? owned->message : "unknown error";
}

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

bool isExternalUrl(std::string_view url)
{
    auto lower = lowerAscii(url.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:");
}

Result<std::string> fileUri(std::string const& path)
{
    GError* error = nullptr;
    // GLib accepts only an absolute path here and sets `error` for a relative one.
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri)
        return fail(ErrorKind::Invalid, errorText(error));
    return std::string(uri.get());
}

Result<void> launchDefault(std::string const& uri)
{
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return fail(ErrorKind::State, errorText(error));
    return {};
}

} // namespace kestrel::shell
