#include "gemini/GeminiApi.h"

#include "core/Base64.h"

#include <nlohmann/json.hpp>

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

json part_json(Part const& part)
{
    if (part.inlineData)
        return { { "inlineData", { { "mimeType", part.inlineData->mimeType }, { "data", base64::encode(part.inlineData->bytes) } } } };
    return { { "text", part.text } };
}

json content_json(Content const& content)
{
    json parts = json::array();
    for (auto const& part : content.parts)
        parts.push_back(part_json(part));
    json out = json::object();
    if (!content.role.empty())
        out["role"] = content.role;
    out["parts"] = std::move(parts);
    return out;
}

char const* tool_key(Tool tool)
{
    switch (tool) {
    case Tool::GoogleSearch: return "googleSearch";
    case Tool::CodeExecution: return "codeExecution";
    }
    return "googleSearch";
}

} // namespace

json build_request_body(std::vector<Content> const& contents, GenerationConfig const& config)
{
    json body = json::object();
    json list = json::array();
    for (auto const& content : contents)
        list.push_back(content_json(content));
    body["contents"] = std::move(list);

    if (config.systemInstruction)
        body["systemInstruction"] = { { "parts", json::array({ { { "text", *config.systemInstruction } } }) } };

    json generation = json::object();
    if (config.temperature)
        generation["temperature"] = widen(*config.temperature);
    if (config.topP)
        generation["topP"] = widen(*config.topP);
    if (config.maxOutputTokens)
        generation["maxOutputTokens"] = *config.maxOutputTokens;
    if (!config.responseModalities.empty())
        generation["responseModalities"] = config.responseModalities;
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
        for (auto tool : config.tools)
            tools.push_back({ { tool_key(tool), json::object() } });
        body["tools"] = std::move(tools);
    }
    return body;
}

} // namespace kestrel::gemini
