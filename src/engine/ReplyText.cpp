/*
 * Builds the Markdown shown for a reply. displayText takes one item of each kind in a fixed order,
 * while displayParts follows the order of the parts; both write images through imageLink.
 * WebSourceList is the one piece with state, growing its text and number with each new address.
 */
#include "engine/ReplyText.h"

namespace kestrel::engine {

// withoutImageLinks searches stored replies for exactly this string, so a changed format would
// leave the links of older replies in place.
std::string imageLink(std::string const& uuid) { return "![pic](/datainsqlitedb/" + uuid + ")"; }

std::string displayText(std::string const& text, std::string const& executableCode,
    std::string const& imageUuid, std::string const& codeExecutionResult)
{
    std::string shown = text;
    if (!executableCode.empty())
        shown = shown + "\n\n```python\n" + executableCode + "\n\n```\n";
    if (!imageUuid.empty())
        shown = shown + "\n" + imageLink(imageUuid) + "\n";
    if (!codeExecutionResult.empty())
        shown = shown + "\n" + codeExecutionResult;
    return shown;
}

std::string displayParts(std::vector<gemini::ShownPart> const& parts, std::vector<std::string> const& imageUuids)
{
    using Kind = gemini::ShownPart::Kind;
    std::string shown;
    for (auto const& part : parts) {
        switch (part.kind) {
        case Kind::Text:
            shown += part.text;
            break;
        case Kind::Code: {
            if (part.text.empty())
                break;
            // The fence names the language in lower case ("PYTHON" is sent);
            // anything but letters is left out of the info string.
            std::string language;
            // An empty detail falls back to "python". "C++" becomes "c", and a detail without
            // letters leaves a bare fence.
            for (char c : part.detail.empty() ? std::string("python") : part.detail) {
                if (std::isalpha(static_cast<unsigned char>(c)))
                    language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            shown += "\n\n```" + language + "\n" + part.text + "\n\n```\n";
            break;
        }
        case Kind::CodeResult:
            if (!part.text.empty())
                shown += "\n" + part.text;
            // Independent of the output above, so a failed run that printed nothing still shows
            // its outcome.
            if (!part.detail.empty() && part.detail != "OUTCOME_OK")
                shown += "\n\ncode execution: " + part.detail + "\n";
            break;
        case Kind::InlineData:
            // The index points into imageUuids, not into parts, and may lie past its end; such an
            // image shows nothing.
            if (part.index < imageUuids.size() && !imageUuids[part.index].empty())
                shown += "\n" + imageLink(imageUuids[part.index]) + "\n";
            break;
        }
    }
    return shown;
}

bool WebSourceList::add(std::string const& title, std::string const& uri)
{
    // Leaving before the counter moves keeps the numbers free of gaps. A repeated address keeps
    // the title it was first added with.
    if (!m_seen.insert(uri).second)
        return false;
    m_text += "\n " + std::to_string(m_counter) + ". [" + title + "](" + uri + ")";
    ++m_counter;
    return true;
}

} // namespace kestrel::engine
