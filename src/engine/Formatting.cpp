#include "engine/Formatting.h"

namespace kestrel::engine {

std::string harm_threshold_name(int64_t stored)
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

std::vector<gemini::SafetySetting> safety_settings(store::Config const& c)
{
    return {
        { "HARM_CATEGORY_HARASSMENT", harm_threshold_name(c.Harassment) },
        { "HARM_CATEGORY_HATE_SPEECH", harm_threshold_name(c.HateSpeech) },
        { "HARM_CATEGORY_SEXUALLY_EXPLICIT", harm_threshold_name(c.SexuallyExplicit) },
        { "HARM_CATEGORY_DANGEROUS_CONTENT", harm_threshold_name(c.Dangerous) },
        { "HARM_CATEGORY_CIVIC_INTEGRITY", harm_threshold_name(c.CivicIntegrity) },
    };
}

std::string strip_models_prefix(std::string_view name)
{
    constexpr std::string_view prefix = "models/";
    if (name.starts_with(prefix))
        name.remove_prefix(prefix.size());
    return std::string(name);
}

bool is_offered_model(std::string_view name)
{
    return name.starts_with("gemini-") && name.find("-embedding") == std::string_view::npos
        && name.find("-vision") == std::string_view::npos;
}

std::string trim_spaces(std::string_view text)
{
    auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

std::string image_link(std::string const& uuid) { return "![pic](/datainsqlitedb/" + uuid + ")"; }

std::string display_text(std::string const& text, std::string const& executableCode,
    std::string const& imageUuid, std::string const& codeExecutionResult)
{
    std::string shown = text;
    if (!executableCode.empty())
        shown = shown + "\n\n```python\n" + executableCode + "\n\n```\n";
    if (!imageUuid.empty())
        shown = shown + "\n" + image_link(imageUuid) + "\n";
    if (!codeExecutionResult.empty())
        shown = shown + "\n" + codeExecutionResult;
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
