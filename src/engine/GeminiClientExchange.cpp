// The streaming exchange of GeminiClient and the automatic title.

#include "engine/GeminiClient.h"

#include "core/Utf8Path.h"
#include "core/Uuid.h"
#include "engine/Diagnostics.h"
#include "engine/Formatting.h"
#include "engine/LocalFiles.h"
#include "store/FileType.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>

namespace kestrel::engine {

namespace {

int64_t unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

gemini::Part textPart(std::string text) { return gemini::Part { std::move(text), std::nullopt }; }

// Texts of the reply's end that the page shows under it or in its place.
constexpr char const* kEmptyReply = "empty reply";
constexpr char const* kStopped = "stopped";
constexpr char const* kReplyStreaming = "a reply is streaming";
constexpr char const* kNoReplyToRegenerate = "no reply to regenerate";
constexpr char const* kNotSavedPrefix = "not saved: ";

// The notice of a reply that ended for another reason than STOP; "" for a
// normal end. The reason is shown as sent, except the token limit.
std::string endedNotice(std::string const& finishReason)
{
    if (finishReason.empty() || finishReason == "STOP")
        return {};
    if (finishReason == "MAX_TOKENS")
        return "reply ended: output token limit reached";
    return "reply ended: " + finishReason;
}

// What a reply carried besides its text, gathered over its chunks.
//  - thought: the thought summaries' text (thought parts never reach the
//    reply's text or the history); each piece is sent as it arrives, the
//    whole text is stored.
//  - usage: the last usageMetadata, {"promptTokenCount", "candidatesTokenCount",
//    "thoughtsTokenCount", "totalTokenCount"} (plus the tool-prompt and cached
//    counts when there are any).
//  - search-entry: Google's Search Suggestions, renderedContent as sent (the
//    last one given).
//  - url-context: [{"url", "status"}], each address once, its last status.
struct ReplyExtras {
    std::string thought;
    std::optional<gemini::TokenUsage> usage;
    std::string searchEntry;
    std::vector<gemini::UrlRetrieval> urls;

    void addUrls(std::vector<gemini::UrlRetrieval> const& more)
    {
        for (auto const& url : more) {
            auto it = std::find_if(urls.begin(), urls.end(), [&](auto const& known) { return known.url == url.url; });
            if (it == urls.end())
                urls.push_back(url);
            else
                it->status = url.status;
        }
    }

    static BridgeJson usageJson(gemini::TokenUsage const& usage)
    {
        BridgeJson out = BridgeJson::object();
        out["promptTokenCount"] = usage.prompt;
        out["candidatesTokenCount"] = usage.reply;
        out["thoughtsTokenCount"] = usage.thoughts;
        out["totalTokenCount"] = usage.total;
        if (usage.toolPrompt > 0)
            out["toolUsePromptTokenCount"] = usage.toolPrompt;
        if (usage.cached > 0)
            out["cachedContentTokenCount"] = usage.cached;
        return out;
    }

    BridgeJson urlsJson() const
    {
        BridgeJson out = BridgeJson::array();
        for (auto const& url : urls)
            out.push_back(BridgeJson { { "url", url.url }, { "status", url.status } });
        return out;
    }

    // The extras shown at the reply's end, in the order they are sent.
    std::vector<std::pair<char const*, BridgeJson>> closing() const
    {
        std::vector<std::pair<char const*, BridgeJson>> out;
        if (!searchEntry.empty())
            out.emplace_back(kReplyExtraSearchEntry, BridgeJson(searchEntry));
        if (!urls.empty())
            out.emplace_back(kReplyExtraUrlContext, urlsJson());
        if (usage)
            out.emplace_back(kReplyExtraUsage, usageJson(*usage));
        return out;
    }

    // The rows stored with the model record.
    std::vector<store::ReplyExtra> records(std::string const& msgUuid, int64_t time) const
    {
        std::vector<store::ReplyExtra> out;
        auto row = [&](char const* kind, BridgeJson const& data) {
            out.push_back(store::ReplyExtra { 0, msgUuid, kind, data.dump(-1, ' ', false, BridgeJson::error_handler_t::replace), time });
        };
        if (!thought.empty())
            row(kReplyExtraThought, BridgeJson(thought));
        for (auto const& [kind, data] : closing())
            row(kind, data);
        return out;
    }
};

} // namespace

// The store writes of one exchange that failed, kept for one more try after
// the exchange, with the first failure's text for the page.
struct GeminiClient::PendingWrites {
    std::optional<store::Session> session;
    struct ExtFile {
        std::string path;
        std::string type;
    };
    std::vector<ExtFile> extFiles;
    bool records { false };
    bool updateTime { false };
    std::string firstError;

    void failed(Error const& error)
    {
        if (firstError.empty())
            firstError = error.message;
    }
    bool empty() const { return !session && extFiles.empty() && !records && !updateTime; }
};

// A user turn sent again: the prompt's stored record stays as it is.
struct ResendTurn {
    gemini::Content userTurn;
    store::MessageRecord userRecord;
};

// A pending file as read when its prompt is sent.
struct GeminiClient::Attachment {
    std::string path;
    store::FileType type;
    std::string bytes;
};

// What one exchange captured from the engine when it opened.
struct GeminiClient::Exchange {
    int64_t startTime { 0 };
    std::string sessionUuid;
    bool newSession { false };
    std::vector<Attachment> files;
    std::vector<gemini::Content> history; // before this exchange
    uint64_t historyGeneration { 0 };
    bool titled { false };
    std::string model;
    std::string instruction;
    gemini::GenerationConfig config;
    std::shared_ptr<gemini::Client> client;
    PendingWrites pending;
    std::optional<ResendTurn> resend; // a reply asked again
};

// A place in the exchange queue: taken in order, held until destroyed.
struct GeminiClient::QueueTurn {
    GeminiClient& self;
    explicit QueueTurn(GeminiClient& client)
        : self(client)
    {
        std::unique_lock lock(self.m_queueMutex);
        uint64_t ticket = self.m_nextTicket++;
        self.m_queueChanged.wait(lock, [&] { return self.m_servingTicket == ticket; });
    }
    ~QueueTurn()
    {
        std::lock_guard lock(self.m_queueMutex);
        ++self.m_servingTicket;
        self.m_queueChanged.notify_all();
    }
    QueueTurn(QueueTurn const&) = delete;
    QueueTurn& operator=(QueueTurn const&) = delete;
};

// Captures what the exchange needs from the engine; false without an API
// client. Stores the session row on its first exchange.
bool GeminiClient::captureExchangeLocked(Exchange& exchange)
{
    if (!m_client || !m_contentConfig)
        return false;
    exchange.startTime = unixNow();
    exchange.sessionUuid = m_sessionUUID;
    if (!m_sessionSaved) {
        store::Session session;
        session.Model = m_modelName;
        session.CreateTime = exchange.startTime;
        session.UpdateTime = exchange.startTime;
        session.Uuid = m_sessionUUID;
        session.Instruction = m_instruction;
        // Stored while the flag changes, so an instruction saved for
        // this session meanwhile always finds its row. A failure is
        // tried again after the exchange.
        if (auto saved = m_store->SaveSession(session); !saved) {
            exchange.pending.session = session;
            exchange.pending.failed(saved.error());
        }
        m_sessionSaved = true;
        exchange.newSession = true;
    }
    exchange.history = m_contents;
    exchange.historyGeneration = m_historyGeneration;
    exchange.titled = m_titled;
    exchange.model = m_modelName;
    exchange.instruction = m_instruction;
    exchange.config = *m_contentConfig;
    exchange.client = m_client;
    m_streaming = Streaming { exchange.sessionUuid, exchange.historyGeneration };
    return true;
}

Result<void> GeminiClient::SendMessageStream(std::string const& text)
{
    // Wait for the exchanges queued before this one.
    QueueTurn turn(*this);

    // The page clears its chips on every send, so the pending list goes too.
    std::vector<std::string> paths;
    {
        Lock lock(m_mutex);
        paths = std::move(m_uploadFilePath);
        m_uploadFilePath.clear();
    }
    // Every file is read before anything is stored or sent: one that changed
    // since it was attached (gone, no longer a regular file, grown past the
    // limit, unreadable) fails the exchange with its reason, and the prompt
    // is not sent. The page puts it back into the composer.
    std::vector<Attachment> files;
    for (auto const& path : paths) {
        diag::err("process file: " + path);
        auto type = store::GetFileType(path);
        if (!type)
            continue;
        auto bytes = readAttachment(pathFromUtf8(path), kMaxAttachmentBytes);
        if (!bytes) {
            auto const reason = path + " changed since it was attached: " + bytes.error().message;
            failExchange(reason);
            return fail(ErrorKind::Invalid, reason);
        }
        files.push_back(Attachment { path, std::move(*type), std::move(*bytes) });
    }

    Exchange exchange;
    bool ready;
    {
        Lock lock(m_mutex);
        ready = captureExchangeLocked(exchange);
    }
    if (!ready) {
        failExchange(kClientIsNil);
        return {};
    }
    exchange.files = std::move(files);
    runExchange(exchange, text);
    return {};
}

Result<void> GeminiClient::RegenerateLastReply()
{
    {
        std::lock_guard lock(m_queueMutex);
        if (m_servingTicket != m_nextTicket)
            return fail(ErrorKind::State, kReplyStreaming);
    }
    QueueTurn turn(*this);

    Exchange exchange;
    {
        Lock lock(m_mutex);
        auto const n = m_contents.size();
        if (!m_sessionSaved || n < 2 || m_contents[n - 1].role != "model" || m_contents[n - 2].role != "user")
            return fail(ErrorKind::State, kNoReplyToRegenerate);
        // The stored records must end with the exchange the history ends with:
        // a failed exchange after it is not in the history.
        auto stored = m_store->GetHistoryMessage(m_sessionUUID);
        if (!stored)
            return fail(stored.error());
        auto const& records = *stored;
        auto const r = records.size();
        if (r < 2 || records[r - 1].Role != "model" || records[r - 1].IsError || records[r - 2].Role != "user")
            return fail(ErrorKind::State, kNoReplyToRegenerate);
        if (!m_client || !m_contentConfig)
            return fail(ErrorKind::State, kClientIsNil);
        TRY_VOID(m_store->DeleteMessageRecord(records[r - 1].MsgUUID));
        ResendTurn resend { std::move(m_contents[n - 2]), records[r - 2] };
        m_contents.resize(n - 2);
        captureExchangeLocked(exchange);
        exchange.resend = std::move(resend);
    }
    auto const prompt = exchange.resend->userRecord.Message;
    runExchange(exchange, prompt);
    return {};
}

// An exchange that cannot start (no successful Init, an attachment that
// changed): the page sees a failed reply with `reason`, and nothing is
// stored or sent.
void GeminiClient::failExchange(std::string const& reason)
{
    diag::err("response error: " + reason);
    auto id = uuid::v1();
    for (bool finished : { false, true }) {
        ChatMessageEvent event { finished ? "append" : "add", Message { "model", "", true, reason, id, finished } };
        emit("chat-message", oneArgument(toBridge(event)));
    }
}

void GeminiClient::runExchange(Exchange& ex, std::string const& text)
{
    if (ex.newSession) {
        emit("update-session-list");
        emit("set-session-id", oneArgument(ex.sessionUuid));
    }

    store::MessageRecord userRecord;
    gemini::Content userTurn { "user", { textPart(text) } };
    if (ex.resend) {
        userRecord = std::move(ex.resend->userRecord);
        userTurn = std::move(ex.resend->userTurn);
    } else {
        userRecord.Time = ex.startTime;
        userRecord.Role = "user";
        userRecord.Message = text;
        userRecord.Uuid = ex.sessionUuid;
        userRecord.MsgUUID = uuid::v1();
        userRecord.HasExtFiles = !ex.files.empty();
    }
    for (auto& file : ex.files) {
        // After one failed write the store is taken to be unavailable: the
        // rest wait for the retry instead of each waiting out a lock.
        if (!ex.pending.empty()) {
            ex.pending.extFiles.push_back({ file.path, file.type.category });
        } else if (auto recorded = m_store->RecordExtFile(file.path, userRecord.MsgUUID, file.type.category); !recorded) {
            ex.pending.extFiles.push_back({ file.path, file.type.category });
            ex.pending.failed(recorded.error());
        }
        userTurn.parts.push_back(gemini::Part { "", gemini::Blob { file.type.mimeType, std::move(file.bytes) } });
    }

    // The request is the captured history with this turn after it. The turn
    // moves there rather than being copied: its attachments may run to
    // megabytes. A closing engine sends nothing: the prompt is only stored.
    ex.history.push_back(std::move(userTurn));
    std::unique_ptr<gemini::Stream> stream;
    auto const sentAt = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_cancelMutex);
        m_activeCancelled = m_closing;
        if (!m_closing) {
            stream = ex.client->streamGenerateContent(ex.model, ex.history, ex.config);
            m_activeStream = stream.get();
        }
    }

    store::MessageRecord modelRecord;
    modelRecord.Role = "model";
    modelRecord.Uuid = ex.sessionUuid;
    modelRecord.MsgUUID = uuid::v1();

    bool firstEvent = true;
    bool failed = false;
    std::string errorText;
    bool replyTimeSet = false;
    std::string finishReason;
    WebSourceList sources;
    ReplyExtras extras;
    gemini::Content modelTurn { "model", {} };

    auto chatWith = [&](std::string message, bool finished, bool isError, std::string const& errInfo) {
        ChatMessageEvent event { firstEvent ? "add" : "append",
            Message { "model", std::move(message), isError, errInfo, modelRecord.MsgUUID, finished } };
        firstEvent = false;
        emit("chat-message", oneArgument(toBridge(event)));
    };
    auto chat = [&](std::string message, bool finished) { chatWith(std::move(message), finished, failed, errorText); };
    // "chat-message-extra" goes out between the reply's "chat-message" events,
    // in the order the reply carried it; it never starts the message ("add").
    auto extra = [&](char const* kind, BridgeJson data) {
        emit("chat-message-extra", oneArgument(toBridge(ReplyExtraEvent { modelRecord.MsgUUID, kind, std::move(data) })));
    };

    while (stream) {
        auto item = stream->next();
        if (!item)
            break;
        if (!replyTimeSet) {
            modelRecord.Time = unixNow();
            replyTimeSet = true;
        }
        if (!*item) {
            diag::err("response error: " + item->error().message);
            failed = true;
            errorText = item->error().message;
            modelRecord.IsError = true;
            modelRecord.ErrInfo = errorText;
            chat("", false);
            continue;
        }
        auto const& chunk = **item;
        if (auto reason = chunk.finishReason(); !reason.empty())
            finishReason = std::move(reason);
        if (auto usage = chunk.usage())
            extras.usage = *usage;
        if (auto thought = chunk.thoughtText(); !thought.empty()) {
            extras.thought += thought;
            extra(kReplyExtraThought, BridgeJson(std::move(thought)));
        }
        std::string imageUuid;
        for (auto const& candidate : chunk.candidates()) {
            for (auto const& blob : candidate.inlineData) {
                if (!blob.mimeType.starts_with("image/"))
                    continue;
                auto id = uuid::v1();
                if (m_store->SaveInlineData(blob.bytes, blob.mimeType, ex.sessionUuid, modelRecord.MsgUUID, id))
                    imageUuid = id;
            }
            for (auto const& source : candidate.sources)
                sources.add(source.title, source.uri);
            if (!candidate.searchEntryPoint.empty())
                extras.searchEntry = candidate.searchEntryPoint;
            extras.addUrls(candidate.urls);
        }
        auto shown = displayText(chunk.text(), chunk.executableCode(), imageUuid, chunk.codeExecutionResult());
        if (shown.empty())
            continue;
        modelRecord.Message += shown;
        modelTurn.parts.push_back(textPart(shown));
        chat(shown, false);
    }
    bool cancelled;
    bool stopped;
    {
        std::lock_guard lock(m_cancelMutex);
        cancelled = m_activeCancelled;
        stopped = m_activeStopped && !m_closing;
        m_activeStream = nullptr;
        m_activeCancelled = false;
        m_activeStopped = false;
    }
    stream.reset(); // lets go of the request body
    // A reply cancelled before anything arrived (or never sent, at shutdown)
    // is dated now, so that it follows its prompt in the stored history.
    if (cancelled && !replyTimeSet)
        modelRecord.Time = unixNow();

    if (!sources.empty()) {
        modelRecord.Message += sources.text();
        chat(sources.text(), false);
    }
    for (auto& [kind, data] : extras.closing())
        extra(kind, std::move(data));
    auto extraRows = extras.records(modelRecord.MsgUUID, modelRecord.Time);

    // How the reply ended. A cancelled one keeps what arrived, as it is; one
    // the user stopped says so, and fails when nothing had arrived.
    std::string notice;
    if (!failed && stopped) {
        if (modelRecord.Message.empty()) {
            failed = true;
            errorText = kStopped;
            modelRecord.IsError = true;
            modelRecord.ErrInfo = errorText;
        } else {
            notice = kStopped;
            modelRecord.ErrInfo = notice;
        }
    } else if (!failed && !cancelled) {
        notice = endedNotice(finishReason);
        if (notice.empty() && modelRecord.Message.empty()) {
            // Nothing to show and no reason given: the reply failed.
            failed = true;
            errorText = kEmptyReply;
            modelRecord.IsError = true;
            modelRecord.ErrInfo = errorText;
        } else if (!notice.empty()) {
            modelRecord.ErrInfo = notice; // IsError stays false: a notice, not a failure
        }
    }

    // Both records in one write, so that a session loaded meanwhile never
    // holds the prompt without its reply. Stored before the last event, which
    // tells the page when they could not be.
    userRecord.ResponseIsError = failed;
    modelRecord.Finished = !failed;
    // A session deleted while the reply streamed (by the user here, or by
    // another process) takes no more records: the exchange starts a new
    // session of its own, which becomes the current one if the deleted one
    // still was.
    auto storeInNewSession = [&]() -> Result<void> {
        store::Session session;
        session.Model = ex.model;
        session.CreateTime = session.UpdateTime = unixNow();
        session.Uuid = uuid::v4();
        session.Instruction = ex.instruction;
        TRY_VOID(m_store->SaveExchangeInNewSession(session, userRecord, modelRecord, extraRows));
        diag::err("session " + ex.sessionUuid + " was deleted: the exchange is stored in " + session.Uuid);
        userRecord.Uuid = modelRecord.Uuid = session.Uuid;
        bool current;
        {
            Lock lock(m_mutex);
            current = m_sessionUUID == ex.sessionUuid;
            if (current) {
                m_sessionUUID = session.Uuid;
                m_sessionSaved = true;
                m_titled = false;
                m_contents.clear(); // this exchange's turns are the new session's history
            }
        }
        ex.sessionUuid = session.Uuid;
        ex.titled = false;
        if (current)
            emit("set-session-id", oneArgument(session.Uuid));
        return {};
    };
    auto saveRecords = [&]() -> Result<void> {
        auto saved = ex.resend ? m_store->SaveReplyRecord(modelRecord, extraRows)
                               : m_store->SaveExchangeRecords(userRecord, modelRecord, extraRows);
        if (saved || saved.error().kind != ErrorKind::NotFound)
            return saved;
        return storeInNewSession();
    };
    if (!ex.pending.empty()) {
        ex.pending.records = ex.pending.updateTime = true;
    } else if (auto saved = saveRecords(); !saved) {
        ex.pending.records = ex.pending.updateTime = true;
        ex.pending.failed(saved.error());
    } else if (auto touched = m_store->UpdateSessionUpdateTime(ex.sessionUuid); !touched) {
        ex.pending.updateTime = true;
        ex.pending.failed(touched.error());
    }
    if (!ex.pending.empty()) {
        diag::err("not saved: " + ex.pending.firstError);
        chatWith("", true, true, kNotSavedPrefix + ex.pending.firstError);
    } else {
        chatWith("", true, failed, failed ? errorText : notice);
    }
    emit("update-session-list");
    auto const end = stopped ? ReplyEnd::Stopped : cancelled ? ReplyEnd::Cancelled
        : failed                                             ? ReplyEnd::Failed
                                                             : ReplyEnd::Finished;
    announceReply(ex.sessionUuid, end,
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sentAt), modelRecord.Message);
    if (!ex.pending.empty())
        retryWrites(ex.pending, userRecord, modelRecord, extraRows, ex.sessionUuid, ex.resend.has_value());

    // The history of this exchange's session as it stands now: a failed turn,
    // or one with nothing to send back, leaves it.
    auto history = std::move(ex.history);
    bool keep = !failed && !modelTurn.parts.empty();
    if (keep)
        history.push_back(std::move(modelTurn));
    else
        history.pop_back();
    bool makeTitle;
    {
        Lock lock(m_mutex);
        m_streaming.reset();
        bool titled = m_sessionUUID == ex.sessionUuid ? m_titled : ex.titled;
        makeTitle = (!cancelled || stopped) && !titled && m_config.GenSessionName
            && static_cast<int64_t>(history.size()) >= 2 * m_config.GenSessionAfter;
        if (keep && m_historyGeneration == ex.historyGeneration) {
            // The two turns move to the engine's history unless the title
            // needs them too.
            auto first = history.end() - 2;
            if (makeTitle) {
                m_contents.insert(m_contents.end(), first, history.end());
            } else {
                m_contents.insert(m_contents.end(), std::make_move_iterator(first), std::make_move_iterator(history.end()));
                history.erase(first, history.end());
            }
        }
    }
    if (makeTitle)
        startTitle(ex.sessionUuid, ex.model, ex.instruction, std::move(history), ex.client);
}

// A long reply that finished while the user was elsewhere is announced on
// the desktop with its session's name and its first line.
void GeminiClient::announceReply(std::string const& sessionUuid, ReplyEnd end, std::chrono::milliseconds took, std::string const& reply)
{
    // Asking for the focus only when the rest would announce it.
    if (!shouldAnnounceReply(end, took, false, m_options.announceRepliesAfter))
        return;
    std::shared_ptr<ShellServices> shell;
    {
        Lock lock(m_mutex);
        shell = m_shell;
    }
    if (!shell || !shouldAnnounceReply(end, took, shell->windowFocused(), m_options.announceRepliesAfter))
        return;
    auto session = m_store->GetSessisonByUUID(sessionUuid);
    shell->notify(notificationTitle(session ? session->SessionName : ""), notificationBody(reply));
}

// One more try, in the order of the first: session row, attachment rows, the
// two records, the update time. The store's busy timeout makes each wait for
// a lock that another connection holds.
void GeminiClient::retryWrites(PendingWrites& pending, store::MessageRecord const& userRecord,
    store::MessageRecord const& modelRecord, std::vector<store::ReplyExtra> const& extras,
    std::string const& sessionUuid, bool replyOnly)
{
    bool stored = true;
    auto attempt = [&](Result<void> result) {
        if (!result) {
            stored = false;
            diag::err("not saved after a second try: " + result.error().message);
        }
    };
    if (pending.session) {
        auto saved = m_store->SaveSession(*pending.session);
        if (!saved) {
            // The session's next exchange stores the row again.
            Lock lock(m_mutex);
            if (m_sessionUUID == sessionUuid)
                m_sessionSaved = false;
        }
        attempt(std::move(saved));
    }
    for (auto const& file : pending.extFiles)
        attempt(m_store->RecordExtFile(file.path, userRecord.MsgUUID, file.type));
    if (pending.records)
        attempt(replyOnly ? m_store->SaveReplyRecord(modelRecord, extras)
                          : m_store->SaveExchangeRecords(userRecord, modelRecord, extras));
    if (pending.updateTime)
        attempt(m_store->UpdateSessionUpdateTime(sessionUuid));
    if (stored)
        emit("update-session-list");
}

void GeminiClient::CancelExchange() { cancelStreaming(false); }

void GeminiClient::StopMessageStream() { cancelStreaming(true); }

void GeminiClient::cancelStreaming(bool byUser)
{
    std::lock_guard lock(m_cancelMutex);
    if (m_activeStream) {
        m_activeCancelled = true;
        m_activeStopped = m_activeStopped || byUser;
        m_activeStream->cancel();
    }
}

bool GeminiClient::Shutdown(std::chrono::milliseconds wait)
{
    {
        std::lock_guard lock(m_cancelMutex);
        m_closing = true;
        if (m_activeStream) {
            m_activeCancelled = true;
            m_activeStream->cancel();
        }
    }
    std::unique_lock lock(m_queueMutex);
    return m_queueChanged.wait_for(lock, wait, [&] { return m_servingTicket == m_nextTicket; });
}

void GeminiClient::startTitle(std::string sessionUuid, std::string model, std::string instruction,
    std::vector<gemini::Content> history, std::shared_ptr<gemini::Client> client)
{
    auto tasks = m_tasks;
    {
        std::lock_guard lock(tasks->mutex);
        ++tasks->running;
    }
    std::thread([self = shared_from_this(), tasks, sessionUuid = std::move(sessionUuid), model = std::move(model),
                    instruction = std::move(instruction), history = std::move(history),
                    client = std::move(client)]() mutable {
        self->makeTitle(sessionUuid, model, instruction, std::move(history), std::move(client));
        self.reset();
        std::lock_guard lock(tasks->mutex);
        --tasks->running;
        tasks->changed.notify_all();
    }).detach();
}

void GeminiClient::makeTitle(std::string const& sessionUuid, std::string const& model,
    std::string const& instruction, std::vector<gemini::Content> history, std::shared_ptr<gemini::Client> client)
{
    history.push_back(gemini::Content { "user", { textPart(kTitlePrompt) } });
    gemini::GenerationConfig config;
    config.systemInstruction = instruction;
    auto stream = client->streamGenerateContent(model, history, config);
    std::string title;
    while (auto item = stream->next()) {
        if (*item)
            title += (*item)->text();
    }
    if (!m_store->UpdateSessionTitle(sessionUuid, title))
        return;
    {
        Lock lock(m_mutex);
        if (m_sessionUUID == sessionUuid)
            m_titled = true;
    }
    emit("update-session-list");
}

} // namespace kestrel::engine
