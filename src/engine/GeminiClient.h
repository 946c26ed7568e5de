#pragma once

// GeminiClient: the conversation engine bound to the page. It holds the API
// client, the loaded settings, the selected model and generation settings,
// the current session with its history, and the pending attachments.
//
// Its bodies, by concept: GeminiClient.cpp (making it, emitting events),
// GeminiClientSettings.cpp (settings, request settings, the API client),
// GeminiClientModels.cpp (model selection, tools, the model list),
// GeminiClientSessions.cpp (sessions, branching, search),
// GeminiClientFiles.cpp (attachments), GeminiClientBackup.cpp (export and
// backup), GeminiClientExchange.cpp, GeminiClientStream.cpp and
// GeminiClientReplyEnd.cpp (the exchange, as the steps of ExchangeRun),
// GeminiClientUnsaved.cpp (writes kept after a failure) and
// GeminiClientTitles.cpp (the automatic title). Its fields and the types of
// the exchange are in GeminiClientPrivate.h.
//
// Threads and locks. The shell runs every bound call on a worker thread of
// its own, so calls overlap. The engine's rules:
//  - The engine's fields live in GeminiClientPrivate.h, each with the lock
//    that guards it. Four mutexes, each over fields of its own; no code
//    holds two of them at once:
//     - m_mutex: the conversation and its settings (API client and key,
//       model and generation settings, session, history, pending files,
//       the page's event sink and the shell, the exchange in flight). Held
//       only for short sections over memory and the local store; never
//       across network I/O, the file dialog, reading attachments or emitting
//       events. Events that an operation produces while holding it are
//       collected and emitted after it is released, in order, from the
//       calling thread.
//     - m_cancelMutex: the stream of the running exchange, whether it was
//       cancelled or stopped, and whether the engine is closing.
//     - m_queueMutex: the tickets of the exchange queue.
//     - m_unsavedMutex: the exchanges whose writes failed; held over their
//       writes, so that they are written once, in order.
//    The retry timer of those writes and the count of title threads are
//    small objects shared with their threads, each with a mutex of its own.
//  - Exchanges (SendMessageStream) are queued: each waits for the one before
//    it to finish (a first-come ticket queue, not a held lock), so two
//    exchanges never interleave their turns in one history.
//  - An exchange captures, when it opens, the session it belongs to, a copy
//    of the history, the model, the generation settings and the API client.
//    It works on that copy while streaming. Its records always go to the
//    captured session. Its two turns join the engine's history only when the
//    history is still the conversation it started from: the same history, the
//    one ReInit carried over, or its own session reopened meanwhile. After a
//    new session or another reopened one they stay out, and a later reopening
//    of that session rebuilds them from the records.
//  - The exchange streaming now can be cancelled (CancelExchange, Shutdown,
//    StopMessageStream): its transfer ends at once and it closes as if the
//    reply had ended there, storing the prompt and what arrived.
//  - Store writes of an exchange that fail are retried once after it; the
//    reply's last event tells the page "not saved: <store error>".
//  - The automatic title runs on a thread of its own with the values it
//    captured; it touches the engine only to set `titled` when its session is
//    still the current one. WaitForBackgroundTasks() waits for those threads.
//  - Model, settings and session operations issued while an exchange streams
//    take effect for the next request; the one in flight is not changed.

#include "core/Result.h"
#include "engine/Bridge.h"
#include "engine/BridgeMessages.h"
#include "engine/ReplyNotification.h"
#include "gemini/Client.h"
#include "store/Records.h"
#include "store/Store.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::engine {

struct OfferedModel;

struct GeminiClientOptions {
    // API base address for ListModels, and for requests when the settings
    // name no endpoint of their own. "" = gemini::defaultEndpoint().
    std::string defaultEndpoint;
    // Calls that are not streamed (model list): the whole request.
    std::chrono::milliseconds requestTimeout { std::chrono::seconds(30) };
    // Streamed replies: connecting and the response headers, then the
    // longest silence once the reply began (gemini::ClientOptions).
    std::chrono::milliseconds headerTimeout { std::chrono::seconds(30) };
    std::chrono::milliseconds stallTimeout { std::chrono::seconds(120) };
    // Asked for the proxy of every API request (replies, model list,
    // titles); none: curl's own choice. The desktop host hands in the
    // desktop's resolver.
    std::shared_ptr<ProxyResolver> proxyResolver {};
    // A reply that took longer than this and finished while the window had
    // no focus is announced on the desktop (ShellServices::notify).
    std::chrono::milliseconds announceRepliesAfter { kAnnounceRepliesAfter };
    // Makes every API client; empty = gemini::Client::create. A test seam for
    // replies the real API (and the fake server) cannot be made to send.
    std::function<Result<std::shared_ptr<gemini::Client>>(gemini::ClientOptions)> makeClient;
    // The most inline data (as Base64 text) one request carries: the API
    // takes 100 MB a request. Generated images in the history past it stay
    // out of the request, oldest first.
    size_t inlineRequestLimit { 100'000'000 };
    // The wait before the n-th new try (1, 2, 3) of a request the server
    // refused as overloaded (503) or failing (500); empty = about 1, 2 and
    // 4 seconds, each up to a fifth longer or shorter at random.
    std::function<std::chrono::milliseconds(int attempt)> retryDelay;
    // A streaming reply's text is stored as it grows, at most this often
    // (marked unfinished until the exchange's last write), so that a process
    // killed mid-reply leaves it behind.
    std::chrono::milliseconds partialSaveInterval { std::chrono::seconds(2) };
    // Writes that failed (a full disk, a lock held too long) are kept and
    // tried again this often, and with every later exchange, until stored.
    std::chrono::milliseconds unsavedRetryInterval { std::chrono::seconds(5) };
};

// How often a request refused with 503 or 500 is tried again.
inline constexpr int kMaxRetries = 3;

class GeminiClient : public std::enable_shared_from_this<GeminiClient> {
public:
    using Options = GeminiClientOptions;

    static std::shared_ptr<GeminiClient> create(std::shared_ptr<store::Store> store, Options options = {});
    ~GeminiClient();
    GeminiClient(GeminiClient const&) = delete;
    GeminiClient& operator=(GeminiClient const&) = delete;

    // Hands in the shell context: where events go and who opens dialogs.
    void StartUp(std::shared_ptr<EventSink> events, std::shared_ptr<ShellServices> shell);

    // Settings and the API client.
    void SetApiKey(std::string const& key);
    [[nodiscard]] Result<void> CreateClient();
    [[nodiscard]] Result<store::Config> GetSavedConfig();
    [[nodiscard]] Result<void> SaveOrUpdateConfig(store::Config const& config);
    bool HasSavedConfig();
    [[nodiscard]] Result<void> Init();
    [[nodiscard]] Result<void> ReInit();

    // Model selection and generation settings.
    [[nodiscard]] Result<void> SelectModel(std::string const& name);
    [[nodiscard]] Result<void> ChangeModelKeepSession(std::string const& name);
    void EnableGoogleSearch(bool on);
    void EnableCodeExec(bool on);
    // Thought summaries (generationConfig.thinkingConfig.includeThoughts) and
    // the URL context tool; like the tools, both start off after Init and
    // ReInit. URL context is never sent together with code execution.
    void EnableThinking(bool on);
    void EnableUrlContext(bool on);
    // The conversation's thinking setting: "default" (nothing sent) or one
    // of the selected model's levels (thinkingLevels in ModelRules.h), sent
    // as thinkingLevel or thinkingBudget by the model's family. Kept across
    // model changes; a level the model does not take sends nothing.
    void SetThinkingLevel(std::string const& level);
    void NotifyChangeModel(std::string const& name);
    // The ids of the models that can hold a chat, stable before previews,
    // newest first.
    [[nodiscard]] Result<std::vector<std::string>> ListModels(std::string const& apikey);
    // The same models with what the settings sheet shows of them: an array
    // of {"name", "displayName", "preview", "imageOutput", "temperature",
    // "topP"} (the last two: whether the model takes that setting).
    [[nodiscard]] Result<BridgeJson> ListModelDetails(std::string const& apikey);

    // The request settings stored beside config `configUuid` (all off when
    // it has none), and storing them; they apply from the next Init/ReInit.
    [[nodiscard]] Result<store::RequestSettings> GetRequestSettings(std::string const& configUuid);
    [[nodiscard]] Result<void> SaveRequestSettings(store::RequestSettings const& settings);

    // Sessions.
    [[nodiscard]] Result<void> CreateNewSession();
    [[nodiscard]] Result<void> SetSessionInstruction(std::string const& instruction, bool store);
    [[nodiscard]] Result<void> LoadSavedSession(std::string const& uuid);
    [[nodiscard]] Result<std::vector<GeminiMessageRecord>> GetHistoryMessageRecord(std::string const& uuid);
    // What the session's replies carried besides their text, in stored order:
    // an array of {"id", "kind", "data"} as the "chat-message-extra" event.
    [[nodiscard]] Result<BridgeJson> GetReplyExtras(std::string const& sessionUuid);
    [[nodiscard]] Result<std::vector<store::Session>> ListAllSessions();
    [[nodiscard]] Result<void> UpdateSessionTitle(std::string const& uuid, std::string const& title);
    [[nodiscard]] Result<void> DeleteSession(std::string const& uuid);
    void NotifyCurrentSessionID(std::string const& uuid);
    // A new session holding session `sessionUUID` up to message `msgUUID`
    // (with it when `includeMessage`), copied in one transaction with new ids
    // (Store::BranchSession); opened as LoadSavedSession opens a session.
    // Returns the new session's UUID.
    [[nodiscard]] Result<std::string> BranchSession(
        std::string const& sessionUUID, std::string const& msgUUID, bool includeMessage);

    // Search of every stored message's text, newest first (the store's
    // SearchMessages), and how far the search index has come.
    [[nodiscard]] Result<std::vector<store::MessageHit>> SearchMessages(std::string const& query, int64_t limit);
    store::SearchProgress SearchIndexProgress();

    // Writes a stored conversation to a file the user picks in the save
    // dialog: format "md" (Markdown; generated images in "<name>_files"
    // beside it, linked relatively) or "json". The path written, or "" when
    // the dialog was cancelled.
    [[nodiscard]] Result<std::string> ExportSession(std::string const& sessionUuid, std::string const& format);

    // Backup of every conversation to a file the save dialog names (the path
    // written, "" when cancelled), and its restore from a file the open
    // dialog names: merged by session and message UUID, all or nothing;
    // what was added (nothing when cancelled). Settings are not part of it.
    [[nodiscard]] Result<std::string> BackupAll();
    [[nodiscard]] Result<store::MergeCounts> RestoreBackup();

    // The exchange. Never fails: failures travel in "chat-message" events.
    [[nodiscard]] Result<void> SendMessageStream(std::string const& text);
    // The page's stop button: cancels the exchange streaming now (queued ones
    // stay queued). What arrived ends as a finished reply marked "stopped";
    // when nothing had arrived the exchange fails with "stopped".
    void StopMessageStream();
    // Asks the last reply of the current session again: its model turn leaves
    // the history, its record and images leave the store, and the same user
    // turn (text and attachments) is sent again with the current model and
    // settings. Refused while a reply streams or when there is no reply.
    [[nodiscard]] Result<void> RegenerateLastReply();

    // Attachments.
    [[nodiscard]] Result<FileInfo> ChooseFile();
    void DeleteFile(std::string const& path);
    // Attaches again files the page shows from an earlier prompt (editing a
    // prompt carries its attachments over). Only known attachments (see
    // IsKnownAttachment) that are still regular files and pass ChooseFile's
    // size and type checks are added, in the given order; the others are
    // skipped. What was added.
    [[nodiscard]] Result<std::vector<FileInfo>> AttachFiles(std::vector<std::string> const& paths);
    // Whether the page could have shown `path` as an attachment: chosen
    // through the file dialog since start-up, or recorded with a stored
    // message. Not bound to the page; the host asks before opening a file.
    [[nodiscard]] bool IsKnownAttachment(std::string const& path);

    // Waits until no automatic-title thread is running.
    void WaitForBackgroundTasks();

    // Cancels the exchange streaming now, if any: its transfer ends at once
    // and it stores the prompt and what arrived as a finished reply. Not
    // bound to the page.
    void CancelExchange();
    // For the end of the process: cancels the running exchange, makes queued
    // ones store their prompt without sending it, and waits up to `wait` for
    // all of them to be stored. True when none is left.
    bool Shutdown(std::chrono::milliseconds wait);

private:
    GeminiClient(std::shared_ptr<store::Store> store, Options options);

    using Events = std::vector<std::pair<std::string, BridgeJson>>;
    using Lock = std::unique_lock<std::mutex>;

    // The engine's fields and the types of the exchange, in
    // GeminiClientPrivate.h.
    struct State;
    struct Attachment;
    struct Exchange;
    struct ExchangeRun;
    struct PendingWrites;
    struct QueueTurn;
    struct UnsavedExchange;

    // Helpers that expect m_mutex to be held; events go to `events`.
    Result<void> createClientLocked();
    Result<void> selectModelLocked(std::string const& name);
    void notifyChangeModelLocked(std::string const& name, Events& events);
    Result<void> createNewSessionLocked(std::string const& model, Events& events);
    Result<void> createNewSessionFromSettingsLocked(Events& events);
    void setSessionInstructionLocked(std::string const& instruction, bool store);
    Result<void> initLocked(store::Config const& config, Events& events);
    void enableToolLocked(gemini::Tool tool, bool on);
    // A new history generation: exchanges in flight no longer add to it.
    void newHistoryLocked();

    void emit(std::string_view name, BridgeJson args = BridgeJson::array());
    void emitAll(Events& events);
    // Runs `body(events)` under m_mutex, then emits what it collected once
    // the lock is released; returns the body's result.
    template<class Body>
    Result<void> lockedThenEmit(Body&& body);
    std::string endpointForListing() const;
    Result<std::vector<OfferedModel>> listOfferedModels(std::string const& apikey);
    // Temperature, topP and `store` of the request settings for a model.
    void applyRequestSettingsLocked(gemini::GenerationConfig& config, std::string const& model) const;
    // An endpoint refused `store`: remembered, and left out from now on.
    // `endpoint` is the settings' EndPoint text ("" for the default one).
    void storeRefusedLocked(std::string const& endpoint);
    Result<std::shared_ptr<gemini::Client>> makeApiClient(gemini::ClientOptions options) const;
    // The shell whose file dialogs the bound methods use.
    Result<std::shared_ptr<ShellServices>> dialogShell() const;

    // The exchange (GeminiClientExchange.cpp, GeminiClientStream.cpp,
    // GeminiClientReplyEnd.cpp).
    bool captureExchangeLocked(Exchange& exchange);
    void failExchange(std::string const& reason);
    void runExchange(Exchange& exchange, std::string const& text);
    void announceReply(std::string const& sessionUuid, ReplyEnd end, std::chrono::milliseconds took, std::string const& reply);
    // Stopping and retrying the running exchange (GeminiClientStream.cpp).
    void cancelStreaming(bool byUser);
    // Waits `delay` before a new try; false when the exchange was cancelled
    // meanwhile (Stop, or closing).
    bool waitBeforeRetry(std::chrono::milliseconds delay);
    std::chrono::milliseconds retryDelay(int attempt) const;
    // Writes the kept exchanges, oldest first, as far as the store takes
    // them; each one written tells the page its reply is stored
    // (GeminiClientUnsaved.cpp).
    void writeUnsaved();
    void startUnsavedRetries();
    // The automatic title (GeminiClientTitles.cpp).
    void startTitle(std::string sessionUuid, std::string model, std::optional<std::string> instruction,
        std::vector<gemini::Content> history, std::shared_ptr<gemini::Client> client, std::optional<bool> store);
    void makeTitle(std::string const& sessionUuid, std::string const& model,
        std::optional<std::string> const& instruction, std::vector<gemini::Content> history,
        std::shared_ptr<gemini::Client> client, std::optional<bool> store);

    std::unique_ptr<State> const d;
};

} // namespace kestrel::engine
