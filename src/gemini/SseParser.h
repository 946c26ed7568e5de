#pragma once

// Incremental server-sent-events framing. Bytes arrive in arbitrary pieces;
// the parser keeps the unfinished line and calls back once per complete event.
//
// Lines end with LF, CRLF or CR (a CR at the end of one piece and an LF at the
// start of the next count as one line end). An empty line ends an event.
// Lines starting with ':' are comments. "data" lines are joined with "\n";
// "event", "id" and "retry" are recognised and ignored. Any other line is kept
// verbatim in `other`: the API sometimes sends a bare (even pretty-printed)
// JSON error object without the "data:" prefix, and the decoder looks at it.
// A UTF-8 byte-order mark before the first line is dropped.
//
// Work is linear in the input: a long line split over many pieces is never
// rescanned. Not thread-safe; one parser per stream.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kestrel::gemini {

struct SseEvent {
    bool hasData { false };  // at least one "data" line
    std::string data;        // the data lines joined with "\n"
    std::string other;       // unrecognised lines, joined with "\n"
    bool tooLarge { false }; // the event passed the size limit; its content was dropped
};

class SseParser {
public:
    // An event larger than this is reported with tooLarge set and skipped.
    static constexpr size_t kDefaultMaxEventBytes = size_t(256) << 20;

    // Return false to stop: the rest of the piece is not looked at.
    using Callback = std::function<bool(SseEvent&&)>;

    explicit SseParser(size_t maxEventBytes = kDefaultMaxEventBytes)
        : m_maxEventBytes(maxEventBytes)
    {
    }

    // Feeds one piece. Returns false when the callback asked to stop.
    bool feed(std::string_view bytes, Callback const& onEvent);
    // End of input: a last event without its closing empty line is delivered.
    bool finish(Callback const& onEvent);

    // Bytes held for an unfinished line or event.
    size_t pendingBytes() const { return m_line.size() + m_event.data.size() + m_event.other.size(); }

private:
    // `owner`, when given, is a string holding exactly `line` that may be taken over.
    bool endLine(std::string_view line, std::string* owner, Callback const& onEvent);
    bool dispatch(Callback const& onEvent);

    size_t m_maxEventBytes;
    std::string m_line;      // the unfinished line
    bool m_skipLf { false }; // the last piece ended in CR
    bool m_firstLine { true };
    bool m_discarding { false };  // inside an event that passed the limit
    bool m_droppedLine { false }; // part of the current line was dropped while discarding
    SseEvent m_event;
};

} // namespace kestrel::gemini
