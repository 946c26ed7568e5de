#include "gemini/SseParser.h"

#include <cstring>

namespace kestrel::gemini {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The first CR or LF in [p, end), or end.
char const* findEol(char const* p, char const* end)
{
    for (; p != end; ++p) {
        if (*p == '\n' || *p == '\r')
            return p;
    }
    return end;
}

} // namespace

bool SseParser::feed(std::string_view bytes, Callback const& onEvent)
{
    char const* p = bytes.data();
    char const* end = p + bytes.size();
    if (m_skipLf && p != end) {
        if (*p == '\n')
            ++p;
        m_skipLf = false;
    }
    while (p != end) {
        char const* eol = findEol(p, end);
        if (eol == end) {
            if (!m_discarding && pendingBytes() + size_t(end - p) > m_maxEventBytes) {
                // Too large: drop what we have and ignore the rest of this event.
                m_line.clear();
                m_event = SseEvent {};
                m_event.tooLarge = true;
                m_discarding = true;
            }
            if (m_discarding) {
                // The rest of this line is dropped too, however it is split.
                m_droppedLine = m_droppedLine || p != end;
                m_firstLine = false;
                return true;
            }
            m_line.append(p, end);
            return true;
        }
        bool keepGoing;
        if (m_droppedLine) {
            m_droppedLine = false; // the end of a line that was dropped; not an empty line
            keepGoing = true;
        } else if (m_line.empty()) {
            keepGoing = endLine(std::string_view(p, size_t(eol - p)), nullptr, onEvent);
        } else {
            m_line.append(p, eol);
            std::string line = std::move(m_line);
            m_line.clear();
            keepGoing = endLine(line, &line, onEvent);
        }
        p = eol + 1;
        if (*eol == '\r') {
            if (p == end)
                m_skipLf = true;
            else if (*p == '\n')
                ++p;
        }
        if (!keepGoing)
            return false;
    }
    return true;
}

bool SseParser::finish(Callback const& onEvent)
{
    m_skipLf = false;
    m_droppedLine = false;
    if (!m_line.empty()) {
        std::string line = std::move(m_line);
        m_line.clear();
        if (!endLine(line, &line, onEvent))
            return false;
    }
    return dispatch(onEvent);
}

bool SseParser::endLine(std::string_view line, std::string* owner, Callback const& onEvent)
{
    // The size check counts the line as it arrived, as feed() does for a partial one.
    if (!line.empty() && !m_discarding && pendingBytes() + line.size() > m_maxEventBytes) {
        m_event = SseEvent {};
        m_event.tooLarge = true;
        m_discarding = true;
        m_firstLine = false;
        return true;
    }
    if (m_firstLine) {
        m_firstLine = false;
        if (line.substr(0, kBom.size()) == kBom)
            line.remove_prefix(kBom.size());
    }
    if (line.empty())
        return dispatch(onEvent);
    if (m_discarding)
        return true;
    if (line.front() == ':')
        return true; // comment

    auto colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value = line.substr(line.size()); // empty, but pointing into the line
    if (colon != std::string_view::npos) {
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
    }
    if (field == "data") {
        if (!m_event.hasData && owner) {
            // The first data line of an event, held in a buffer of its own (a
            // line that came in several pieces, often a multi-megabyte image):
            // take the buffer over instead of copying it.
            owner->erase(0, size_t(value.data() - owner->data()));
            m_event.data = std::move(*owner);
        } else {
            if (m_event.hasData)
                m_event.data.push_back('\n');
            m_event.data.append(value);
        }
        m_event.hasData = true;
    } else if (field == "event" || field == "id" || field == "retry") {
        // Not used by this API.
    } else {
        if (!m_event.other.empty())
            m_event.other.push_back('\n');
        m_event.other.append(line);
    }
    return true;
}

bool SseParser::dispatch(Callback const& onEvent)
{
    m_discarding = false;
    if (!m_event.hasData && m_event.other.empty() && !m_event.tooLarge)
        return true;
    SseEvent event = std::move(m_event);
    m_event = SseEvent {};
    return onEvent(std::move(event));
}

} // namespace kestrel::gemini
