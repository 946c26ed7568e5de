// GeminiClient: an exchange's request and the reply it streams; stopping it
// and waiting before a new try.

#include "engine/GeminiClientPrivate.h"

#include "core/Uuid.h"
#include "engine/BridgeContract.h"
#include "engine/Diagnostics.h"
#include "engine/InlineLimit.h"
#include "engine/ReplyParts.h"
#include "engine/RequestFields.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>

namespace kestrel::engine {

void GeminiClient::ExchangeRun::openStreamLocked()
{
    stream = ex.client->streamGenerateContent(ex.model, ex.history, ex.config);
    d->m_activeStream = stream.get();
}

void GeminiClient::ExchangeRun::sendRequest()
{
    // The request is the captured history with this turn after it. The turn
    // moves there rather than being copied: its attachments may run to
    // megabytes. A closing engine sends nothing: the prompt is only stored.
    ex.history.push_back(std::move(userTurn));
    // Generated images travel back in the history; past the request's inline
    // limit the oldest stay out of this request and of its title request.
    // The engine's history keeps them (and the screen shows them): the
    // next request leaves them out again while they do not fit.
    imagesLeftOut = fitInlineLimit(ex.history, d->m_options.inlineRequestLimit);
    sentAt = std::chrono::steady_clock::now();
    std::lock_guard lock(d->m_cancelMutex);
    d->m_activeCancelled = d->m_closing;
    if (!d->m_closing)
        openStreamLocked();
}

// An endpoint that does not know `store` (an older proxy answers 400
// naming it) gets the request once more without it, and from then on
// none carries it.
void GeminiClient::ExchangeRun::resendWithoutStore()
{
    if (!stream || !ex.config.store)
        return;
    first = stream->next();
    if (!*first || **first || !refusesStoreField((**first).error()))
        return;
    diag::err("the endpoint refused store: sending again without it");
    ex.config.store.reset();
    {
        Lock lock(d->m_mutex);
        self.storeRefusedLocked(ex.endpoint);
    }
    std::lock_guard lock(d->m_cancelMutex);
    d->m_activeStream = nullptr;
    stream.reset();
    if (!d->m_activeCancelled)
        openStreamLocked();
    first.reset();
}

void GeminiClient::ExchangeRun::readReply()
{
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
            if (!takeError(item->error()))
                break;
            continue;
        }
        takeChunk(**item);
    }
}

bool GeminiClient::ExchangeRun::takeError(Error const& error)
{
    auto message = gemini::withoutApiKey(error.message, ex.apiKey);
    auto const code = error.code;
    // An overloaded (503) or failing (500) server is asked again, a
    // little later each time, while nothing of the reply has come.
    if (!anythingArrived && !failed && retries < kMaxRetries && error.kind == ErrorKind::Http
        && (code == 503 || code == 500)) {
        ++retries;
        auto const delay = self.retryDelay(retries);
        diag::err("response error, new try " + std::to_string(retries) + " of " + std::to_string(kMaxRetries)
            + " in " + std::to_string(delay.count()) + " ms: " + message);
        extra(kReplyExtraRetry,
            BridgeJson { { "attempt", retries }, { "of", kMaxRetries }, { "delayMs", delay.count() } });
        if (!self.waitBeforeRetry(delay))
            return false;
        std::unique_ptr<gemini::Stream> done;
        {
            std::lock_guard lock(d->m_cancelMutex);
            done = std::move(stream);
            if (!d->m_activeCancelled)
                openStreamLocked();
            else
                d->m_activeStream = nullptr;
        }
        return true;
    }
    diag::err("response error: " + message);
    failed = true;
    apiError = gemini::parseApiErrorText(message);
    errorText = std::move(message);
    modelRecord.IsError = true;
    modelRecord.ErrInfo = errorText;
    chat("", false);
    return true;
}

// One chunk: the extras it carries, its candidates' images and sources,
// its parts for the history, and the text it shows.
void GeminiClient::ExchangeRun::takeChunk(gemini::Chunk const& chunk)
{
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
    std::vector<std::string> imageUuids;
    std::string otherImage;
    takeCandidates(chunk, imageUuids, otherImage);
    keepParts(chunk, imageUuids);
    auto shown = displayParts(chunk.shownParts(), imageUuids);
    if (!otherImage.empty())
        shown += "\n" + imageLink(otherImage) + "\n";
    if (shown.empty())
        return;
    modelRecord.Message += shown;
    chat(shown, false);
    saveSoFar();
}

// Stores the chunk's images and gathers what its candidates carry (sources,
// search entry, addresses, citations). `imageUuids`: the stored images of
// the first candidate by their place among its inline data ("" for one not
// stored); an image of another candidate is shown at the end (`otherImage`).
void GeminiClient::ExchangeRun::takeCandidates(
    gemini::Chunk const& chunk, std::vector<std::string>& imageUuids, std::string& otherImage)
{
    for (size_t n = 0; n < chunk.candidates().size(); ++n) {
        auto const& candidate = chunk.candidates()[n];
        for (auto const& blob : candidate.inlineData) {
            std::string id;
            if (blob.mimeType.starts_with("image/")) {
                auto fresh = uuid::v1();
                if (d->m_store->SaveInlineData(blob.bytes, blob.mimeType, ex.sessionUuid, modelRecord.MsgUUID, fresh))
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
}

// Each part goes back as it came, signature and all; an image only
// when it is stored, so that a reopened session sends it too.
void GeminiClient::ExchangeRun::keepParts(gemini::Chunk const& chunk, std::vector<std::string> const& imageUuids)
{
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
}

void GeminiClient::ExchangeRun::chatWith(std::string message, bool finished, bool isError, std::string const& errInfo)
{
    ChatMessageEvent event { std::string(firstEvent ? kChatMessageAdd : kChatMessageAppend),
        Message { "model", std::move(message), isError, errInfo, modelRecord.MsgUUID, finished } };
    firstEvent = false;
    self.emit(kEventChatMessage, oneArgument(toBridge(event)));
}

void GeminiClient::ExchangeRun::chat(std::string message, bool finished)
{
    chatWith(std::move(message), finished, failed, errorText);
}

// "chat-message-extra" goes out between the reply's "chat-message" events,
// in the order the reply carried it; it never starts the message ("add").
void GeminiClient::ExchangeRun::extra(char const* kind, BridgeJson data)
{
    self.emit(kEventChatMessageExtra, oneArgument(toBridge(ReplyExtraEvent { modelRecord.MsgUUID, kind, std::move(data) })));
}

void GeminiClient::ExchangeRun::closeStream()
{
    {
        std::lock_guard lock(d->m_cancelMutex);
        cancelled = d->m_activeCancelled;
        stopped = d->m_activeStopped && !d->m_closing;
        d->m_activeStream = nullptr;
        d->m_activeCancelled = false;
        d->m_activeStopped = false;
    }
    stream.reset(); // lets go of the request body
    // A reply cancelled before anything arrived (or never sent, at shutdown)
    // is dated now, so that it follows its prompt in the stored history.
    if (cancelled && !replyTimeSet)
        modelRecord.Time = unixNow();
}

void GeminiClient::CancelExchange() { cancelStreaming(false); }

void GeminiClient::StopMessageStream() { cancelStreaming(true); }

void GeminiClient::cancelStreaming(bool byUser)
{
    std::lock_guard lock(d->m_cancelMutex);
    if (d->m_activeStream) {
        d->m_activeCancelled = true;
        d->m_activeStopped = d->m_activeStopped || byUser;
        d->m_activeStream->cancel();
        d->m_retryWake.notify_all();
    }
}

bool GeminiClient::waitBeforeRetry(std::chrono::milliseconds delay)
{
    std::unique_lock lock(d->m_cancelMutex);
    return !d->m_retryWake.wait_for(lock, delay, [&] { return d->m_activeCancelled; });
}

std::chrono::milliseconds GeminiClient::retryDelay(int attempt) const
{
    if (d->m_options.retryDelay)
        return d->m_options.retryDelay(attempt);
    thread_local std::mt19937 random { std::random_device {}() };
    auto const base = 1000LL << std::clamp(attempt - 1, 0, 10);
    std::uniform_int_distribution<long long> jitter(-base / 5, base / 5);
    return std::chrono::milliseconds(base + jitter(random));
}

bool GeminiClient::Shutdown(std::chrono::milliseconds wait)
{
    {
        std::lock_guard lock(d->m_cancelMutex);
        d->m_closing = true;
        if (d->m_activeStream) {
            d->m_activeCancelled = true;
            d->m_activeStream->cancel();
            d->m_retryWake.notify_all();
        }
    }
    std::unique_lock lock(d->m_queueMutex);
    return d->m_queueChanged.wait_for(lock, wait, [&] { return d->m_servingTicket == d->m_nextTicket; });
}
} // namespace kestrel::engine
