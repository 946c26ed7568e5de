/*
 * Cuts display snippets out of message text, either around the first place a needle occurs or from
 * the text's start. Both kinds pass their text through indexableText(), so the only mark bytes in
 * a result are the pair substringSnippet() puts around its hit. That function compares bytes but
 * widens the hit by whole UTF-8 characters.
 */
#include "store/Snippet.h"

#include "store/Utf8Text.h"

namespace kestrel::store {

namespace {

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

std::string indexableText(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c == kHitStart || c == kHitEnd)
            c = ' ';
    }
    return out;
}

std::string substringSnippet(std::string_view text, std::string_view needle, size_t context)
{
    if (needle.empty() || needle.size() > text.size())
        return {};
    size_t at = std::string_view::npos;
    for (size_t i = 0; i + needle.size() <= text.size() && at == std::string_view::npos; ++i) {
        // A match may not begin inside a UTF-8 character, or the cut at `at` would split one.
        if (isContinuationByte(text[i]))
            continue;
        size_t j = 0;
        while (j < needle.size() && foldAscii(text[i + j]) == foldAscii(needle[j]))
            ++j;
        if (j == needle.size())
            at = i;
    }
    if (at == std::string_view::npos)
        return {};
    size_t begin = at;
    // A character is its lead byte plus the continuation bytes after it: with context 2, stepping
    // back over "aé" moves three bytes.
    for (size_t chars = 0; begin > 0 && chars < context; ++chars) {
        do
            --begin;
        while (begin > 0 && isContinuationByte(text[begin]));
    }
    size_t end = at + needle.size();
    for (size_t chars = 0; end < text.size() && chars < context; ++chars) {
        do
            ++end;
        while (end < text.size() && isContinuationByte(text[end]));
    }
    std::string out;
    if (begin > 0)
        out += "…";
    out += indexableText(text.substr(begin, at - begin));
    out += kHitStart;
    out += indexableText(text.substr(at, needle.size()));
    out += kHitEnd;
    out += indexableText(text.substr(at + needle.size(), end - at - needle.size()));
    if (end < text.size())
        out += "…";
    return out;
}

std::string leadingSnippet(std::string_view text, size_t chars)
{
    auto const cut = utf8Prefix(text, chars);
    return indexableText(cut) + (cut.size() < text.size() ? "…" : "");
}

} // namespace kestrel::store
