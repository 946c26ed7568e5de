// GeminiClient: the current session, stored sessions, branching and search.

#include "engine/GeminiClientPrivate.h"

#include "core/Uuid.h"
#include "engine/Export.h"
#include "engine/ReplyParts.h"

#include <algorithm>
#include <map>

namespace kestrel::engine {

// Moves the engine from one conversation to another (new, reopened or branched) and passes
// listing, search, renaming and deletion of stored sessions to the store. Methods ending in Locked
// expect m_mutex to be held; their events are collected and sent by lockedThenEmit once it is
// released. Each change of conversation takes a fresh history generation, and joinHistory adds a
// finished exchange's turns only if the generation it captured is still current. Reopening the
// session that is streaming puts that exchange's generation back, so its turns still arrive.
void GeminiClient::newHistoryLocked() { d->m_historyGeneration = ++d->m_generationCounter; }

// An empty model keeps the selected one and announces nothing. A model that cannot be selected
// ends the call before the session fields change. m_contents is left alone, so callers clear or
// replace it themselves.
Result<void> GeminiClient::createNewSessionLocked(std::string const& model, Events& events)
{
    if (!model.empty()) {
        TRY_VOID(selectModelLocked(model));
        notifyChangeModelLocked(model, events);
    }
    // The session is only an id in memory so far; while this is false, setSessionInstructionLocked
    // writes nothing to the store.
    d->m_sessionSaved = false;
    d->m_sessionUUID = uuid::v4();
    d->m_titled = false;
    newHistoryLocked();
    return {};
}

Result<void> GeminiClient::createNewSessionFromSettingsLocked(Events& events)
{
    auto model = d->m_config.NewSessionUseDefault ? d->m_config.DefaultModel : std::string();
    d->m_contents.clear();
    // Needed although createNewSessionLocked does the same: that call returns early when the model
    // is refused, and a running exchange would then add its turns to the history just emptied.
    newHistoryLocked();
    return createNewSessionLocked(model, events);
}

Result<void> GeminiClient::CreateNewSession()
{
    return lockedThenEmit([&](Events& events) { return createNewSessionFromSettingsLocked(events); });
}

// The stored row changes only for a saved session and with `store` set. initLocked passes false,
// so loading the settings does not overwrite the current session's stored instruction.
void GeminiClient::setSessionInstructionLocked(std::string const& instruction, bool store)
{
    d->m_instruction = instruction;
    if (d->m_sessionSaved && store)
        (void)d->m_store->UpdateSessionInstruction(d->m_sessionUUID, instruction); // ignored by design
    (void)selectModelLocked(d->m_modelName);                                       // "client is nil" before Init: ignored
}

Result<void> GeminiClient::SetSessionInstruction(std::string const& instruction, bool store)
{
    Lock lock(d->m_mutex);
    setSessionInstructionLocked(instruction, store);
    return {};
}

// Rebuilds from the stored records the history that later prompts are sent with. All of it runs
// under m_mutex, so no exchange can join the history halfway through.
Result<void> GeminiClient::LoadSavedSession(std::string const& uuid)
{
    return lockedThenEmit([&](Events& events) -> Result<void> {
        auto session = TRY(d->m_store->GetSessisonByUUID(uuid));
        std::string model;
        // 0 takes the settings' default model, 1 the one stored with the session. Any other value
        // leaves `model` empty, which createNewSessionLocked reads as keeping the selected one.
        if (d->m_config.SessionLoadModel == 0)
            model = d->m_config.DefaultModel;
        else if (d->m_config.SessionLoadModel == 1)
            model = session.Model;
        // createNewSessionLocked skips an empty name, so a missing default or stored model is only
        // put to selectModelLocked here, where an error ends the load with the current session
        // unchanged.
        if (d->m_config.SessionLoadModel == 0 || d->m_config.SessionLoadModel == 1)
            TRY_VOID(selectModelLocked(model));
        TRY_VOID(createNewSessionLocked(model, events));
        auto records = TRY(d->m_store->GetHistoryMessage(uuid));
        // The running exchange's records may already be stored, and joinHistory appends its turns
        // at the end; keeping them here would put them in the history twice.
        if (d->m_streaming && d->m_streaming->session == session.Uuid)
            std::erase_if(records, [&](auto const& r) {
                return r.MsgUUID == d->m_streaming->promptId || r.MsgUUID == d->m_streaming->replyId;
            });
        // A reply's kept parts (with their signatures) go back as they came;
        // a reply stored without them sends its text, its generated images
        // as inline data instead of their links. A failed read sends texts.
        std::map<std::string, std::string> kept;
        if (auto rows = d->m_store->GetReplyParts(uuid))
            for (auto& [msg, parts] : *rows)
                kept[msg] = std::move(parts);
        auto loadImage = [&](std::string const& image) -> std::optional<gemini::Blob> {
            auto blob = d->m_store->GetInlineData(image);
            if (!blob)
                return std::nullopt;
            return gemini::Blob { std::move(blob->mimeType), std::move(blob->bytes) };
        };
        std::vector<gemini::Content> contents;
        bool skipReply = false; // the prompt before it sent nothing
        for (auto const& record : records) {
            // ResponseIsError marks the prompt of a failed reply, so prompt and reply both drop
            // out, as joinHistory does with a failed turn.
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
                // A prompt contributes only its text. If that is empty, the reply after it is
                // skipped too, and std::exchange clears the flag so that just the one reply is
                // lost.
                skipReply = content.parts.empty();
                if (!skipReply)
                    contents.push_back(std::move(content));
                continue;
            }
            // A turn with nothing in it stays out together with its pair.
            if (std::exchange(skipReply, false))
                continue;
            // Takes the waiting prompt out as well, so no two user turns follow each other: with
            // [user, model, user] collected and an empty reply next, [user, model] remains.
            if (content.parts.empty()) {
                if (!contents.empty() && contents.back().role == "user")
                    contents.pop_back();
                continue;
            }
            contents.push_back(std::move(content));
        }
        d->m_contents = std::move(contents);
        // Reopening the session whose exchange is streaming: the records
        // hold everything before that exchange, which adds its turns.
        if (d->m_streaming && d->m_streaming->session == session.Uuid)
            d->m_historyGeneration = d->m_streaming->generation;
        else
            newHistoryLocked();
        d->m_sessionUUID = session.Uuid;
        d->m_sessionSaved = true;
        // joinHistory starts an automatic title only while this is false, so a session that
        // already has a name keeps it.
        d->m_titled = !session.SessionName.empty();
        events.emplace_back(kEventSetSessionId, oneArgument(session.Uuid));
        return {};
    });
}

Result<std::string> GeminiClient::BranchSession(
    std::string const& sessionUUID, std::string const& msgUUID, bool includeMessage)
{
    auto branch = uuid::v4();
    TRY_VOID(d->m_store->BranchSession(sessionUUID, msgUUID, includeMessage, branch));
    // Sent before the load, since the branch is stored by now and belongs in the list even if
    // opening it fails.
    emit(kEventUpdateSessionList);
    TRY_VOID(LoadSavedSession(branch));
    return branch;
}

// Unlike LoadSavedSession, this keeps failed records, because the result is for showing and not
// for sending.
Result<std::vector<GeminiMessageRecord>> GeminiClient::GetHistoryMessageRecord(std::string const& uuid)
{
    auto records = TRY(d->m_store->GetHistoryMessage(uuid));
    // The exchange that is streaming shows its records when it ends.
    {
        Lock lock(d->m_mutex);
        if (d->m_streaming && d->m_streaming->session == uuid)
            std::erase_if(records, [&](auto const& r) {
                return r.MsgUUID == d->m_streaming->promptId || r.MsgUUID == d->m_streaming->replyId;
            });
    }
    std::vector<GeminiMessageRecord> result;
    result.reserve(records.size());
    for (auto& record : records) {
        GeminiMessageRecord item { std::move(record), std::nullopt };
        if (item.record.HasExtFiles) {
            // A failed read gives the record without files; no error.
            if (auto files = d->m_store->GetExtFiles(item.record.MsgUUID); files && !files->empty()) {
                // The list is created only when there are rows, so nullopt stands for no files as
                // well as for a failed read.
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
    auto extras = TRY(d->m_store->GetReplyExtras(sessionUuid));
    BridgeJson out = BridgeJson::array();
    for (auto& extra : extras) {
        // The answering model is stored as plain text. Any other row whose
        // data is not JSON (written by something else) is left out.
        auto data = extra.Kind == kReplyExtraModelVersion ? BridgeJson(extra.Data)
                                                          : BridgeJson::parse(extra.Data, nullptr, false);
        // With exceptions turned off, the parser returns a discarded value for bad text instead of
        // throwing.
        if (data.is_discarded())
            continue;
        out.push_back(toBridge(ReplyExtraEvent { std::move(extra.MsgUUID), std::move(extra.Kind), std::move(data) }));
    }
    return out;
}

Result<std::vector<store::Session>> GeminiClient::ListAllSessions() { return d->m_store->QueryAllSessions(); }

Result<std::vector<store::MessageHit>> GeminiClient::SearchMessages(std::string const& query, int64_t limit)
{
    // Clamped while still 64 bits wide: -5 becomes 0, and 4294967297 becomes the maximum, where a
    // direct cast to a 32-bit int would give 1.
    auto const capped = std::clamp<int64_t>(limit, 0, store::Store::kMaxSearchResults);
    return d->m_store->SearchMessages(query, static_cast<int>(capped));
}

store::SearchProgress GeminiClient::SearchIndexProgress() { return d->m_store->searchProgress(); }

Result<void> GeminiClient::UpdateSessionTitle(std::string const& uuid, std::string const& title)
{
    TRY_VOID(d->m_store->UpdateSessionTitle(uuid, title));
    {
        Lock lock(d->m_mutex);
        d->m_titled = true;
    }
    emit(kEventUpdateSessionList);
    return {};
}

// The row is deleted first, so a store error leaves the current session as it was.
Result<void> GeminiClient::DeleteSession(std::string const& uuid)
{
    TRY_VOID(d->m_store->DeleteSession(uuid));
    // Deleting the current session leaves a new, unsaved one current (model,
    // instruction and pending files kept), so the next prompt never goes to
    // the row just deleted.
    TRY_VOID(lockedThenEmit([&](Events& events) -> Result<void> {
        if (d->m_sessionUUID == uuid) {
            d->m_contents.clear();
            // With no model to select, this cannot fail. The new id also means that an exchange
            // still running for the deleted session no longer matches in storeInNewSession, so its
            // replacement session does not become the current one.
            return createNewSessionLocked("", events);
        }
        return {};
    }));
    emit(kEventUpdateSessionList);
    return {};
}

// Only tells the page; the engine's own current session stays the same.
void GeminiClient::NotifyCurrentSessionID(std::string const& uuid)
{
    emit(kEventSetSessionId, oneArgument(uuid));
}

} // namespace kestrel::engine
