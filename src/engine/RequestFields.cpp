#include "engine/RequestFields.h"

#include <utility>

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
    // A category at 0 is left at the model's default: no entry. Civic
    // integrity is no longer one of the adjustable categories and is never
    // sent; its stored value stays as it is.
    std::pair<char const*, int64_t> const categories[] = {
        { "HARM_CATEGORY_HARASSMENT", c.Harassment },
        { "HARM_CATEGORY_HATE_SPEECH", c.HateSpeech },
        { "HARM_CATEGORY_SEXUALLY_EXPLICIT", c.SexuallyExplicit },
        { "HARM_CATEGORY_DANGEROUS_CONTENT", c.Dangerous },
    };
    std::vector<gemini::SafetySetting> settings;
    for (auto const& [category, stored] : categories) {
        if (stored >= 1 && stored <= 5)
            settings.push_back({ category, harmThresholdName(stored) });
    }
    return settings;
}

bool refusesStoreField(Error const& error)
{
    return error.kind == ErrorKind::Http && error.code == 400
        && error.message.find("\"store\"") != std::string::npos;
}

} // namespace kestrel::engine
