/*
 * Measures the inline data of a request as Base64 and, above the limit, erases it from model
 * turns, then drops prompt and reply pairs whose reply carries nothing any more. Inline data in
 * user turns counts but stays, so the result can still exceed the limit.
 */
#include "engine/InlineLimit.h"

#include "engine/ReplyParts.h"

#include <algorithm>
#include <cstddef>

namespace kestrel::engine {

size_t encodedInlineSize(std::vector<gemini::Content> const& contents)
{
    size_t total = 0;
    // Each started group of three bytes becomes four characters: 4 bytes count as (4 + 2) / 3 * 4
    // = 8.
    for (auto const& content : contents)
        for (auto const& part : content.parts)
            if (part.inlineData)
                total += (part.inlineData->bytes.size() + 2) / 3 * 4;
    return total;
}

size_t fitInlineLimit(std::vector<gemini::Content>& contents, size_t limit)
{
    size_t total = encodedInlineSize(contents);
    if (total <= limit)
        return 0;
    size_t removed = 0;
    for (size_t i = 0; i + 1 < contents.size() && total > limit; ++i) {
        if (contents[i].role != "model")
            continue;
        auto& parts = contents[i].parts;
        for (auto it = parts.begin(); it != parts.end() && total > limit;) {
            if (it->inlineData) {
                // Must match the formula in encodedInlineSize, or the running total drifts from
                // the real one.
                total -= (it->inlineData->bytes.size() + 2) / 3 * 4;
                it = parts.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    // Turns left empty leave with their pair.
    for (size_t i = 0; i + 1 < contents.size();) {
        bool emptyModel = contents[i + 1].role == "model" && contents[i].role == "user"
            && !std::any_of(contents[i + 1].parts.begin(), contents[i + 1].parts.end(), carriesSomething);
        // After an erase `i` stays, since the next pair has moved into its place.
        if (emptyModel && i + 2 < contents.size())
            contents.erase(contents.begin() + static_cast<std::ptrdiff_t>(i), contents.begin() + static_cast<std::ptrdiff_t>(i + 2));
        else
            ++i;
    }
    return removed;
}

} // namespace kestrel::engine
