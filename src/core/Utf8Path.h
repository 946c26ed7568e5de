#pragma once

// Paths to and from UTF-8 text. Every path the system shows, stores or gets
// from the page is UTF-8; on Windows std::filesystem::path holds UTF-16 and
// its string() would go through the ANSI code page, losing names with other
// characters. On Linux both are the bytes unchanged.

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrel {

inline std::filesystem::path pathFromUtf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8Of(std::filesystem::path const& path)
{
    auto const text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace kestrel
