// GeminiClient: the exchange queue, opening an exchange, and its prompt.

#include "engine/GeminiClientPrivate.h"

#include "core/Utf8Path.h"
#include "core/Uuid.h"
#include "engine/BridgeContract.h"
#include "engine/Diagnostics.h"
#include "engine/EngineTexts.h"
#include "engine/LocalFiles.h"

#include <chrono>
#include <mutex>

namespace kestrel::engine {

// A place in the exchange queue: taken in order, held until destroyed.
struct GeminiClient::QueueTurn {
    GeminiClient& self;
    explicit QueueTurn(GeminiClient& client)
        : self(client)
    {
        std::unique_lock lock(self.d->m_queueMutex);
        uint64_t ticket = self.d->m_nextTicket++;
        self.d->m_queueChanged.wait(lock, [&] { return self.d->m_servingTicket == ticket; });
    }
    ~QueueTurn()
    {
        std::lock_guard lock(self.d->m_queueMutex);
        ++self.d->m_servingTicket;
        self.d->m_queueChanged.notify_all();
    }
    QueueTurn(QueueTurn const&) = delete;
    QueueTurn& operator=(QueueTurn const&) = delete;
};
// Captures what the exchange needs from the engine; false without an API
// client. Stores the session row on its first exchange.
bool GeminiClient::captureExchangeLocked(Exchange& exchange)
{
    if (!d->m_client || !d->m_contentConfig)
        return false;
    exchange.startTime = unixNow();
    exchange.sessionUuid = d->m_sessionUUID;
    if (!d->m_sessionSaved) {
        store::Session session;
        session.Model = d->m_modelName;
        session.CreateTime = exchange.startTime;
        session.UpdateTime = exchange.startTime;
        session.Uuid = d->m_sessionUUID;
        session.Instruction = d->m_instruction;
        // Stored while the flag changes, so an instruction saved for
        // this session meanwhile always finds its row. A failure is
        // tried again after the exchange.
        if (auto saved = d->m_store->SaveSession(session); !saved) {
            exchange.pending.session = session;
            exchange.pending.failed(saved.error());
        }
        d->m_sessionSaved = true;
        exchange.newSession = true;
    }
    exchange.history = d->m_contents;
    exchange.historyGeneration = d->m_historyGeneration;
    exchange.titled = d->m_titled;
    exchange.model = d->m_modelName;
    exchange.instruction = d->m_instruction;
    exchange.config = *d->m_contentConfig;
    exchange.endpoint = d->m_config.EndPoint;
    exchange.client = d->m_client;
    exchange.apiKey = d->m_apikey;
    d->m_streaming = State::Streaming { exchange.sessionUuid, exchange.historyGeneration, {}, {} };
    return true;
}
Result<void> GeminiClient::SendMessageStream(std::string const& text)
{
    // Wait for the exchanges queued before this one.
    QueueTurn turn(*this);

    // The page clears its chips on every send, so the pending list goes too.
    std::vector<std::string> paths;
    {
        Lock lock(d->m_mutex);
        paths = std::move(d->m_uploadFilePath);
        d->m_uploadFilePath.clear();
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
        Lock lock(d->m_mutex);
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
        std::lock_guard lock(d->m_queueMutex);
        if (d->m_servingTicket != d->m_nextTicket)
            return fail(ErrorKind::State, kReplyStreaming);
    }
    QueueTurn turn(*this);

    Exchange exchange;
    {
        Lock lock(d->m_mutex);
        auto const n = d->m_contents.size();
        if (!d->m_sessionSaved || n < 2 || d->m_contents[n - 1].role != "model" || d->m_contents[n - 2].role != "user")
            return fail(ErrorKind::State, kNoReplyToRegenerate);
        // The stored records must end with the exchange the history ends with:
        // a failed exchange after it is not in the history.
        auto stored = d->m_store->GetHistoryMessage(d->m_sessionUUID);
        if (!stored)
            return fail(stored.error());
        auto const& records = *stored;
        auto const r = records.size();
        if (r < 2 || records[r - 1].Role != "model" || records[r - 1].IsError || records[r - 2].Role != "user")
            return fail(ErrorKind::State, kNoReplyToRegenerate);
        if (!d->m_client || !d->m_contentConfig)
            return fail(ErrorKind::State, kClientIsNil);
        TRY_VOID(d->m_store->DeleteMessageRecord(records[r - 1].MsgUUID));
        ResendTurn resend { std::move(d->m_contents[n - 2]), records[r - 2] };
        d->m_contents.resize(n - 2);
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
        ChatMessageEvent event { std::string(finished ? kChatMessageAppend : kChatMessageAdd), Message { "model", "", true, reason, id, finished } };
        emit(kEventChatMessage, oneArgument(toBridge(event)));
    }
}
void GeminiClient::runExchange(Exchange& exchange, std::string const& text)
{
    ExchangeRun run(*this, exchange);
    run.announceNewSession();
    run.preparePrompt(text);
    run.storePrompt();
    run.sendRequest();
    run.resendWithoutStore();
    run.readReply();
    run.closeStream();
    run.sendClosingExtras();
    run.settleEnd();
    run.storeRecords();
    run.tellEnd();
    run.joinHistory();
}

GeminiClient::ExchangeRun::ExchangeRun(GeminiClient& client, Exchange& exchange)
    : self(client)
    , d(client.d.get())
    , ex(exchange)
    , saver(*client.d->m_store)
{
}

void GeminiClient::ExchangeRun::announceNewSession()
{
    if (ex.newSession) {
        self.emit(kEventUpdateSessionList);
        self.emit(kEventSetSessionId, oneArgument(ex.sessionUuid));
    }
}

void GeminiClient::ExchangeRun::preparePrompt(std::string const& text)
{
    // No empty text part: a prompt of attachments only sends just them.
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
        } else if (auto recorded = d->m_store->RecordExtFile(file.path, userRecord.MsgUUID, file.type.category); !recorded) {
            ex.pending.extFiles.push_back({ file.path, file.type.category });
            ex.pending.failed(recorded.error());
        }
        userTurn.parts.push_back(gemini::Part { "", gemini::Blob { file.type.mimeType, std::move(file.bytes) } });
    }
}

void GeminiClient::ExchangeRun::storePrompt()
{
    // The prompt is stored as it is sent (a reply asked again keeps its
    // stored one), so that it outlives a process killed mid-reply.
    promptSavedAt = std::chrono::steady_clock::now();
    modelRecord.Role = "model";
    modelRecord.Uuid = ex.sessionUuid;
    modelRecord.MsgUUID = uuid::v1();
    {
        Lock lock(d->m_mutex);
        if (d->m_streaming) {
            if (!ex.resend) // a prompt asked again was stored before
                d->m_streaming->promptId = userRecord.MsgUUID;
            d->m_streaming->replyId = modelRecord.MsgUUID;
        }
    }
    // Exchanges kept unsaved go first, so that the records stay in order.
    self.writeUnsaved();
    if (!ex.resend && ex.pending.empty()) {
        if (auto saved = d->m_store->SaveRunningRecord(userRecord); !saved) {
            // A deleted session is settled by the exchange's last write.
            if (saved.error().kind != ErrorKind::NotFound) {
                ex.pending.records = true;
                ex.pending.failed(saved.error());
            }
        }
    }
}

// The reply so far, stored at most every partialSaveInterval while it
// streams, marked unfinished, by a thread of its own so that the stream
// never waits for the disk (a newer copy replaces one not yet written);
// a failure waits for the next one or the exchange's last write.
void GeminiClient::ExchangeRun::saveSoFar()
{
    if (!ex.pending.empty() || modelRecord.Message.empty()
        || std::chrono::steady_clock::now() - promptSavedAt < d->m_options.partialSaveInterval)
        return;
    auto partial = modelRecord;
    partial.IsError = false;
    partial.ErrInfo = kReplyUnfinished;
    partial.Finished = false;
    saver.save(std::move(partial));
    promptSavedAt = std::chrono::steady_clock::now();
}

} // namespace kestrel::engine
