/*
 * Builds the strings, request settings and sorted lists that stand between stored records, the
 * Gemini API's data and the page. The model functions build on each other: a listed model is
 * filtered by name and by generation method, described as an OfferedModel, and the resulting list
 * is sorted by preview flag, parsed version and id. The display functions append pieces to one
 * Markdown string in a fixed order or in the order the parts were sent. Only WebSourceList keeps
 * state between calls.
 */
#include "engine/Formatting.h"
#include "engine/ModelRules.h"

#include <algorithm>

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
        // This check keeps harmThresholdName away from its default branch, so a stored 0, -1 or 6
        // yields no entry rather than an unspecified threshold.
        if (stored >= 1 && stored <= 5)
            settings.push_back({ category, harmThresholdName(stored) });
    }
    return settings;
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

bool isChatModel(gemini::Model const& model)
{
    auto const name = stripModelsPrefix(model.name);
    if (!isOfferedModel(name))
        return false;
    auto const& methods = model.supportedGenerationMethods;
    if (std::find(methods.begin(), methods.end(), "generateContent") == methods.end())
        return false;
    // These are substring matches anywhere in the id. "embedding" has no leading hyphen, so it
    // also catches ids that the "-embedding" test in isOfferedModel lets through.
    for (std::string_view marker : { "-tts", "-transcribe", "embedding", "-aqa", "-live" }) {
        if (name.find(marker) != std::string::npos)
            return false;
    }
    return name != "aqa";
}

bool refusesSampling(std::string_view name) { return name.starts_with("gemini-4-argon"); }

OfferedModel offeredModel(gemini::Model const& model)
{
    OfferedModel out;
    out.name = stripModelsPrefix(model.name);
    out.displayName = model.displayName;
    out.preview = out.name.find("-preview") != std::string::npos || out.name.find("-exp") != std::string::npos
        || model.displayName.find("Preview") != std::string::npos;
    out.imageOutput = isImageOutputModel(out.name);
    // A setting is offered only when both sources agree: the listing must mention it and the name
    // must not be one that refuses sampling.
    bool const sampling = !refusesSampling(out.name);
    out.takesTemperature = sampling && model.listsTemperature;
    out.takesTopP = sampling && model.listsTopP;
    return out;
}

namespace {

// The version after "gemini-" as numbers ("gemini-3.8-flash" -> {3, 8});
// empty for an alias such as "gemini-flash-latest".
std::vector<int> modelVersion(std::string_view name)
{
    std::vector<int> version;
    constexpr std::string_view prefix = "gemini-";
    if (!name.starts_with(prefix))
        return version;
    name.remove_prefix(prefix.size());
    if (name.starts_with("nano-banana-"))
        name.remove_prefix(std::string_view("nano-banana-").size());
    int value = 0;
    // Tells a component of 0 from no component at all: "gemini-2.0-flash" gives {2, 0}, while a
    // dot with no digit before it ends the loop.
    bool digits = false;
    for (char c : name) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            digits = true;
        } else if (c == '.' && digits) {
            version.push_back(value);
            value = 0;
            digits = false;
        } else {
            break;
        }
    }
    if (digits)
        version.push_back(value);
    return version;
}

} // namespace

void orderOfferedModels(std::vector<OfferedModel>& models)
{
    std::stable_sort(models.begin(), models.end(), [](OfferedModel const& a, OfferedModel const& b) {
        if (a.preview != b.preview)
            return !a.preview;
        auto const va = modelVersion(a.name);
        auto const vb = modelVersion(b.name);
        // An empty vector compares less than any other, so without this case the descending
        // comparison below would put aliases last instead of first.
        if (va.empty() != vb.empty())
            return va.empty();
        // Compares number by number, so {2, 10} precedes {2, 9}, which a text comparison would
        // reverse. When one version is the start of the other the longer one wins: {3, 1} precedes
        // {3}.
        if (va != vb)
            return va > vb;
        return a.name < b.name;
    });
}

bool refusesStoreField(Error const& error)
{
    return error.kind == ErrorKind::Http && error.code == 400
        && error.message.find("\"store\"") != std::string::npos;
}

std::string trimSpaces(std::string_view text)
{
    // No match means the text is empty or all spaces. Past that check the backward search must
    // succeed: "  a b " gives first 2 and last 4, hence a length of 3.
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
            // Both branches of the conditional yield a std::string by value, and the range-for
            // keeps that temporary alive for the whole loop. The casts to unsigned char are needed
            // because isalpha and tolower are undefined for negative char values.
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
            // The index is checked first because the UUID list may be shorter than the number of
            // images.
            if (part.index < imageUuids.size() && !imageUuids[part.index].empty())
                shown += "\n" + imageLink(imageUuids[part.index]) + "\n";
            break;
        }
    }
    return shown;
}

bool WebSourceList::add(std::string const& title, std::string const& uri)
{
    // The address alone is the key, so a repeated address under another title is dropped and the
    // first title stays. The counter moves only after a line is appended, which keeps the
    // numbering gapless and lets empty() rely on it still being 1.
    if (!m_seen.insert(uri).second)
        return false;
    m_text += "\n " + std::to_string(m_counter) + ". [" + title + "](" + uri + ")";
    ++m_counter;
    return true;
}

} // namespace kestrel::engine
