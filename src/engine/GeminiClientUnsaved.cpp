// GeminiClient: writes of exchanges that failed, kept and tried again.
//
// The kept writes live in memory only: they are tried right after the
// failed exchange's last event, before every later exchange's first write
// and by the retry timer, oldest first, each part once; what is still kept
// when the process ends is lost.

#include "engine/GeminiClientPrivate.h"

#include "engine/BridgeContract.h"
#include "engine/Diagnostics.h"

#include <thread>

namespace kestrel::engine {

// The kept exchanges in order, each as far as the store takes it: session
// row, attachment rows, then both records with the update time. What is
// written is not written again; the first failure stops the round, so later
// records never go before the session row they need.
void GeminiClient::writeUnsaved()
{
    std::vector<std::shared_ptr<UnsavedExchange>> written;
    {
        std::lock_guard lock(d->m_unsavedMutex);
        while (!d->m_unsaved.empty()) {
            auto& u = *d->m_unsaved.front();
            auto& pending = u.pending;
            auto attempt = [&](Result<void> result) {
                if (result)
                    return true;
                diag::err("still not saved: " + result.error().message);
                return false;
            };
            if (pending.session) {
                if (!attempt(d->m_store->SaveSession(*pending.session)))
                    break;
                pending.session.reset();
            }
            bool filesDone = true;
            while (!pending.extFiles.empty()) {
                auto const& file = pending.extFiles.front();
                if (!attempt(d->m_store->RecordExtFile(file.path, u.userRecord.MsgUUID, file.type))) {
                    filesDone = false;
                    break;
                }
                pending.extFiles.erase(pending.extFiles.begin());
            }
            if (!filesDone)
                break;
            if (pending.records) {
                auto saved = u.replyOnly ? d->m_store->SaveReplyRecord(u.modelRecord, u.extras, u.replyParts)
                                         : d->m_store->SaveExchangeRecords(u.userRecord, u.modelRecord, u.extras, u.replyParts);
                // A session deleted meanwhile takes no more records.
                if (!saved && saved.error().kind == ErrorKind::NotFound)
                    diag::err("not saved: " + saved.error().message);
                else if (!attempt(std::move(saved)))
                    break;
                pending.records = false;
            }
            written.push_back(std::move(d->m_unsaved.front()));
            d->m_unsaved.erase(d->m_unsaved.begin());
        }
    }
    // The page's notice under each reply written gives way to its own end.
    for (auto const& u : written) {
        ChatMessageEvent event { std::string(kChatMessageAppend), Message { "model", "", u->failed, u->endText, u->modelRecord.MsgUUID, true } };
        emit(kEventChatMessage, oneArgument(toBridge(event)));
    }
    if (!written.empty())
        emit(kEventUpdateSessionList);
}

// A thread that tries the kept writes again every unsavedRetryInterval
// until none is left or the engine goes.
void GeminiClient::startUnsavedRetries()
{
    auto timer = d->m_retryTimer;
    {
        std::lock_guard lock(timer->mutex);
        if (timer->running || timer->stop)
            return;
        timer->running = true;
    }
    std::thread([weak = weak_from_this(), timer, interval = d->m_options.unsavedRetryInterval] {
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
                std::lock_guard lock(self->d->m_unsavedMutex);
                done = self->d->m_unsaved.empty();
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

} // namespace kestrel::engine
