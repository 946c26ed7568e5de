#include "gemini/RequestBody.h"

#include "core/Base64.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace kestrel::gemini {

namespace {

using nlohmann::json;

// A float as the double with the same shortest decimal form, so 0.7f goes out
// as 0.7 and not as 0.699999988079071.
double widen(float value)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
    if (ec != std::errc {})
        return value;
    *end = '\0';
    return std::strtod(buffer, nullptr);
}

// withData false leaves every inline "data" empty, for requestBodyText to
// fill in.
json partJson(Part const& part, bool withData)
{
    json out;
    if (part.inlineData)
        out = { { "inlineData",
            { { "mimeType", part.inlineData->mimeType },
                { "data", withData ? base64::encode(part.inlineData->bytes) : std::string() } } } };
    else if (part.executableCode)
        out = { { "executableCode", { { "language", part.executableCode->language }, { "code", part.executableCode->code } } } };
    else if (part.codeExecutionResult)
        out = { { "codeExecutionResult",
            { { "outcome", part.codeExecutionResult->outcome }, { "output", part.codeExecutionResult->output } } } };
    else
        out = { { "text", part.text } };
    if (part.thought && !part.inlineData && !part.executableCode && !part.codeExecutionResult)
        out["thought"] = true;
    // The signature goes back exactly as it came, on the part it came with.
    if (!part.thoughtSignature.empty())
        out["thoughtSignature"] = part.thoughtSignature;
    return out;
}

json contentJson(Content const& content, bool withData)
{
    json parts = json::array();
    for (auto const& part : content.parts)
        parts.push_back(partJson(part, withData));
    json out = json::object();
    if (!content.role.empty())
        out["role"] = content.role;
    out["parts"] = std::move(parts);
    return out;
}

char const* toolKey(Tool tool)
{
    switch (tool) {
    case Tool::GoogleSearch: return "googleSearch";
    case Tool::CodeExecution: return "codeExecution";
    case Tool::UrlContext: return "urlContext";
    }
    return "googleSearch";
}

json buildBody(std::vector<Content> const& contents, GenerationConfig const& config, bool withData)
{
    json body = json::object();
    json list = json::array();
    for (auto const& content : contents)
        list.push_back(contentJson(content, withData));
    body["contents"] = std::move(list);

    // An empty instruction is no instruction: the API would take an empty
    // part for one.
    if (config.systemInstruction && !config.systemInstruction->empty())
        body["systemInstruction"] = { { "parts", json::array({ { { "text", *config.systemInstruction } } }) } };

    json generation = json::object();
    // The API's ranges: temperature 0 to 2, topP 0 to 1.
    if (config.temperature)
        generation["temperature"] = widen(std::clamp(*config.temperature, 0.0f, 2.0f));
    if (config.topP)
        generation["topP"] = widen(std::clamp(*config.topP, 0.0f, 1.0f));
    if (config.maxOutputTokens)
        generation["maxOutputTokens"] = *config.maxOutputTokens;
    if (!config.responseModalities.empty())
        generation["responseModalities"] = config.responseModalities;
    json thinking = json::object();
    if (config.includeThoughts)
        thinking["includeThoughts"] = true;
    // The API refuses a level and a budget together.
    if (config.thinkingLevel)
        thinking["thinkingLevel"] = *config.thinkingLevel;
    else if (config.thinkingBudget)
        thinking["thinkingBudget"] = *config.thinkingBudget;
    if (!thinking.empty())
        generation["thinkingConfig"] = std::move(thinking);
    if (!generation.empty())
        body["generationConfig"] = std::move(generation);

    if (!config.safetySettings.empty()) {
        json settings = json::array();
        for (auto const& setting : config.safetySettings)
            settings.push_back({ { "category", setting.category }, { "threshold", setting.threshold } });
        body["safetySettings"] = std::move(settings);
    }

    if (!config.tools.empty()) {
        json tools = json::array();
        // The API refuses URL context together with code execution: that
        // pair goes out with code execution only.
        bool codeExecution = std::find(config.tools.begin(), config.tools.end(), Tool::CodeExecution) != config.tools.end();
        std::vector<Tool> listed;
        for (auto tool : config.tools) {
            if (tool == Tool::UrlContext && codeExecution)
                continue;
            if (std::find(listed.begin(), listed.end(), tool) != listed.end())
                continue; // a tool switched on twice is still one tool
            listed.push_back(tool);
            tools.push_back({ { toolKey(tool), json::object() } });
        }
        body["tools"] = std::move(tools);
    }
    if (config.store)
        body["store"] = *config.store;
    return body;
}

std::string dump(json const& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Where an inline part's empty data stands in the compact text. Keys are
// written sorted, so "data" comes first. The text cannot occur inside a
// string value: there every '"' is written as \".
constexpr std::string_view kEmptyData = R"("inlineData":{"data":")";

} // namespace

json buildRequestBody(std::vector<Content> const& contents, GenerationConfig const& config)
{
    return buildBody(contents, config, true);
}

std::string requestBodyText(std::vector<Content> const& contents, GenerationConfig const& config)
{
    std::vector<std::string_view> blobs;
    size_t encodedSize = 0;
    for (auto const& content : contents) {
        for (auto const& part : content.parts) {
            if (part.inlineData) {
                blobs.push_back(part.inlineData->bytes);
                encodedSize += (part.inlineData->bytes.size() + 2) / 3 * 4;
            }
        }
    }
    if (blobs.empty())
        return dump(buildBody(contents, config, true));

    std::string const frame = dump(buildBody(contents, config, false));
    std::string out;
    out.reserve(frame.size() + encodedSize);
    size_t from = 0;
    for (auto blob : blobs) {
        auto at = frame.find(kEmptyData, from);
        if (at == std::string::npos) // cannot happen: one stand-in per inline part
            return dump(buildBody(contents, config, true));
        at += kEmptyData.size();
        out.append(frame, from, at - from);
        // Whole groups of three bytes encode exactly as the whole value does.
        constexpr size_t kPiece = 3 * 16 * 1024;
        for (size_t i = 0; i < blob.size(); i += kPiece)
            out += base64::encode(blob.substr(i, kPiece));
        from = at;
    }
    out.append(frame, from, std::string::npos);
    return out;
}

} // namespace kestrel::gemini
