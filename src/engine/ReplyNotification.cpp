/*
 * Decides whether a finished reply is worth a desktop notification and makes its title and body.
 * The body is made in two passes: one walks the reply line by line to the first that still has
 * text once its markers are gone, the next copies that line character by character, cleaning and
 * shortening it. The views point into the caller's text until the result is copied out.
 */
#include "engine/ReplyNotification.h"

#include <cstdint>

namespace kestrel::engine {

bool shouldAnnounceReply(ReplyEnd end, std::chrono::milliseconds took, bool windowFocused, std::chrono::milliseconds threshold)
{
    return end == ReplyEnd::Finished && took > threshold && !windowFocused;
}

namespace {

// Length of the UTF-8 sequence starting with `lead`; 1 for a stray byte.
std::size_t sequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Drops the block markers a Markdown line may start with.
std::string_view withoutMarkers(std::string_view line)
{
    // Markers can nest, so stripping repeats until a pass removes nothing: "> # - Title" loses
    // ">", then "#", then "-", and leaves "Title".
    for (bool changed = true; changed;) {
        changed = false;
        line = trim(line);
        if (line.starts_with("```") || line.starts_with("~~~")) {
            // A fence: what follows is the code's language, not text.
            return {};
        }
        std::size_t n = 0;
        while (n < line.size() && (line[n] == '#' || line[n] == '>'))
            ++n;
        // A bullet counts only with a space after it, so "-5 degrees" and "*bold*" keep their
        // first character.
        if (n == 0 && line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ')
            n = 1;
        if (n > 0) {
            line.remove_prefix(n);
            changed = true;
        }
    }
    return line;
}

} // namespace

std::string notificationBody(std::string_view reply)
{
    std::string_view line;
    bool inFence = false;
    while (!reply.empty()) {
        auto end = reply.find('\n');
        auto raw = reply.substr(0, end);
        reply = end == std::string_view::npos ? std::string_view {} : reply.substr(end + 1);
        auto trimmed = trim(raw);
        // Fence lines toggle the state and code between them is skipped, so a reply with nothing
        // but a code block gives an empty body.
        if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
            inFence = !inFence;
            continue;
        }
        if (inFence)
            continue;
        line = withoutMarkers(raw);
        // A line of markers alone, such as "##", is empty by now and the search goes on.
        if (!line.empty())
            break;
    }

    std::string out;
    std::size_t chars = 0;
    bool space = false;
    for (std::size_t i = 0; i < line.size();) {
        auto c = static_cast<unsigned char>(line[i]);
        auto len = sequenceLength(c);
        if (i + len > line.size())
            break;
        if ((c >= 0x80 && c < 0xC0) || c >= 0xF8) {
            // A byte that starts no character: dropped.
            i += 1;
            continue;
        }
        if (c < 0x20 || c == 0x7F || isSpace(static_cast<char>(c))) {
            // Control characters and runs of spaces become one space.
            space = !out.empty();
            i += len;
            continue;
        }
        // The pending space counts too: at 119 characters plus a space, the next character would
        // be number 121, so the ellipsis comes instead. A line of exactly 120 passes whole.
        if (chars + (space ? 1 : 0) >= kNotificationBodyLength) {
            out += "\u2026";
            return out;
        }
        if (space) {
            out += ' ';
            ++chars;
            space = false;
        }
        out.append(line.substr(i, len));
        ++chars;
        i += len;
    }
    return out;
}

std::string notificationTitle(std::string_view sessionName)
{
    auto name = trim(sessionName);
    return name.empty() ? std::string("Kestrel") : std::string(name);
}

} // namespace kestrel::engine
