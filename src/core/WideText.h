/*
 * Each conversion calls Windows twice: once without a buffer to learn the size, once to fill a
 * string of exactly that size. The length is passed explicitly, so no terminating zero is needed
 * or counted.
 */
#pragma once

// UTF-8 to and from the UTF-16 text of Windows' wide-character calls.

#ifdef _WIN32

#include <windows.h>

#include <string>
#include <string_view>

namespace kestrel {

inline std::wstring wideFromUtf8(std::string_view text)
{
    // Windows treats a zero length as an error, so empty text is answered before the call.
    if (text.empty())
        return {};
    int const size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

inline std::string utf8FromWide(std::wstring_view text)
{
    if (text.empty())
        return {};
    int const size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

} // namespace kestrel

#endif
