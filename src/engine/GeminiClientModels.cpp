// GeminiClient: model selection, tools and thinking, and the model list.

#include "engine/GeminiClientPrivate.h"

#include "engine/Diagnostics.h"
#include "engine/EngineTexts.h"
#include "engine/ModelRules.h"
#include "engine/RequestFields.h"
#include "gemini/Endpoint.h"

#include <algorithm>

namespace kestrel::engine {

// Keeps the generation config in step with the chosen model, tools and thinking settings, and
// lists the models that the API offers. The setters take m_mutex and then change the config,
// directly or through selectModelLocked and enableToolLocked, which rely on the caller holding it.
// captureExchangeLocked copies the config, so a change made here reaches the next exchange and not
// one already captured. Selecting a model needs a client and creates a missing config, while the
// tool switches have no effect until a config exists. Listing runs on a separate client and
// refreshes m_listedModels.
Result<void> GeminiClient::selectModelLocked(std::string const& name)
{
    if (!d->m_client)
        return fail(ErrorKind::State, kClientIsNil);
    // "gemini-2.5-pro " would go out as models/gemini-2.5-pro%20.
    auto const trimmed = trimSpaces(name);
    diag::err("model: " + trimmed);
    d->m_modelName = trimmed;
    // A client made by CreateClient alone has no generation settings or
    // modality map yet; start from empty ones instead of failing.
    if (!d->m_contentConfig)
        d->m_contentConfig = gemini::GenerationConfig {};
    if (!d->m_responseModalities)
        d->m_responseModalities = std::map<std::string, bool> { { "TEXT", true }, { "IMAGE", false } };
    auto& cfg = *d->m_contentConfig;
    // Today's image models take a system instruction like any other.
    cfg.systemInstruction = d->m_instruction;
    (*d->m_responseModalities)["IMAGE"] = isImageOutputModel(name);
    applyThinkingLevel(cfg, name, d->m_thinkingLevel);
    // Rebuilt from the map on each selection, so choosing models repeatedly adds no duplicates.
    // With the default map an image model gives IMAGE, TEXT (std::map iterates in key order) and
    // any other gives TEXT alone.
    cfg.responseModalities.clear();
    for (auto const& [modality, on] : *d->m_responseModalities)
        if (on)
            cfg.responseModalities.push_back(modality);
    applyRequestSettingsLocked(cfg, d->m_modelName);
    cfg.safetySettings = safetySettings(d->m_config);
    // A limit of zero or less sets nothing here, and the config keeps the value it had.
    if (d->m_config.MaxOutputToken > 0)
        cfg.maxOutputTokens = d->m_config.MaxOutputToken;
    return {};
}

Result<void> GeminiClient::SelectModel(std::string const& name)
{
    Lock lock(d->m_mutex);
    return selectModelLocked(name);
}

// The body of selectModelLocked assigns neither the history nor the session id, so a plain
// SelectModel already keeps the session.
Result<void> GeminiClient::ChangeModelKeepSession(std::string const& name) { return SelectModel(name); }

void GeminiClient::enableToolLocked(gemini::Tool tool, bool on)
{
    if (!d->m_contentConfig)
        return;
    // A switch: on twice is still one tool, and off turns it off.
    auto& tools = d->m_contentConfig->tools;
    bool const present = std::find(tools.begin(), tools.end(), tool) != tools.end();
    if (on && !present)
        tools.push_back(tool);
    else if (!on)
        tools.erase(std::remove(tools.begin(), tools.end(), tool), tools.end());
}

void GeminiClient::EnableGoogleSearch(bool on)
{
    Lock lock(d->m_mutex);
    enableToolLocked(gemini::Tool::GoogleSearch, on);
}

void GeminiClient::EnableCodeExec(bool on)
{
    Lock lock(d->m_mutex);
    enableToolLocked(gemini::Tool::CodeExecution, on);
}

void GeminiClient::EnableThinking(bool on)
{
    Lock lock(d->m_mutex);
    if (d->m_contentConfig)
        d->m_contentConfig->includeThoughts = on;
}

void GeminiClient::SetThinkingLevel(std::string const& level)
{
    Lock lock(d->m_mutex);
    // Remembered even without a config, because selectModelLocked applies m_thinkingLevel to the
    // one it creates.
    d->m_thinkingLevel = level;
    if (d->m_contentConfig)
        applyThinkingLevel(*d->m_contentConfig, d->m_modelName, level);
}

void GeminiClient::EnableUrlContext(bool on)
{
    Lock lock(d->m_mutex);
    if (!d->m_contentConfig)
        return;
    enableToolLocked(gemini::Tool::UrlContext, on);
}

// Queues the event instead of emitting it, so that a caller holding m_mutex can emit after letting
// go. Trimming comes before the prefix test, and "models/gemini-2.5-pro " reaches the page as
// "gemini-2.5-pro".
void GeminiClient::notifyChangeModelLocked(std::string const& given, Events& events)
{
    auto name = trimSpaces(given);
    bool hasPrefix = name.starts_with("models/");
    diag::err("notify change model " + name + " has prefix: " + (hasPrefix ? "true" : "false"));
    if (hasPrefix) {
        name = stripModelsPrefix(name);
        diag::err("new model name: " + name);
    }
    events.emplace_back(kEventChatChangeModel, oneArgument(name));
}

void GeminiClient::NotifyChangeModel(std::string const& name)
{
    Events events;
    notifyChangeModelLocked(name, events); // touches no field
    emitAll(events);
}

std::string GeminiClient::endpointForListing() const
{
    // The listing does not use m_config.EndPoint, which captureExchangeLocked takes for exchanges.
    return d->m_options.defaultEndpoint.empty() ? gemini::defaultEndpoint() : d->m_options.defaultEndpoint;
}

Result<std::vector<OfferedModel>> GeminiClient::listOfferedModels(std::string const& apikey)
{
    gemini::ClientOptions options;
    options.apiKey = apikey;
    options.baseUrl = endpointForListing();
    options.timeout = d->m_options.requestTimeout;
    options.headerTimeout = d->m_options.headerTimeout;
    options.stallTimeout = d->m_options.stallTimeout;
    // A client of its own, so a key can be tried without replacing m_client or disturbing a
    // running exchange.
    auto client = makeApiClient(std::move(options));
    if (!client) {
        diag::err("create new client err: " + client.error().message);
        return fail(client.error());
    }
    std::vector<OfferedModel> models;
    (*client)->listModels([&](Result<gemini::Model> model) {
        if (!model)
            return true; // skipped; the client ends the walk after an error
        // The model's fields in a generic printed form, then its name.
        diag::out("model:" + model->json + "\n,name:" + model->name + "\n");
        if (isChatModel(*model))
            models.push_back(offeredModel(*model));
        return true;
    });
    // The order matters for the returned list only; m_listedModels is looked up by name.
    orderOfferedModels(models);
    // An empty result keeps the models known from an earlier listing. The lock is taken only now,
    // so m_mutex is not held during the network calls.
    if (!models.empty()) {
        Lock lock(d->m_mutex);
        d->m_listedModels.clear();
        for (auto const& model : models)
            d->m_listedModels[model.name] = model;
        // The selected model may take fewer settings than assumed.
        if (d->m_contentConfig && !d->m_modelName.empty())
            applyRequestSettingsLocked(*d->m_contentConfig, d->m_modelName);
    }
    return models;
}

// Shares listOfferedModels with ListModelDetails, so asking for names alone also refreshes
// m_listedModels and the selected model's settings.
Result<std::vector<std::string>> GeminiClient::ListModels(std::string const& apikey)
{
    std::vector<std::string> names;
    for (auto& model : TRY(listOfferedModels(apikey)))
        names.push_back(std::move(model.name));
    return names;
}

Result<BridgeJson> GeminiClient::ListModelDetails(std::string const& apikey)
{
    // Starts as an array, so that no models gives the page [] and not null.
    BridgeJson list = BridgeJson::array();
    for (auto const& model : TRY(listOfferedModels(apikey))) {
        BridgeJson entry = BridgeJson::object();
        entry["name"] = model.name;
        entry["displayName"] = model.displayName;
        entry["preview"] = model.preview;
        entry["imageOutput"] = model.imageOutput;
        // This and topP tell whether the model takes the setting; they are not values to send.
        entry["temperature"] = model.takesTemperature;
        entry["topP"] = model.takesTopP;
        list.push_back(std::move(entry));
    }
    return list;
}

} // namespace kestrel::engine
