// The streaming exchange of GeminiClient and the automatic title.

#include "engine/GeminiClient.h"

#include "core/Utf8Path.h"
#include "core/Uuid.h"
#include "engine/Diagnostics.h"
#include "engine/Formatting.h"
#include "engine/LocalFiles.h"
#include "engine/ReplyParts.h"
#include "gemini/ApiError.h"
#include "store/FileType.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace kestrel::engine {

namespace {

int64_t unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

gemini::Part textPart(std::string text) { return gemini::Part { std::move(text), std::nullopt }; }

// Base64 text of the inline data in `contents`.
size_t encodedInlineSize(std::vector<gemini::Content> const& contents)
{
    size_t total = 0;
    for (auto const& content : contents)
        for (auto const& part : content.parts)
            if (part.inlineData)
                total += (part.inlineData->bytes.size() + 2) / 3 * 4;
    return total;
}

// Takes generated images out of the history, oldest first, until the
// request's inline data fits in `limit` (the last turn, the prompt with its
// attachments, is never touched). A model turn left with nothing goes with
// its prompt. How many images left.
size_t fitInlineLimit(std::vector<gemini::Content>& contents, size_t limit)
{
    size_t total = encodedInlineSize(contents);
    if (total <= limit)
        return 0;
    size_t removed = 0;
    for (size_t i = 0; i + 1 < contents.size() && total > limit; ++i) {
        if (contents[i].role != "model")
            continue;
        auto& parts = contents[i].parts;
        for (auto it = parts.begin(); it != parts.end() && total > limit;) {
            if (it->inlineData) {
                total -= (it->inlineData->bytes.size() + 2) / 3 * 4;
                it = parts.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    // Turns left empty leave with their pair.
    for (size_t i = 0; i + 1 < contents.size();) {
        bool emptyModel = contents[i + 1].role == "model" && contents[i].role == "user"
            && !std::any_of(contents[i + 1].parts.begin(), contents[i + 1].parts.end(), carriesSomething);
        if (emptyModel && i + 2 < contents.size())
            contents.erase(contents.begin() + static_cast<std::ptrdiff_t>(i), contents.begin() + static_cast<std::ptrdiff_t>(i + 2));
        else
            ++i;
    }
    return removed;
}

// Texts of the reply's end that the page shows under it or in its place.
constexpr char const* kEmptyReply = "empty reply";
constexpr char const* kStopped = "stopped";
// Generated images that stayed out of a request (past the inline limit).
constexpr char const* kImagesLeftOutPrefix = "older images left out of the request: ";
constexpr char const* kReplyStreaming = "a reply is streaming";
constexpr char const* kNoReplyToRegenerate = "no reply to regenerate";
constexpr char const* kNotSavedPrefix = "not saved: ";
// The errInfo of a reply stored while it streams: a process that ends before
// the reply does leaves it marked so.
constexpr char const* kUnfinished = "unfinished";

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
//  - citations: citationMetadata's sources, each once, in arrival order.
//  - finish-message: the candidate's finishMessage (the last one given).
//  - model-version: the model that answered (the last modelVersion given).
struct ReplyExtras {
    std::string thought;
    std::optional<gemini::TokenUsage> usage;
    std::string searchEntry;
    std::vector<gemini::UrlRetrieval> urls;
    std::vector<gemini::Citation> citations;
    std::string finishMessage;
    std::string modelVersion;

    void addCitations(std::vector<gemini::Citation> const& more)
    {
        for (auto const& citation : more) {
            if (std::find(citations.begin(), citations.end(), citation) == citations.end())
                citations.push_back(citation);
        }
    }

    BridgeJson citationsJson() const
    {
        BridgeJson out = BridgeJson::array();
        for (auto const& c : citations) {
            BridgeJson item = { { "uri", c.uri }, { "title", c.title }, { "license", c.license } };
            if (c.startIndex >= 0)
                item["startIndex"] = c.startIndex;
            if (c.endIndex >= 0)
                item["endIndex"] = c.endIndex;
            out.push_back(std::move(item));
        }
        return out;
    }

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
        if (!citations.empty())
            out.emplace_back(kReplyExtraCitations, citationsJson());
        if (!finishMessage.empty())
            out.emplace_back(kReplyExtraFinishMessage, BridgeJson(finishMessage));
        if (!modelVersion.empty())
            out.emplace_back(kReplyExtraModelVersion, BridgeJson(modelVersion));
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
        for (auto const& [kind, data] : closing()) {
            // The answering model is kept as plain text, in a table of its own.
            if (std::string_view(kind) == kReplyExtraModelVersion)
                out.push_back(store::ReplyExtra { 0, msgUuid, kind, modelVersion, time });
            else
                row(kind, data);
        }
        return out;
    }
};

// Stores the reply of a running exchange as it grows, on a thread of its
// own: save() hands over the newest copy (one not yet written is replaced),
// finish() writes what is left and ends the thread.
class RunningSaver {
public:
    explicit RunningSaver(store::Store& store)
        : m_store(store)
    {
    }
    ~RunningSaver() { finish(); }
    RunningSaver(RunningSaver const&) = delete;
    RunningSaver& operator=(RunningSaver const&) = delete;

    void save(store::MessageRecord record)
    {
        std::lock_guard lock(m_mutex);
        m_next = std::move(record);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_wake.notify_one();
    }

    void finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
            m_wake.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_next || m_done; });
            if (!m_next)
                return;
            auto record = std::move(*m_next);
            m_next.reset();
            lock.unlock();
            if (auto saved = m_store.SaveRunningRecord(record); !saved)
                diag::err("reply so far not saved: " + saved.error().message);
            lock.lock();
        }
    }

    store::Store& m_store;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<store::MessageRecord> m_next;
    bool m_done { false };
    std::thread m_thread;
};

} // namespace

// The store writes of one exchange that failed, kept until the store takes
// them, with the first failure's text for the page. `records` covers the
// prompt stored when it was sent, both final records and the update time.
struct GeminiClient::PendingWrites {
    std::optional<store::Session> session;
    struct ExtFile {
        std::string path;
        std::string type;
    };
    std::vector<ExtFile> extFiles;
    bool records { false };
    std::string firstError;

    void failed(Error const& error)
    {
        if (firstError.empty())
            firstError = error.message;
    }
    bool empty() const { return !session && extFiles.empty() && !records; }
};

// An exchange whose writes failed: what they write, and how its reply ended
// (told to the page again once they are written).
struct GeminiClient::UnsavedExchange {
    PendingWrites pending;
    store::MessageRecord userRecord;
    store::MessageRecord modelRecord;
    std::vector<store::ReplyExtra> extras;
    std::string replyParts;
    bool replyOnly { false };
    bool failed { false };
    std::string endText; // the errInfo of the reply's last event when stored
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
    std::string endpoint; // the settings' EndPoint ("" = the default one)
    gemini::GenerationConfig config;
    std::shared_ptr<gemini::Client> client;
    PendingWrites pending;
    std::optional<ResendTurn> resend; // a reply asked again
    std::string apiKey;               // left out of every error text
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
    exchange.endpoint = m_config.EndPoint;
    exchange.client = m_client;
    exchange.apiKey = m_apikey;
    m_streaming = Streaming { exchange.sessionUuid, exchange.historyGeneration, {}, {} };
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
    // No empty text part: a prompt of attachments only sends just them.
    gemini::Content userTurn { "user", {} };
    if (!text.empty())
        userTurn.parts.push_back(textPart(text));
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

    // The prompt is stored as it is sent (a reply asked again keeps its
    // stored one), so that it outlives a process killed mid-reply.
    auto promptSavedAt = std::chrono::steady_clock::now();
    store::MessageRecord modelRecord;
    modelRecord.Role = "model";
    modelRecord.Uuid = ex.sessionUuid;
    modelRecord.MsgUUID = uuid::v1();
    {
        Lock lock(m_mutex);
        if (m_streaming) {
            if (!ex.resend) // a prompt asked again was stored before
                m_streaming->promptId = userRecord.MsgUUID;
            m_streaming->replyId = modelRecord.MsgUUID;
        }
    }
    // Exchanges kept unsaved go first, so that the records stay in order.
    writeUnsaved();
    if (!ex.resend && ex.pending.empty()) {
        if (auto saved = m_store->SaveRunningRecord(userRecord); !saved) {
            // A deleted session is settled by the exchange's last write.
            if (saved.error().kind != ErrorKind::NotFound) {
                ex.pending.records = true;
                ex.pending.failed(saved.error());
            }
        }
    }
    // The reply so far, stored at most every partialSaveInterval while it
    // streams, marked unfinished, by a thread of its own so that the stream
    // never waits for the disk (a newer copy replaces one not yet written);
    // a failure waits for the next one or the exchange's last write.
    RunningSaver saver(*m_store);
    auto saveSoFar = [&] {
        if (!ex.pending.empty() || modelRecord.Message.empty()
            || std::chrono::steady_clock::now() - promptSavedAt < m_options.partialSaveInterval)
            return;
        auto partial = modelRecord;
        partial.IsError = false;
        partial.ErrInfo = kUnfinished;
        partial.Finished = false;
        saver.save(std::move(partial));
        promptSavedAt = std::chrono::steady_clock::now();
    };

    // The request is the captured history with this turn after it. The turn
    // moves there rather than being copied: its attachments may run to
    // megabytes. A closing engine sends nothing: the prompt is only stored.
    ex.history.push_back(std::move(userTurn));
    // Generated images travel back in the history; past the request's inline
    // limit the oldest stay out of this request and of its title request.
    // The engine's history keeps them (and the screen shows them): the
    // next request leaves them out again while they do not fit.
    size_t const imagesLeftOut = fitInlineLimit(ex.history, m_options.inlineRequestLimit);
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

    bool firstEvent = true;
    bool anythingArrived = false;
    int retries = 0;
    std::optional<gemini::ApiErrorText> apiError;
    bool failed = false;
    std::string errorText;
    bool replyTimeSet = false;
    std::string finishReason;
    WebSourceList sources;
    ReplyExtras extras;
    // The reply's parts as they arrived, for the history and reply_parts.
    gemini::Content modelTurn { "model", {} };
    BridgeJson keptParts = BridgeJson::array();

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

    // An endpoint that does not know `store` (an older proxy answers 400
    // naming it) gets the request once more without it, and from then on
    // none carries it.
    std::optional<std::optional<Result<gemini::Chunk>>> first;
    if (stream && ex.config.store) {
        first = stream->next();
        if (*first && !**first && refusesStoreField((**first).error())) {
            diag::err("the endpoint refused store: sending again without it");
            ex.config.store.reset();
            {
                Lock lock(m_mutex);
                storeRefusedLocked(ex.endpoint);
            }
            std::lock_guard lock(m_cancelMutex);
            m_activeStream = nullptr;
            stream.reset();
            if (!m_activeCancelled) {
                stream = ex.client->streamGenerateContent(ex.model, ex.history, ex.config);
                m_activeStream = stream.get();
            }
            first.reset();
        }
    }

    while (stream) {
        auto item = first ? std::move(*first) : stream->next();
        first.reset();
        if (!item)
            break;
        if (!replyTimeSet) {
            modelRecord.Time = unixNow();
            replyTimeSet = true;
        }
        if (!*item) {
            auto message = gemini::withoutApiKey(item->error().message, ex.apiKey);
            auto const code = item->error().code;
            // An overloaded (503) or failing (500) server is asked again, a
            // little later each time, while nothing of the reply has come.
            if (!anythingArrived && !failed && retries < kMaxRetries && item->error().kind == ErrorKind::Http
                && (code == 503 || code == 500)) {
                ++retries;
                auto const delay = retryDelay(retries);
                diag::err("response error, new try " + std::to_string(retries) + " of " + std::to_string(kMaxRetries)
                    + " in " + std::to_string(delay.count()) + " ms: " + message);
                extra(kReplyExtraRetry,
                    BridgeJson { { "attempt", retries }, { "of", kMaxRetries }, { "delayMs", delay.count() } });
                if (!waitBeforeRetry(delay))
                    break;
                std::unique_ptr<gemini::Stream> done;
                {
                    std::lock_guard lock(m_cancelMutex);
                    done = std::move(stream);
                    if (!m_activeCancelled) {
                        stream = ex.client->streamGenerateContent(ex.model, ex.history, ex.config);
                        m_activeStream = stream.get();
                    } else {
                        m_activeStream = nullptr;
                    }
                }
                continue;
            }
            diag::err("response error: " + message);
            failed = true;
            apiError = gemini::parseApiErrorText(message);
            errorText = std::move(message);
            modelRecord.IsError = true;
            modelRecord.ErrInfo = errorText;
            chat("", false);
            continue;
        }
        auto const& chunk = **item;
        anythingArrived = true;
        if (auto version = chunk.modelVersion(); !version.empty())
            extras.modelVersion = std::move(version);
        if (auto finishMessage = chunk.finishMessage(); !finishMessage.empty())
            extras.finishMessage = std::move(finishMessage);
        if (auto reason = chunk.finishReason(); !reason.empty())
            finishReason = std::move(reason);
        if (auto usage = chunk.usage())
            extras.usage = *usage;
        if (auto thought = chunk.thoughtText(); !thought.empty()) {
            extras.thought += thought;
            extra(kReplyExtraThought, BridgeJson(std::move(thought)));
        }
        // The stored images of the first candidate by their place among its
        // inline data; an image of another candidate is shown at the end.
        std::vector<std::string> imageUuids;
        std::string otherImage;
        for (size_t n = 0; n < chunk.candidates().size(); ++n) {
            auto const& candidate = chunk.candidates()[n];
            for (auto const& blob : candidate.inlineData) {
                std::string id;
                if (blob.mimeType.starts_with("image/")) {
                    auto fresh = uuid::v1();
                    if (m_store->SaveInlineData(blob.bytes, blob.mimeType, ex.sessionUuid, modelRecord.MsgUUID, fresh))
                        id = std::move(fresh);
                }
                if (n == 0)
                    imageUuids.push_back(std::move(id));
                else if (!id.empty())
                    otherImage = std::move(id);
            }
            for (auto const& source : candidate.sources)
                sources.add(source.title, source.uri);
            if (!candidate.searchEntryPoint.empty())
                extras.searchEntry = candidate.searchEntryPoint;
            extras.addUrls(candidate.urls);
            if (n == 0)
                extras.addCitations(candidate.citations);
        }
        // Each part goes back as it came, signature and all; an image only
        // when it is stored, so that a reopened session sends it too.
        for (auto& arrived : chunk.parts()) {
            std::string stored;
            if (arrived.part.inlineData) {
                auto k = static_cast<size_t>(arrived.inlineIndex);
                if (k >= imageUuids.size() || imageUuids[k].empty())
                    continue;
                stored = imageUuids[k];
                arrived.part.inlineData->bytes = chunk.candidates().front().inlineData[k].bytes;
            }
            if (!carriesSomething(arrived.part))
                continue;
            keptParts.push_back(keptPart(arrived.part, stored));
            modelTurn.parts.push_back(std::move(arrived.part));
        }
        auto shown = displayParts(chunk.shownParts(), imageUuids);
        if (!otherImage.empty())
            shown += "\n" + imageLink(otherImage) + "\n";
        if (shown.empty())
            continue;
        modelRecord.Message += shown;
        chat(shown, false);
        saveSoFar();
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
    if (failed && apiError) {
        auto const model = stripModelsPrefix(trimSpaces(ex.model));
        if (apiError->code == 429)
            extra(kReplyExtraQuota, BridgeJson { { "message", apiError->message }, { "retryDelay", apiError->retryDelay } });
        else if (apiError->code == 404 && apiError->status == "NOT_FOUND" && !model.empty()
            && apiError->message.find(model) != std::string::npos)
            extra(kReplyExtraModelUnavailable, BridgeJson { { "model", model } });
    }
    auto extraRows = extras.records(modelRecord.MsgUUID, modelRecord.Time);
    auto const replyParts = keptParts.empty() ? std::string() : keptParts.dump(-1, ' ', false, BridgeJson::error_handler_t::replace);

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
    if (!failed && imagesLeftOut > 0) {
        auto left = std::string(kImagesLeftOutPrefix) + std::to_string(imagesLeftOut);
        notice = notice.empty() ? left : notice + "; " + left;
        modelRecord.ErrInfo = notice;
    }

    saver.finish(); // its last save goes before the exchange's last write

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
        TRY_VOID(m_store->SaveExchangeInNewSession(session, userRecord, modelRecord, extraRows, replyParts));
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
        auto saved = ex.resend ? m_store->SaveReplyRecord(modelRecord, extraRows, replyParts)
                               : m_store->SaveExchangeRecords(userRecord, modelRecord, extraRows, replyParts);
        if (saved || saved.error().kind != ErrorKind::NotFound)
            return saved;
        return storeInNewSession();
    };
    if (!ex.pending.empty()) {
        ex.pending.records = true;
    } else if (auto saved = saveRecords(); !saved) {
        ex.pending.records = true;
        ex.pending.failed(saved.error());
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
    if (!ex.pending.empty()) {
        // Kept until written: tried once more now, after the ones kept
        // before it, then with every later exchange and on a timer.
        auto unsaved = std::make_shared<UnsavedExchange>(UnsavedExchange { std::move(ex.pending), userRecord,
            modelRecord, std::move(extraRows), replyParts, ex.resend.has_value(), failed, failed ? errorText : notice });
        {
            std::lock_guard lock(m_unsavedMutex);
            m_unsaved.push_back(std::move(unsaved));
        }
        writeUnsaved();
        startUnsavedRetries();
    } else {
        writeUnsaved();
    }

    // The history of this exchange's session as it stands now: a failed turn,
    // or one with nothing to send back (on either side), leaves it.
    auto history = std::move(ex.history);
    bool keep = !failed && !modelTurn.parts.empty() && !history.back().parts.empty();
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
        startTitle(ex.sessionUuid, ex.model, ex.config.systemInstruction, std::move(history), ex.client, ex.config.store);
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

// The kept exchanges in order, each as far as the store takes it: session
// row, attachment rows, then both records with the update time. What is
// written is not written again; the first failure stops the round, so later
// records never go before the session row they need.
void GeminiClient::writeUnsaved()
{
    std::vector<std::shared_ptr<UnsavedExchange>> written;
    {
        std::lock_guard lock(m_unsavedMutex);
        while (!m_unsaved.empty()) {
            auto& u = *m_unsaved.front();
            auto& pending = u.pending;
            auto attempt = [&](Result<void> result) {
                if (result)
                    return true;
                diag::err("still not saved: " + result.error().message);
                return false;
            };
            if (pending.session) {
                if (!attempt(m_store->SaveSession(*pending.session)))
                    break;
                pending.session.reset();
            }
            bool filesDone = true;
            while (!pending.extFiles.empty()) {
                auto const& file = pending.extFiles.front();
                if (!attempt(m_store->RecordExtFile(file.path, u.userRecord.MsgUUID, file.type))) {
                    filesDone = false;
                    break;
                }
                pending.extFiles.erase(pending.extFiles.begin());
            }
            if (!filesDone)
                break;
            if (pending.records) {
                auto saved = u.replyOnly ? m_store->SaveReplyRecord(u.modelRecord, u.extras, u.replyParts)
                                         : m_store->SaveExchangeRecords(u.userRecord, u.modelRecord, u.extras, u.replyParts);
                // A session deleted meanwhile takes no more records.
                if (!saved && saved.error().kind == ErrorKind::NotFound)
                    diag::err("not saved: " + saved.error().message);
                else if (!attempt(std::move(saved)))
                    break;
                pending.records = false;
            }
            written.push_back(std::move(m_unsaved.front()));
            m_unsaved.erase(m_unsaved.begin());
        }
    }
    // The page's notice under each reply written gives way to its own end.
    for (auto const& u : written) {
        ChatMessageEvent event { "append", Message { "model", "", u->failed, u->endText, u->modelRecord.MsgUUID, true } };
        emit("chat-message", oneArgument(toBridge(event)));
    }
    if (!written.empty())
        emit("update-session-list");
}

// A thread that tries the kept writes again every unsavedRetryInterval
// until none is left or the engine goes.
void GeminiClient::startUnsavedRetries()
{
    auto timer = m_retryTimer;
    {
        std::lock_guard lock(timer->mutex);
        if (timer->running || timer->stop)
            return;
        timer->running = true;
    }
    std::thread([weak = weak_from_this(), timer, interval = m_options.unsavedRetryInterval] {
        for (;;) {
            {
                std::unique_lock lock(timer->mutex);
                if (timer->wake.wait_for(lock, interval, [&] { return timer->stop; })) {
                    timer->running = false;
                    return;
                }
            }
            auto self = weak.lock();
            if (!self)
                break;
            self->writeUnsaved();
            bool done;
            {
                std::lock_guard lock(self->m_unsavedMutex);
                done = self->m_unsaved.empty();
            }
            std::lock_guard lock(timer->mutex);
            if (done || timer->stop) {
                timer->running = false;
                return;
            }
        }
        std::lock_guard lock(timer->mutex);
        timer->running = false;
    }).detach();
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
        m_retryWake.notify_all();
    }
}

bool GeminiClient::waitBeforeRetry(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_cancelMutex);
    return !m_retryWake.wait_for(lock, delay, [&] { return m_activeCancelled; });
}

std::chrono::milliseconds GeminiClient::retryDelay(int attempt) const
{
    if (m_options.retryDelay)
        return m_options.retryDelay(attempt);
    thread_local std::mt19937 random { std::random_device {}() };
    auto const base = 1000LL << std::clamp(attempt - 1, 0, 10);
    std::uniform_int_distribution<long long> jitter(-base / 5, base / 5);
    return std::chrono::milliseconds(base + jitter(random));
}

bool GeminiClient::Shutdown(std::chrono::milliseconds wait)
{
    {
        std::lock_guard lock(m_cancelMutex);
        m_closing = true;
        if (m_activeStream) {
            m_activeCancelled = true;
            m_activeStream->cancel();
            m_retryWake.notify_all();
        }
    }
    std::unique_lock lock(m_queueMutex);
    return m_queueChanged.wait_for(lock, wait, [&] { return m_servingTicket == m_nextTicket; });
}

void GeminiClient::startTitle(std::string sessionUuid, std::string model, std::optional<std::string> instruction,
    std::vector<gemini::Content> history, std::shared_ptr<gemini::Client> client, std::optional<bool> store)
{
    auto tasks = m_tasks;
    {
        std::lock_guard lock(tasks->mutex);
        ++tasks->running;
    }
    std::thread([self = shared_from_this(), tasks, sessionUuid = std::move(sessionUuid), model = std::move(model),
                    instruction = std::move(instruction), history = std::move(history),
                    client = std::move(client), store]() mutable {
        self->makeTitle(sessionUuid, model, instruction, std::move(history), std::move(client), store);
        self.reset();
        std::lock_guard lock(tasks->mutex);
        --tasks->running;
        tasks->changed.notify_all();
    }).detach();
}

void GeminiClient::makeTitle(std::string const& sessionUuid, std::string const& model,
    std::optional<std::string> const& instruction, std::vector<gemini::Content> history,
    std::shared_ptr<gemini::Client> client, std::optional<bool> store)
{
    history.push_back(gemini::Content { "user", { textPart(kTitlePrompt) } });
    gemini::GenerationConfig config;
    // The chat request's rule: sent when the chat request sends it.
    config.systemInstruction = instruction;
    config.store = store; // as the chat request: false unless the user lets Google store requests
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
