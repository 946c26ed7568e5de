#pragma once

// When a finished reply is announced on the desktop, and with what text.
// The engine knows how long a reply took and how it ended; the shell knows
// whether the window has the focus. Nothing here touches the desktop: the
// engine decides and hands the shell a plain title and body.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel::engine {

// How a reply ended, as far as announcing it goes.
enum class ReplyEnd {
    Finished,  // normally, or cut short with what arrived kept
    Failed,    // an error, nothing usable (the page shows the error)
    Stopped,   // the user stopped it: they are at the window
    Cancelled, // the window is closing, or the exchange was cancelled
};

// Replies shorter than this are not announced: the user is still waiting.
inline constexpr std::chrono::milliseconds kAnnounceRepliesAfter { std::chrono::seconds(10) };

// True when a reply that ended so, after `took`, is announced: it finished,
// took longer than `threshold`, and the window does not have the focus.
bool shouldAnnounceReply(ReplyEnd end, std::chrono::milliseconds took, bool windowFocused,
    std::chrono::milliseconds threshold = kAnnounceRepliesAfter);

// The most a notification body holds, in characters (code points).
inline constexpr std::size_t kNotificationBodyLength = 120;

// The body of a reply's notification: its first line that holds text, as
// plain text: leading Markdown markers (headings, quotes, list bullets,
// fences) and control characters removed, spaces collapsed, cut to
// `kNotificationBodyLength` characters with an ellipsis. The reply is
// untrusted: the shell still escapes the result for servers that read markup.
std::string notificationBody(std::string_view reply);

// The title: the session's name, or "Kestrel" for an unnamed session.
std::string notificationTitle(std::string_view sessionName);

} // namespace kestrel::engine
