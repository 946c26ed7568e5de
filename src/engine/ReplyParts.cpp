/*
 * Converts the parts of a model turn to JSON and back, so that they can be sent again with their
 * signatures. keptPart writes one part, and restoreParts reads an array of such objects, calling
 * loadImage to swap an image's uuid for its data. Both test the payload kinds in the same order:
 * image, code, code result, text. withoutImageLinks does the matching job for stored reply text,
 * using the links that imageLink builds.
 */
#include "engine/ReplyParts.h"

#include "engine/Export.h"
#include "engine/ReplyText.h"

namespace kestrel::engine {

namespace {

// Gives "" for a non-object, a missing key or a value of another type, so that odd kept data leads
// to empty fields instead of an exception from get.
std::string stringAt(BridgeJson const& object, char const* key)
{
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

bool carriesSomething(gemini::Part const& part)
{
    // A signature alone is enough to count, while the thought flag alone is not.
    return part.inlineData || part.executableCode || part.codeExecutionResult || !part.text.empty()
        || !part.thoughtSignature.empty();
}

BridgeJson keptPart(gemini::Part const& part, std::string const& imageUuid)
{
    BridgeJson out = BridgeJson::object();
    // One payload is written per part, the first that matches. The last branch writes "text" even
    // when it is empty: restoreParts skips an entry without a payload key, which would lose a part
    // that has just a signature.
    if (part.inlineData)
        out["inlineData"] = { { "mimeType", part.inlineData->mimeType }, { "image", imageUuid } };
    else if (part.executableCode)
        out["executableCode"] = { { "language", part.executableCode->language }, { "code", part.executableCode->code } };
    else if (part.codeExecutionResult)
        out["codeExecutionResult"]
            = { { "outcome", part.codeExecutionResult->outcome }, { "output", part.codeExecutionResult->output } };
    else
        out["text"] = part.text;
    if (part.thought)
        out["thought"] = true;
    if (!part.thoughtSignature.empty())
        out["thoughtSignature"] = part.thoughtSignature;
    return out;
}

std::vector<gemini::Part> restoreParts(
    std::string const& kept, std::function<std::optional<gemini::Blob>(std::string const&)> const& loadImage)
{
    std::vector<gemini::Part> out;
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an array,
    // so the result is empty.
    auto list = BridgeJson::parse(kept, nullptr, false);
    if (!list.is_array())
        return out;
    for (auto const& entry : list) {
        if (!entry.is_object())
            continue;
        gemini::Part part;
        part.thoughtSignature = stringAt(entry, "thoughtSignature");
        auto thought = entry.find("thought");
        part.thought = thought != entry.end() && thought->is_boolean() && thought->get<bool>();
        if (auto blob = entry.find("inlineData"); blob != entry.end()) {
            auto image = loadImage(stringAt(*blob, "image"));
            // Drops the whole entry, its signature included. When the image is found, its MIME
            // type comes from the loaded blob, not from the kept "mimeType".
            if (!image)
                continue;
            part.inlineData = std::move(*image);
        } else if (auto code = entry.find("executableCode"); code != entry.end()) {
            part.executableCode = gemini::ExecutableCode { stringAt(*code, "language"), stringAt(*code, "code") };
        } else if (auto result = entry.find("codeExecutionResult"); result != entry.end()) {
            part.codeExecutionResult
                = gemini::CodeExecutionResult { stringAt(*result, "outcome"), stringAt(*result, "output") };
        } else if (auto text = entry.find("text"); text != entry.end() && text->is_string()) {
            part.text = text->get<std::string>();
        } else {
            continue;
        }
        if (carriesSomething(part))
            out.push_back(std::move(part));
    }
    return out;
}

std::string withoutImageLinks(std::string const& message)
{
    std::string out = message;
    for (auto const& image : linkedImages(message)) {
        auto const link = imageLink(image);
        // After an erase the following text has moved to `at`, so the search resumes there without
        // stepping forward.
        for (auto at = out.find(link); at != std::string::npos; at = out.find(link, at))
            out.erase(at, link.size());
    }
    if (out.find_first_not_of(" \t\r\n") == std::string::npos)
        return {};
    return out;
}

} // namespace kestrel::engine
