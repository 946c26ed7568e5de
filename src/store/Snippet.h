#pragma once

// The snippets search hits are shown with: a piece of the message's text
// around the hit, the hit marked.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel::store {

// The hits in a snippet are enclosed in these two control characters, which
// never occur in indexed text (they are replaced by spaces there), so the
// page can split on them and draw the marks itself.
inline constexpr char kHitStart = '\x02';
inline constexpr char kHitEnd = '\x03';

// Characters shown either side of the hit in a snippet.
inline constexpr size_t kSnippetContext = 30;

// Text as indexed and shown in snippets: the hit marks replaced by spaces.
std::string indexableText(std::string_view text);

// A snippet of `text` around the first match of `needle` (ASCII letters
// compared without case), about `context` characters either side, the match
// enclosed in kHitStart/kHitEnd; "" when it does not occur.
std::string substringSnippet(std::string_view text, std::string_view needle, size_t context);

// The start of `text`, unmarked: its first `chars` characters, with "…" when
// that is not the whole text.
std::string leadingSnippet(std::string_view text, size_t chars);

} // namespace kestrel::store
