#pragma once

// The displayed text of a reply as the engine builds it from the chunks:
// their parts, stored images as links, and the list of web sources.
// Nothing here touches engine state, the store or the network.

#include "gemini/WireTypes.h"

#include <set>
#include <string>
#include <vector>

namespace kestrel::engine {

// The displayed text of one reply chunk: its text, then the python fence of
// its executable code, then the link of its stored image, then its
// code-execution output. Empty parts add nothing.
std::string displayText(std::string const& text, std::string const& executableCode,
    std::string const& imageUuid, std::string const& codeExecutionResult);

// The displayed text of one reply chunk from its parts in the order sent:
// texts as they are, each executable code as a fenced block, each code
// result as its output (with its outcome when the run did not succeed), each
// stored image as its link (imageUuids[part.index]; "" shows nothing).
std::string displayParts(std::vector<gemini::ShownPart> const& parts, std::vector<std::string> const& imageUuids);

// The local content address of a stored image, as a Markdown image.
std::string imageLink(std::string const& uuid);

// The numbered list of web sources of one reply: each address once, numbered
// from 1 without gaps.
class WebSourceList {
public:
    // Adds the source unless its address is already listed; true when added.
    bool add(std::string const& title, std::string const& uri);
    bool empty() const { return m_counter == 1; }
    // Starts with a line break; one line per listed source.
    std::string const& text() const { return m_text; }

private:
    std::set<std::string> m_seen;
    std::string m_text { "\n" };
    int m_counter { 1 };
};

} // namespace kestrel::engine
