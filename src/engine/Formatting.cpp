#include "engine/Formatting.h"

#include <cctype>

namespace kestrel::engine {

std::string harmThresholdName(int64_t stored)
{
    switch (stored) {
    case 1:
        return "OFF";
    case 2:
        return "BLOCK_NONE";
    case 3:
        return "BLOCK_ONLY_HIGH";
    case 4:
        return "BLOCK_MEDIUM_AND_ABOVE";
    case 5:
        return "BLOCK_LOW_AND_ABOVE";
    default:
        return "HARM_BLOCK_THRESHOLD_UNSPECIFIED";
    }
}

std::vector<gemini::SafetySetting> safetySettings(store::Config const& c)
{
    return {
        { "HARM_CATEGORY_HARASSMENT", harmThresholdName(c.Harassment) },
        { "HARM_CATEGORY_HATE_SPEECH", harmThresholdName(c.HateSpeech) },
        { "HARM_CATEGORY_SEXUALLY_EXPLICIT", harmThresholdName(c.SexuallyExplicit) },
        { "HARM_CATEGORY_DANGEROUS_CONTENT", harmThresholdName(c.Dangerous) },
        { "HARM_CATEGORY_CIVIC_INTEGRITY", harmThresholdName(c.CivicIntegrity) },
    };
}

std::string stripModelsPrefix(std::string_view name)
{
    constexpr std::string_view prefix = "models/";
    if (name.starts_with(prefix))
        name.remove_prefix(prefix.size());
    return std::string(name);
}

bool isOfferedModel(std::string_view name)
{
    return name.starts_with("gemini-") && name.find("-embedding") == std::string_view::npos
        && name.find("-vision") == std::string_view::npos;
}

std::string trimSpaces(std::string_view text)
{
    auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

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
            if (!part.detail.empty() && part.detail != "OUTCOME_OK")
                shown += "\n\ncode execution: " + part.detail + "\n";
            break;
        case Kind::InlineData:
            if (part.index < imageUuids.size() && !imageUuids[part.index].empty())
                shown += "\n" + imageLink(imageUuids[part.index]) + "\n";
            break;
        }
    }
    return shown;
}

bool WebSourceList::add(std::string const& title, std::string const& uri)
{
    if (!m_seen.insert(uri).second)
        return false;
    m_text += "\n " + std::to_string(m_counter) + ". [" + title + "](" + uri + ")";
    ++m_counter;
    return true;
}

} // namespace kestrel::engine
