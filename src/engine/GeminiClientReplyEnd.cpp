// GeminiClient: the end of an exchange: its closing extras, how it ended,
// its records, its last event, and its turns joining the history.

#include "engine/GeminiClientPrivate.h"

#include "core/Uuid.h"
#include "engine/BridgeContract.h"
#include "engine/Diagnostics.h"

#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>

namespace kestrel::engine {

namespace {

// The notice of a reply that ended for another reason than STOP; "" for a
// normal end. The reason is shown as sent, except the token limit.
std::string endedNotice(std::string const& finishReason)
{
    if (finishReason.empty() || finishReason == "STOP")
        return {};
    if (finishReason == "MAX_TOKENS")
        return std::string(kReplyEndedPrefix) + "output token limit reached";
    return std::string(kReplyEndedPrefix) + finishReason;
}

} // namespace

void GeminiClient::ExchangeRun::sendClosingExtras()
{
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
}

// How the reply ended. A cancelled one keeps what arrived, as it is; one
// the user stopped says so, and fails when nothing had arrived.
void GeminiClient::ExchangeRun::settleEnd()
{
    if (!failed && stopped) {
        if (modelRecord.Message.empty()) {
            failed = true;
            errorText = kReplyStopped;
            modelRecord.IsError = true;
            modelRecord.ErrInfo = errorText;
        } else {
            notice = kReplyStopped;
            modelRecord.ErrInfo = notice;
        }
    } else if (!failed && !cancelled) {
        notice = endedNotice(finishReason);
        if (notice.empty() && modelRecord.Message.empty()) {
            // Nothing to show and no reason given: the reply failed.
            failed = true;
            errorText = kReplyEmpty;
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
}

void GeminiClient::ExchangeRun::storeRecords()
{
    extraRows = extras.records(modelRecord.MsgUUID, modelRecord.Time);
    replyParts = keptParts.empty() ? std::string() : keptParts.dump(-1, ' ', false, BridgeJson::error_handler_t::replace);
    saver.finish(); // its last save goes before the exchange's last write

    // Both records in one write, so that a session loaded meanwhile never
    // holds the prompt without its reply. Stored before the last event, which
    // tells the page when they could not be.
    userRecord.ResponseIsError = failed;
    modelRecord.Finished = !failed;
    if (!ex.pending.empty()) {
        ex.pending.records = true;
    } else if (auto saved = saveRecords(); !saved) {
        ex.pending.records = true;
        ex.pending.failed(saved.error());
    }
}

// A session deleted while the reply streamed (by the user here, or by
// another process) takes no more records: the exchange starts a new
// session of its own, which becomes the current one if the deleted one
// still was.
Result<void> GeminiClient::ExchangeRun::storeInNewSession()
{
    store::Session session;
    session.Model = ex.model;
    session.CreateTime = session.UpdateTime = unixNow();
    session.Uuid = uuid::v4();
    session.Instruction = ex.instruction;
    TRY_VOID(d->m_store->SaveExchangeInNewSession(session, userRecord, modelRecord, extraRows, replyParts));
    diag::err("session " + ex.sessionUuid + " was deleted: the exchange is stored in " + session.Uuid);
    userRecord.Uuid = modelRecord.Uuid = session.Uuid;
    bool current;
    {
        Lock lock(d->m_mutex);
        current = d->m_sessionUUID == ex.sessionUuid;
        if (current) {
            d->m_sessionUUID = session.Uuid;
            d->m_sessionSaved = true;
            d->m_titled = false;
            d->m_contents.clear(); // this exchange's turns are the new session's history
        }
    }
    ex.sessionUuid = session.Uuid;
    ex.titled = false;
    if (current)
        self.emit(kEventSetSessionId, oneArgument(session.Uuid));
    return {};
}

Result<void> GeminiClient::ExchangeRun::saveRecords()
{
    auto saved = ex.resend ? d->m_store->SaveReplyRecord(modelRecord, extraRows, replyParts)
                           : d->m_store->SaveExchangeRecords(userRecord, modelRecord, extraRows, replyParts);
    if (saved || saved.error().kind != ErrorKind::NotFound)
        return saved;
    return storeInNewSession();
}

void GeminiClient::ExchangeRun::tellEnd()
{
    if (!ex.pending.empty()) {
        diag::err("not saved: " + ex.pending.firstError);
        chatWith("", true, true, std::string(kReplyNotSavedPrefix) + ex.pending.firstError);
    } else {
        chatWith("", true, failed, failed ? errorText : notice);
    }
    self.emit(kEventUpdateSessionList);
    auto const end = stopped ? ReplyEnd::Stopped : cancelled ? ReplyEnd::Cancelled
        : failed                                             ? ReplyEnd::Failed
                                                             : ReplyEnd::Finished;
    self.announceReply(ex.sessionUuid, end,
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sentAt), modelRecord.Message);
    if (!ex.pending.empty()) {
        // Kept until written: tried once more now, after the ones kept
        // before it, then with every later exchange and on a timer.
        auto unsaved = std::make_shared<UnsavedExchange>(UnsavedExchange { std::move(ex.pending), userRecord,
            modelRecord, std::move(extraRows), replyParts, ex.resend.has_value(), failed, failed ? errorText : notice });
        {
            std::lock_guard lock(d->m_unsavedMutex);
            d->m_unsaved.push_back(std::move(unsaved));
        }
        self.writeUnsaved();
        self.startUnsavedRetries();
    } else {
        self.writeUnsaved();
    }
}

void GeminiClient::ExchangeRun::joinHistory()
{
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
        Lock lock(d->m_mutex);
        d->m_streaming.reset();
        bool titled = d->m_sessionUUID == ex.sessionUuid ? d->m_titled : ex.titled;
        makeTitle = (!cancelled || stopped) && !titled && d->m_config.GenSessionName
            && static_cast<int64_t>(history.size()) >= 2 * d->m_config.GenSessionAfter;
        if (keep && d->m_historyGeneration == ex.historyGeneration) {
            // The two turns move to the engine's history unless the title
            // needs them too.
            auto first = history.end() - 2;
            if (makeTitle) {
                d->m_contents.insert(d->m_contents.end(), first, history.end());
            } else {
                d->m_contents.insert(d->m_contents.end(), std::make_move_iterator(first), std::make_move_iterator(history.end()));
                history.erase(first, history.end());
            }
        }
    }
    if (makeTitle)
        self.startTitle(ex.sessionUuid, ex.model, ex.config.systemInstruction, std::move(history), ex.client, ex.config.store);
}

// A long reply that finished while the user was elsewhere is announced on
// the desktop with its session's name and its first line.
void GeminiClient::announceReply(std::string const& sessionUuid, ReplyEnd end, std::chrono::milliseconds took, std::string const& reply)
{
    // Asking for the focus only when the rest would announce it.
    if (!shouldAnnounceReply(end, took, false, d->m_options.announceRepliesAfter))
        return;
    std::shared_ptr<ShellServices> shell;
    {
        Lock lock(d->m_mutex);
        shell = d->m_shell;
    }
    if (!shell || !shouldAnnounceReply(end, took, shell->windowFocused(), d->m_options.announceRepliesAfter))
        return;
    auto session = d->m_store->GetSessisonByUUID(sessionUuid);
    shell->notify(notificationTitle(session ? session->SessionName : ""), notificationBody(reply));
}

} // namespace kestrel::engine
