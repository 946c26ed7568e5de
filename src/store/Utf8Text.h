#pragma once

// Counting and cutting UTF-8 text by characters (code points). The text is
// taken as it comes: a stray continuation byte counts with the character
// before it.

#include <cstddef>
#include <string_view>

namespace kestrel::store {

inline bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The number of characters (code points) of UTF-8 text.
size_t utf8Length(std::string_view text);

// The first `chars` characters of text.
std::string_view utf8Prefix(std::string_view text, size_t chars);

} // namespace kestrel::store
