#include "engine/GeminiClient.h"

#include "core/Utf8Path.h"
#include "core/Uuid.h"
#include "engine/Diagnostics.h"
#include "engine/Backup.h"
#include "engine/Export.h"
#include "engine/Formatting.h"
#include "engine/LocalFiles.h"
#include "engine/ModelRules.h"
#include "engine/ReplyParts.h"
#include "gemini/Endpoint.h"
#include "store/FileType.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kestrel::engine {

std::shared_ptr<GeminiClient> GeminiClient::create(std::shared_ptr<store::Store> store, Options options)
{
    return std::shared_ptr<GeminiClient>(new GeminiClient(std::move(store), std::move(options)));
}

GeminiClient::GeminiClient(std::shared_ptr<store::Store> store, Options options)
    : m_store(std::move(store))
    , m_options(std::move(options))
{
}

GeminiClient::~GeminiClient()
{
    std::lock_guard lock(m_retryTimer->mutex);
    m_retryTimer->stop = true;
    m_retryTimer->wake.notify_all();
}

void GeminiClient::StartUp(std::shared_ptr<EventSink> events, std::shared_ptr<ShellServices> shell)
{
    {
        Lock lock(m_mutex);
        m_events = std::move(events);
        m_shell = std::move(shell);
    }
    // Messages the search index lacks (a deleted search.db, rows an older
    // version or another process wrote) are indexed in the background.
    m_store->startSearchIndexing();
}

void GeminiClient::emit(std::string const& name, BridgeJson args)
{
    std::shared_ptr<EventSink> sink;
    {
        Lock lock(m_mutex);
        sink = m_events;
    }
    // Before StartUp there is no page to tell; the event is dropped.
    if (sink)
        sink->emit(name, std::move(args));
}

void GeminiClient::emitAll(Events& events)
{
    for (auto& [name, args] : events)
        emit(name, std::move(args));
    events.clear();
}

// ---- Settings and the API client -------------------------------------------

void GeminiClient::SetApiKey(std::string const& key)
{
    Lock lock(m_mutex);
    m_apikey = key;
}

Result<void> GeminiClient::createClientLocked()
{
    gemini::ClientOptions options;
    options.apiKey = m_apikey;
    options.baseUrl = !m_config.EndPoint.empty() ? m_config.EndPoint : m_options.defaultEndpoint;
    options.timeout = m_options.requestTimeout;
    options.headerTimeout = m_options.headerTimeout;
    options.stallTimeout = m_options.stallTimeout;
    auto client = makeApiClient(std::move(options));
    if (!client) {
        m_client.reset();
        return fail(client.error());
    }
    m_client = std::move(*client);
    return {};
}

Result<void> GeminiClient::CreateClient()
{
    Lock lock(m_mutex);
    return createClientLocked();
}

Result<store::Config> GeminiClient::GetSavedConfig() { return m_store->GetConfig(); }

Result<void> GeminiClient::SaveOrUpdateConfig(store::Config const& config)
{
    TRY_VOID(m_store->SaveOrUpdateConfig(config));
    // A default model changed on its own (the page's switch away from a model
    // that is no longer served) holds for the next new session at once; the
    // other settings take effect with ReInit, as before.
    Lock lock(m_mutex);
    if (!m_config.Uuid.empty() && m_config.Uuid == config.Uuid)
        m_config.DefaultModel = config.DefaultModel;
    return {};
}

bool GeminiClient::HasSavedConfig()
{
    auto has = m_store->HasSavedConfig();
    return has && *has;
}

Result<void> GeminiClient::initLocked(store::Config const& config, Events& events)
{
    if (!m_responseModalities)
        m_responseModalities = std::map<std::string, bool> { { "TEXT", true }, { "IMAGE", false } };
    setSessionInstructionLocked(config.SystemInstruction.empty() ? kDefaultInstruction : config.SystemInstruction, false);
    m_config = config;
    // A config without request settings keeps sending what it always sent.
    auto requestSettings = m_store->GetRequestSettings(config.Uuid);
    m_requestSettings = requestSettings ? *requestSettings : store::RequestSettings {};
    m_requestSettings.Uuid = config.Uuid;
    if (!config.Apikey.empty())
        m_apikey = config.Apikey;
    else if (m_apikey.empty())
        return fail(ErrorKind::State, kApiKeyIsEmpty);
    TRY_VOID(createClientLocked());
    m_contentConfig = gemini::GenerationConfig {};
    TRY_VOID(selectModelLocked(config.DefaultModel));
    return createNewSessionFromSettingsLocked(events);
}

Result<void> GeminiClient::Init()
{
    // The key comes from the keyring over D-Bus, which may take its time:
    // read before taking the lock, so a streaming reply is never held up.
    auto config = m_store->GetConfig();
    if (!config)
        return fail(config.error());
    return lockedThenEmit([&](Events& events) { return initLocked(*config, events); });
}

Result<void> GeminiClient::ReInit()
{
    auto config = m_store->GetConfig(); // outside the lock, as in Init
    if (!config)
        return fail(config.error());
    return lockedThenEmit([&](Events& events) -> Result<void> {
        auto const& stored = *config;
        auto rememberedModel = m_modelName;
        auto rememberedContents = m_contents;
        auto rememberedGeneration = m_historyGeneration;
        TRY_VOID(initLocked(stored, events));
        auto keep = rememberedModel.empty() ? stored.DefaultModel : rememberedModel;
        if (keep != m_modelName)
            (void)selectModelLocked(keep); // no announcement, errors ignored
        // The conversation on screen goes on: the same history, so an
        // exchange streaming now still adds its turns to it.
        m_contents = std::move(rememberedContents);
        m_historyGeneration = rememberedGeneration;
        return {};
    });
}

// ---- Model selection ---------------------------------------------------------

Result<void> GeminiClient::selectModelLocked(std::string const& name)
{
    if (!m_client)
        return fail(ErrorKind::State, kClientIsNil);
    // "gemini-2.5-pro " would go out as models/gemini-2.5-pro%20.
    auto const trimmed = trimSpaces(name);
    diag::err("model: " + trimmed);
    m_modelName = trimmed;
    // A client made by CreateClient alone has no generation settings or
    // modality map yet; start from empty ones instead of failing.
    if (!m_contentConfig)
        m_contentConfig = gemini::GenerationConfig {};
    if (!m_responseModalities)
        m_responseModalities = std::map<std::string, bool> { { "TEXT", true }, { "IMAGE", false } };
    auto& cfg = *m_contentConfig;
    // Today's image models take a system instruction like any other.
    cfg.systemInstruction = m_instruction;
    (*m_responseModalities)["IMAGE"] = isImageOutputModel(name);
    applyThinkingLevel(cfg, name, m_thinkingLevel);
    cfg.responseModalities.clear();
    for (auto const& [modality, on] : *m_responseModalities)
        if (on)
            cfg.responseModalities.push_back(modality);
    applyRequestSettingsLocked(cfg, m_modelName);
    cfg.safetySettings = safetySettings(m_config);
    if (m_config.MaxOutputToken > 0)
        cfg.maxOutputTokens = m_config.MaxOutputToken;
    return {};
}

void GeminiClient::applyRequestSettingsLocked(gemini::GenerationConfig& cfg, std::string const& model) const
{
    // A model that takes no temperature or topP (its listing names none, or
    // Google's page for it says so) gets none; otherwise the stored value,
    // unless the user left it at the model's default.
    bool takesTemperature = !refusesSampling(model);
    bool takesTopP = takesTemperature;
    if (auto it = m_listedModels.find(model); it != m_listedModels.end()) {
        takesTemperature = it->second.takesTemperature;
        takesTopP = it->second.takesTopP;
    }
    cfg.temperature.reset();
    cfg.topP.reset();
    if (takesTemperature && !m_requestSettings.TemperatureDefault)
        cfg.temperature = m_config.Temperature;
    if (takesTopP && !m_requestSettings.TopPDefault)
        cfg.topP = m_config.TopP;
    bool const refusedHere = m_requestSettings.StoreRefused && m_requestSettings.StoreRefusedEndpoint == m_config.EndPoint;
    if (m_requestSettings.LetGoogleStore || refusedHere)
        cfg.store.reset();
    else
        cfg.store = false;
}

void GeminiClient::storeRefusedLocked(std::string const& endpoint)
{
    if (endpoint != m_config.EndPoint)
        return; // the settings changed meanwhile
    m_requestSettings.Uuid = m_config.Uuid;
    m_requestSettings.StoreRefused = true;
    m_requestSettings.StoreRefusedEndpoint = endpoint;
    (void)m_store->SaveRequestSettings(m_requestSettings); // kept in memory when the write fails
    if (m_contentConfig)
        m_contentConfig->store.reset();
}

Result<store::RequestSettings> GeminiClient::GetRequestSettings(std::string const& configUuid)
{
    auto stored = m_store->GetRequestSettings(configUuid);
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
    return m_store->SaveRequestSettings(settings);
}

Result<void> GeminiClient::SelectModel(std::string const& name)
{
    Lock lock(m_mutex);
    return selectModelLocked(name);
}

Result<void> GeminiClient::ChangeModelKeepSession(std::string const& name) { return SelectModel(name); }

void GeminiClient::enableToolLocked(gemini::Tool tool, bool on)
{
    if (!m_contentConfig)
        return;
    // A switch: on twice is still one tool, and off turns it off.
    auto& tools = m_contentConfig->tools;
    bool const present = std::find(tools.begin(), tools.end(), tool) != tools.end();
    if (on && !present)
        tools.push_back(tool);
    else if (!on)
        tools.erase(std::remove(tools.begin(), tools.end(), tool), tools.end());
}

void GeminiClient::EnableGoogleSearch(bool on)
{
    Lock lock(m_mutex);
    enableToolLocked(gemini::Tool::GoogleSearch, on);
}

void GeminiClient::EnableCodeExec(bool on)
{
    Lock lock(m_mutex);
    enableToolLocked(gemini::Tool::CodeExecution, on);
}

void GeminiClient::EnableThinking(bool on)
{
    Lock lock(m_mutex);
    if (m_contentConfig)
        m_contentConfig->includeThoughts = on;
}

void GeminiClient::SetThinkingLevel(std::string const& level)
{
    Lock lock(m_mutex);
    m_thinkingLevel = level;
    if (m_contentConfig)
        applyThinkingLevel(*m_contentConfig, m_modelName, level);
}

void GeminiClient::EnableUrlContext(bool on)
{
    Lock lock(m_mutex);
    if (!m_contentConfig)
        return;
    enableToolLocked(gemini::Tool::UrlContext, on);
}

void GeminiClient::notifyChangeModelLocked(std::string const& given, Events& events)
{
    auto name = trimSpaces(given);
    bool hasPrefix = name.starts_with("models/");
    diag::err("notify change model " + name + " has prefix: " + (hasPrefix ? "true" : "false"));
    if (hasPrefix) {
        name = stripModelsPrefix(name);
        diag::err("new model name: " + name);
    }
    events.emplace_back("chat-change-model", oneArgument(name));
}

void GeminiClient::NotifyChangeModel(std::string const& name)
{
    Events events;
    notifyChangeModelLocked(name, events); // touches no field
    emitAll(events);
}

Result<std::shared_ptr<gemini::Client>> GeminiClient::makeApiClient(gemini::ClientOptions options) const
{
    // The key and the conversation go over TLS, or to this machine only.
    options.baseUrl = TRY(gemini::secureBaseUrl(options.baseUrl));
    if (!options.proxyResolver)
        options.proxyResolver = m_options.proxyResolver;
    if (m_options.makeClient)
        return m_options.makeClient(std::move(options));
    return gemini::Client::create(std::move(options));
}

std::string GeminiClient::endpointForListing() const
{
    return m_options.defaultEndpoint.empty() ? gemini::defaultEndpoint() : m_options.defaultEndpoint;
}

Result<std::vector<OfferedModel>> GeminiClient::listOfferedModels(std::string const& apikey)
{
    gemini::ClientOptions options;
    options.apiKey = apikey;
    options.baseUrl = endpointForListing();
    options.timeout = m_options.requestTimeout;
    options.headerTimeout = m_options.headerTimeout;
    options.stallTimeout = m_options.stallTimeout;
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
    orderOfferedModels(models);
    if (!models.empty()) {
        Lock lock(m_mutex);
        m_listedModels.clear();
        for (auto const& model : models)
            m_listedModels[model.name] = model;
        // The selected model may take fewer settings than assumed.
        if (m_contentConfig && !m_modelName.empty())
            applyRequestSettingsLocked(*m_contentConfig, m_modelName);
    }
    return models;
}

Result<std::vector<std::string>> GeminiClient::ListModels(std::string const& apikey)
{
    std::vector<std::string> names;
    for (auto& model : TRY(listOfferedModels(apikey)))
        names.push_back(std::move(model.name));
    return names;
}

Result<BridgeJson> GeminiClient::ListModelDetails(std::string const& apikey)
{
    BridgeJson list = BridgeJson::array();
    for (auto const& model : TRY(listOfferedModels(apikey))) {
        BridgeJson entry = BridgeJson::object();
        entry["name"] = model.name;
        entry["displayName"] = model.displayName;
        entry["preview"] = model.preview;
        entry["imageOutput"] = model.imageOutput;
        entry["temperature"] = model.takesTemperature;
        entry["topP"] = model.takesTopP;
        list.push_back(std::move(entry));
    }
    return list;
}

// ---- Sessions ------------------------------------------------------------------

Result<void> GeminiClient::createNewSessionLocked(std::string const& model, Events& events)
{
    if (!model.empty()) {
        TRY_VOID(selectModelLocked(model));
        notifyChangeModelLocked(model, events);
    }
    m_sessionSaved = false;
    m_sessionUUID = uuid::v4();
    m_titled = false;
    newHistoryLocked();
    return {};
}

Result<void> GeminiClient::createNewSessionFromSettingsLocked(Events& events)
{
    auto model = m_config.NewSessionUseDefault ? m_config.DefaultModel : std::string();
    m_contents.clear();
    newHistoryLocked();
    return createNewSessionLocked(model, events);
}

Result<void> GeminiClient::CreateNewSession()
{
    return lockedThenEmit([&](Events& events) { return createNewSessionFromSettingsLocked(events); });
}

void GeminiClient::setSessionInstructionLocked(std::string const& instruction, bool store)
{
    m_instruction = instruction;
    if (m_sessionSaved && store)
        (void)m_store->UpdateSessionInstruction(m_sessionUUID, instruction); // ignored by design
    (void)selectModelLocked(m_modelName);                                    // "client is nil" before Init: ignored
}

Result<void> GeminiClient::SetSessionInstruction(std::string const& instruction, bool store)
{
    Lock lock(m_mutex);
    setSessionInstructionLocked(instruction, store);
    return {};
}

Result<void> GeminiClient::LoadSavedSession(std::string const& uuid)
{
    return lockedThenEmit([&](Events& events) -> Result<void> {
        auto session = TRY(m_store->GetSessisonByUUID(uuid));
        std::string model;
        if (m_config.SessionLoadModel == 0)
            model = m_config.DefaultModel;
        else if (m_config.SessionLoadModel == 1)
            model = session.Model;
        if (m_config.SessionLoadModel == 0 || m_config.SessionLoadModel == 1)
            TRY_VOID(selectModelLocked(model));
        TRY_VOID(createNewSessionLocked(model, events));
        auto records = TRY(m_store->GetHistoryMessage(uuid));
        if (m_streaming && m_streaming->session == session.Uuid)
            std::erase_if(records, [&](auto const& r) {
                return r.MsgUUID == m_streaming->promptId || r.MsgUUID == m_streaming->replyId;
            });
        // A reply's kept parts (with their signatures) go back as they came;
        // a reply stored without them sends its text, its generated images
        // as inline data instead of their links. A failed read sends texts.
        std::map<std::string, std::string> kept;
        if (auto rows = m_store->GetReplyParts(uuid))
            for (auto& [msg, parts] : *rows)
                kept[msg] = std::move(parts);
        auto loadImage = [&](std::string const& image) -> std::optional<gemini::Blob> {
            auto blob = m_store->GetInlineData(image);
            if (!blob)
                return std::nullopt;
            return gemini::Blob { std::move(blob->mimeType), std::move(blob->bytes) };
        };
        std::vector<gemini::Content> contents;
        bool skipReply = false; // the prompt before it sent nothing
        for (auto const& record : records) {
            if (record.IsError || record.ResponseIsError)
                continue;
            gemini::Content content;
            bool model = record.Role == "model" || record.Role == "assistant";
            content.role = model ? "model" : "user";
            if (auto it = kept.find(record.MsgUUID); model && it != kept.end()) {
                content.parts = restoreParts(it->second, loadImage);
            } else {
                auto text = model ? withoutImageLinks(record.Message) : record.Message;
                if (!text.empty())
                    content.parts.push_back(gemini::Part { std::move(text), std::nullopt });
                if (model)
                    for (auto const& image : linkedImages(record.Message))
                        if (auto blob = loadImage(image))
                            content.parts.push_back(gemini::Part { "", std::move(*blob) });
            }
            if (!model) {
                skipReply = content.parts.empty();
                if (!skipReply)
                    contents.push_back(std::move(content));
                continue;
            }
            // A turn with nothing in it stays out together with its pair.
            if (std::exchange(skipReply, false))
                continue;
            if (content.parts.empty()) {
                if (!contents.empty() && contents.back().role == "user")
                    contents.pop_back();
                continue;
            }
            contents.push_back(std::move(content));
        }
        m_contents = std::move(contents);
        // Reopening the session whose exchange is streaming: the records
        // hold everything before that exchange, which adds its turns.
        if (m_streaming && m_streaming->session == session.Uuid)
            m_historyGeneration = m_streaming->generation;
        else
            newHistoryLocked();
        m_sessionUUID = session.Uuid;
        m_sessionSaved = true;
        m_titled = !session.SessionName.empty();
        events.emplace_back("set-session-id", oneArgument(session.Uuid));
        return {};
    });
}

Result<std::string> GeminiClient::BranchSession(
    std::string const& sessionUUID, std::string const& msgUUID, bool includeMessage)
{
    auto branch = uuid::v4();
    TRY_VOID(m_store->BranchSession(sessionUUID, msgUUID, includeMessage, branch));
    emit("update-session-list");
    TRY_VOID(LoadSavedSession(branch));
    return branch;
}

Result<std::vector<GeminiMessageRecord>> GeminiClient::GetHistoryMessageRecord(std::string const& uuid)
{
    auto records = TRY(m_store->GetHistoryMessage(uuid));
    // The exchange that is streaming shows its records when it ends.
    {
        Lock lock(m_mutex);
        if (m_streaming && m_streaming->session == uuid)
            std::erase_if(records, [&](auto const& r) {
                return r.MsgUUID == m_streaming->promptId || r.MsgUUID == m_streaming->replyId;
            });
    }
    std::vector<GeminiMessageRecord> result;
    result.reserve(records.size());
    for (auto& record : records) {
        GeminiMessageRecord item { std::move(record), std::nullopt };
        if (item.record.HasExtFiles) {
            // A failed read gives the record without files; no error.
            if (auto files = m_store->GetExtFiles(item.record.MsgUUID); files && !files->empty()) {
                item.files.emplace();
                for (auto const& f : *files)
                    item.files->push_back(FileInfo { f.Path, f.Type });
            }
        }
        result.push_back(std::move(item));
    }
    return result;
}

Result<BridgeJson> GeminiClient::GetReplyExtras(std::string const& sessionUuid)
{
    auto extras = TRY(m_store->GetReplyExtras(sessionUuid));
    BridgeJson out = BridgeJson::array();
    for (auto& extra : extras) {
        // The answering model is stored as plain text. Any other row whose
        // data is not JSON (written by something else) is left out.
        auto data = extra.Kind == kReplyExtraModelVersion ? BridgeJson(extra.Data)
                                                          : BridgeJson::parse(extra.Data, nullptr, false);
        if (data.is_discarded())
            continue;
        out.push_back(toBridge(ReplyExtraEvent { std::move(extra.MsgUUID), std::move(extra.Kind), std::move(data) }));
    }
    return out;
}

Result<std::vector<store::Session>> GeminiClient::ListAllSessions() { return m_store->QueryAllSessions(); }

Result<std::vector<store::MessageHit>> GeminiClient::SearchMessages(std::string const& query, int64_t limit)
{
    auto const capped = std::clamp<int64_t>(limit, 0, store::Store::kMaxSearchResults);
    return m_store->SearchMessages(query, static_cast<int>(capped));
}

store::SearchProgress GeminiClient::SearchIndexProgress() { return m_store->searchProgress(); }

Result<std::string> GeminiClient::ExportSession(std::string const& sessionUuid, std::string const& format)
{
    if (format != "md" && format != "json")
        return fail(ErrorKind::Invalid, "unknown export format: " + format);
    auto const session = TRY(m_store->GetSessisonByUUID(sessionUuid));
    auto const messages = TRY(GetHistoryMessageRecord(sessionUuid));

    // Generated images, read once each; one that cannot be read is left out
    // (its link stays as stored).
    std::vector<ExportImage> images;
    for (auto const& m : messages) {
        for (auto const& uuid : linkedImages(m.record.Message)) {
            if (std::any_of(images.begin(), images.end(), [&](auto const& i) { return i.uuid == uuid; }))
                continue;
            if (auto blob = m_store->GetInlineData(uuid))
                images.push_back(ExportImage { uuid, m.record.MsgUUID, blob->mimeType, std::move(blob->bytes) });
        }
    }

    auto const shell = TRY(dialogShell());
    bool const markdown = format == "md";
    auto const name = sanitiseFileName(session.SessionName) + (markdown ? ".md" : ".json");
    std::vector<FileFilter> const filters { markdown ? FileFilter { "Markdown", "*.md" } : FileFilter { "JSON", "*.json" } };
    auto const chosen = TRY(shell->saveFileDialog("Export conversation", shell->homeDirectory(), name, filters));
    if (chosen.empty())
        return std::string();

    std::filesystem::path const path(chosen);
    if (!markdown) {
        TRY_VOID(replaceFile(path, sessionJson(session, messages, images).dump(2) + "\n"));
        return chosen;
    }
    auto const folderName = path.stem().string() + "_files";
    if (!images.empty()) {
        auto const folder = path.parent_path() / folderName;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return fail(ErrorKind::Storage, "cannot create " + folder.string() + ": " + ec.message());
        for (auto const& image : images)
            TRY_VOID(replaceFile(folder / imageFileName(image), image.bytes));
    }
    TRY_VOID(replaceFile(path, sessionMarkdown(session, messages, images, folderName)));
    return chosen;
}

Result<std::string> GeminiClient::BackupAll()
{
    auto const shell = TRY(dialogShell());
    auto const chosen = TRY(shell->saveFileDialog(
        "Back up all conversations", shell->homeDirectory(), "kestrel-backup.json", { FileFilter { "JSON", "*.json" } }));
    if (chosen.empty())
        return std::string();
    auto const everything = TRY(m_store->ReadAllConversations());
    TRY_VOID(replaceFile(chosen, backupJson(everything).dump() + "\n"));
    return chosen;
}

Result<store::MergeCounts> GeminiClient::RestoreBackup()
{
    auto const shell = TRY(dialogShell());
    auto const chosen
        = TRY(shell->openFileDialog("Restore from backup", shell->homeDirectory(), { FileFilter { "JSON", "*.json" } }));
    if (chosen.empty())
        return store::MergeCounts {};
    std::ifstream in(pathFromUtf8(chosen), std::ios::binary);
    if (!in)
        return fail(ErrorKind::Storage, "cannot read " + chosen);
    auto conversations = readBackup(in);
    if (!conversations)
        return fail(conversations.error());
    auto const counts = TRY(m_store->MergeConversations(*conversations));
    if (counts.sessions > 0 || counts.messages > 0)
        emit("update-session-list");
    return counts;
}

Result<void> GeminiClient::UpdateSessionTitle(std::string const& uuid, std::string const& title)
{
    TRY_VOID(m_store->UpdateSessionTitle(uuid, title));
    {
        Lock lock(m_mutex);
        m_titled = true;
    }
    emit("update-session-list");
    return {};
}

Result<void> GeminiClient::DeleteSession(std::string const& uuid)
{
    TRY_VOID(m_store->DeleteSession(uuid));
    // Deleting the current session leaves a new, unsaved one current (model,
    // instruction and pending files kept), so the next prompt never goes to
    // the row just deleted.
    TRY_VOID(lockedThenEmit([&](Events& events) -> Result<void> {
        if (m_sessionUUID == uuid) {
            m_contents.clear();
            return createNewSessionLocked("", events);
        }
        return {};
    }));
    emit("update-session-list");
    return {};
}

void GeminiClient::NotifyCurrentSessionID(std::string const& uuid)
{
    emit("set-session-id", oneArgument(uuid));
}

// ---- Attachments -------------------------------------------------------------

// The shell whose file dialogs the bound methods use; set once the window is up.
Result<std::shared_ptr<ShellServices>> GeminiClient::dialogShell() const
{
    Lock lock(m_mutex);
    if (!m_shell)
        return fail(ErrorKind::State, "no shell context: the file dialog is not available");
    return m_shell;
}

Result<FileInfo> GeminiClient::ChooseFile()
{
    auto const shell = TRY(dialogShell());
    auto home = shell->homeDirectory();
    if (home.empty())
        return fail(ErrorKind::State, "cannot find the user's home folder");
    std::vector<FileFilter> filters {
        { "Image Files", "*.jpg;*.jpeg;*.png;*.gif" },
        { "Documents", "*.pdf;*.txt;*.md;*.js;*.ts;*.tsx;*.jsx;*.rtf;*.html;*.py;*.xml;*.csv;*.py" },
    };
    auto path = TRY(shell->openFileDialog("选择文件", home, filters));
    if (path.empty())
        return FileInfo {};
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return fail(ErrorKind::Invalid, "stat " + path + ": " + ec.message());
    if (size > kMaxAttachmentBytes)
        return fail(ErrorKind::Invalid, kAttachmentTooLarge);
    auto type = TRY(store::GetFileType(path));
    {
        Lock lock(m_mutex);
        m_uploadFilePath.push_back(path);
        m_chosenFiles.insert(path);
    }
    return FileInfo { path, type.category };
}

bool GeminiClient::IsKnownAttachment(std::string const& path)
{
    {
        Lock lock(m_mutex);
        if (m_chosenFiles.contains(path))
            return true;
    }
    auto stored = m_store->HasOwnAttachmentPath(path);
    return stored && *stored;
}

Result<std::vector<FileInfo>> GeminiClient::AttachFiles(std::vector<std::string> const& paths)
{
    // The page names the paths, so only files it could already show are taken:
    // no file reaches a request that the user did not attach once.
    std::vector<FileInfo> added;
    for (auto const& path : paths) {
        if (path.empty() || !IsKnownAttachment(path))
            continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec) || ec)
            continue;
        auto size = std::filesystem::file_size(path, ec);
        if (ec || size > kMaxAttachmentBytes)
            continue;
        auto type = store::GetFileType(path);
        if (!type)
            continue;
        added.push_back(FileInfo { path, type->category });
    }
    Lock lock(m_mutex);
    for (auto const& f : added)
        m_uploadFilePath.push_back(f.path);
    return added;
}

void GeminiClient::DeleteFile(std::string const& path)
{
    Lock lock(m_mutex);
    auto it = std::find(m_uploadFilePath.begin(), m_uploadFilePath.end(), path);
    if (it != m_uploadFilePath.end())
        m_uploadFilePath.erase(it);
}

// ---- Background tasks ----------------------------------------------------------

void GeminiClient::WaitForBackgroundTasks()
{
    std::unique_lock lock(m_tasks->mutex);
    m_tasks->changed.wait(lock, [&] { return m_tasks->running == 0; });
}

} // namespace kestrel::engine
