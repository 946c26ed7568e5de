/*
 * Counts and cuts UTF-8 text by telling continuation bytes from those that start a character.
 */
#include "store/Utf8Text.h"

namespace kestrel::store {

size_t utf8Length(std::string_view text)
{
    size_t n = 0;
    for (char c : text)
        n += isContinuationByte(c) ? 0 : 1;
    return n;
}

std::string_view utf8Prefix(std::string_view text, size_t chars)
{
    size_t end = 0;
    for (size_t n = 0; end < text.size() && n < chars; ++n) {
        // Takes one byte before testing, so even a leading continuation byte makes progress.
        do
            ++end;
        while (end < text.size() && isContinuationByte(text[end]));
    }
    return text.substr(0, end);
}

} // namespace kestrel::store
