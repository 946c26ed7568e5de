/*
 * Turns the models an endpoint lists into entries for the page, judging them by their ids and
 * listed methods. isChatModel filters a raw model, offeredModel converts one, and
 * orderOfferedModels sorts the collected entries. offeredModel does no filtering itself, so a
 * caller that wants chat models alone must check first. The functions share no state.
 */
#include "engine/ModelListing.h"
#include "engine/ModelRules.h"

#include <algorithm>

#include <cctype>

namespace kestrel::engine {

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
    // The prefix has to be gone by now: isOfferedModel looks for "gemini-" at the very start, so
    // "models/gemini-2.5-pro" would be turned down.
    if (!isOfferedModel(name))
        return false;
    auto const& methods = model.supportedGenerationMethods;
    if (std::find(methods.begin(), methods.end(), "generateContent") == methods.end())
        return false;
    // "embedding" has no dash here, so it also catches ids where the word follows another
    // character, which isOfferedModel's "-embedding" lets through.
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
    bool const sampling = !refusesSampling(out.name);
    // A setting is offered when the listing gives a number for it and the id does not refuse
    // sampling; a refusal overrides the listing.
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
    // Skipped so that the number behind it is read: "gemini-nano-banana-2" gives {2}. Otherwise
    // the version would be empty and sort as an alias.
    if (name.starts_with("nano-banana-"))
        name.remove_prefix(std::string_view("nano-banana-").size());
    int value = 0;
    bool digits = false;
    // For "2.5-pro" the dot stores 2, the dash ends the loop, and the pending 5 is stored after
    // it.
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
        if (va.empty() != vb.empty())
            return va.empty();
        // Vectors compare number by number, so {3, 10} comes before {3, 9}, and {3, 1} before {3};
        // comparing the ids as text would put 3.9 first.
        if (va != vb)
            return va > vb;
        return a.name < b.name;
    });
}

std::string trimSpaces(std::string_view text)
{
    auto first = text.find_first_not_of(' ');
    // Covers empty text as well; without this return, substr would throw on npos.
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

} // namespace kestrel::engine
