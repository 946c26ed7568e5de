// GeminiClient: the settings, the request settings and the API client.

#include "engine/GeminiClientPrivate.h"

#include "engine/EngineTexts.h"
#include "engine/RequestFields.h"
#include "gemini/Endpoint.h"

namespace kestrel::engine {

void GeminiClient::SetApiKey(std::string const& key)
{
    Lock lock(d->m_mutex);
    d->m_apikey = key;
}

Result<void> GeminiClient::createClientLocked()
{
    gemini::ClientOptions options;
    options.apiKey = d->m_apikey;
    options.baseUrl = !d->m_config.EndPoint.empty() ? d->m_config.EndPoint : d->m_options.defaultEndpoint;
    options.timeout = d->m_options.requestTimeout;
    options.headerTimeout = d->m_options.headerTimeout;
    options.stallTimeout = d->m_options.stallTimeout;
    auto client = makeApiClient(std::move(options));
    if (!client) {
        d->m_client.reset();
        return fail(client.error());
    }
    d->m_client = std::move(*client);
    return {};
}

Result<void> GeminiClient::CreateClient()
{
    Lock lock(d->m_mutex);
    return createClientLocked();
}

Result<store::Config> GeminiClient::GetSavedConfig() { return d->m_store->GetConfig(); }

Result<void> GeminiClient::SaveOrUpdateConfig(store::Config const& config)
{
    TRY_VOID(d->m_store->SaveOrUpdateConfig(config));
    // A default model changed on its own (the page's switch away from a model
    // that is no longer served) holds for the next new session at once; the
    // other settings take effect with ReInit, as before.
    Lock lock(d->m_mutex);
    if (!d->m_config.Uuid.empty() && d->m_config.Uuid == config.Uuid)
        d->m_config.DefaultModel = config.DefaultModel;
    return {};
}

bool GeminiClient::HasSavedConfig()
{
    auto has = d->m_store->HasSavedConfig();
    return has && *has;
}

Result<void> GeminiClient::initLocked(store::Config const& config, Events& events)
{
    if (!d->m_responseModalities)
        d->m_responseModalities = std::map<std::string, bool> { { "TEXT", true }, { "IMAGE", false } };
    setSessionInstructionLocked(config.SystemInstruction.empty() ? kDefaultInstruction : config.SystemInstruction, false);
    d->m_config = config;
    // A config without request settings keeps sending what it always sent.
    auto requestSettings = d->m_store->GetRequestSettings(config.Uuid);
    d->m_requestSettings = requestSettings ? *requestSettings : store::RequestSettings {};
    d->m_requestSettings.Uuid = config.Uuid;
    if (!config.Apikey.empty())
        d->m_apikey = config.Apikey;
    else if (d->m_apikey.empty())
        return fail(ErrorKind::State, kApiKeyIsEmpty);
    TRY_VOID(createClientLocked());
    d->m_contentConfig = gemini::GenerationConfig {};
    TRY_VOID(selectModelLocked(config.DefaultModel));
    return createNewSessionFromSettingsLocked(events);
}

Result<void> GeminiClient::Init()
{
    // The key comes from the keyring over D-Bus, which may take its time:
    // read before taking the lock, so a streaming reply is never held up.
    auto config = d->m_store->GetConfig();
    if (!config)
        return fail(config.error());
    return lockedThenEmit([&](Events& events) { return initLocked(*config, events); });
}

Result<void> GeminiClient::ReInit()
{
    auto config = d->m_store->GetConfig(); // outside the lock, as in Init
    if (!config)
        return fail(config.error());
    return lockedThenEmit([&](Events& events) -> Result<void> {
        auto const& stored = *config;
        auto rememberedModel = d->m_modelName;
        auto rememberedContents = d->m_contents;
        auto rememberedGeneration = d->m_historyGeneration;
        TRY_VOID(initLocked(stored, events));
        auto keep = rememberedModel.empty() ? stored.DefaultModel : rememberedModel;
        if (keep != d->m_modelName)
            (void)selectModelLocked(keep); // no announcement, errors ignored
        // The conversation on screen goes on: the same history, so an
        // exchange streaming now still adds its turns to it.
        d->m_contents = std::move(rememberedContents);
        d->m_historyGeneration = rememberedGeneration;
        return {};
    });
}

void GeminiClient::applyRequestSettingsLocked(gemini::GenerationConfig& cfg, std::string const& model) const
{
    // A model that takes no temperature or topP (its listing names none, or
    // Google's page for it says so) gets none; otherwise the stored value,
    // unless the user left it at the model's default.
    bool takesTemperature = !refusesSampling(model);
    bool takesTopP = takesTemperature;
    if (auto it = d->m_listedModels.find(model); it != d->m_listedModels.end()) {
        takesTemperature = it->second.takesTemperature;
        takesTopP = it->second.takesTopP;
    }
    cfg.temperature.reset();
    cfg.topP.reset();
    if (takesTemperature && !d->m_requestSettings.TemperatureDefault)
        cfg.temperature = d->m_config.Temperature;
    if (takesTopP && !d->m_requestSettings.TopPDefault)
        cfg.topP = d->m_config.TopP;
    bool const refusedHere = d->m_requestSettings.StoreRefused && d->m_requestSettings.StoreRefusedEndpoint == d->m_config.EndPoint;
    if (d->m_requestSettings.LetGoogleStore || refusedHere)
        cfg.store.reset();
    else
        cfg.store = false;
}

void GeminiClient::storeRefusedLocked(std::string const& endpoint)
{
    if (endpoint != d->m_config.EndPoint)
        return; // the settings changed meanwhile
    d->m_requestSettings.Uuid = d->m_config.Uuid;
    d->m_requestSettings.StoreRefused = true;
    d->m_requestSettings.StoreRefusedEndpoint = endpoint;
    (void)d->m_store->SaveRequestSettings(d->m_requestSettings); // kept in memory when the write fails
    if (d->m_contentConfig)
        d->m_contentConfig->store.reset();
}

Result<store::RequestSettings> GeminiClient::GetRequestSettings(std::string const& configUuid)
{
    auto stored = d->m_store->GetRequestSettings(configUuid);
    if (stored)
        return *stored;
    if (stored.error().kind != ErrorKind::NotFound)
        return fail(stored.error());
    store::RequestSettings none;
    none.Uuid = configUuid;
    return none;
}

Result<void> GeminiClient::SaveRequestSettings(store::RequestSettings const& settings)
{
    return d->m_store->SaveRequestSettings(settings);
}

Result<std::shared_ptr<gemini::Client>> GeminiClient::makeApiClient(gemini::ClientOptions options) const
{
    // The key and the conversation go over TLS, or to this machine only.
    options.baseUrl = TRY(gemini::secureBaseUrl(options.baseUrl));
    if (!options.proxyResolver)
        options.proxyResolver = d->m_options.proxyResolver;
    if (d->m_options.makeClient)
        return d->m_options.makeClient(std::move(options));
    return gemini::Client::create(std::move(options));
}

} // namespace kestrel::engine
