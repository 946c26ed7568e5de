// GeminiClient: making it, the shell context, and emitting events.

#include "engine/GeminiClientPrivate.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kestrel::engine {

std::shared_ptr<GeminiClient> GeminiClient::create(std::shared_ptr<store::Store> store, Options options)
{
    return std::shared_ptr<GeminiClient>(new GeminiClient(std::move(store), std::move(options)));
}

GeminiClient::GeminiClient(std::shared_ptr<store::Store> store, Options options)
    : d(std::make_unique<State>(std::move(store), std::move(options)))
{
}

GeminiClient::~GeminiClient()
{
    std::lock_guard lock(d->m_retryTimer->mutex);
    d->m_retryTimer->stop = true;
    d->m_retryTimer->wake.notify_all();
}

void GeminiClient::StartUp(std::shared_ptr<EventSink> events, std::shared_ptr<ShellServices> shell)
{
    {
        Lock lock(d->m_mutex);
        d->m_events = std::move(events);
        d->m_shell = std::move(shell);
    }
    // Messages the search index lacks (a deleted search.db, rows an older
    // version or another process wrote) are indexed in the background.
    d->m_store->startSearchIndexing();
}

void GeminiClient::emit(std::string_view name, BridgeJson args)
{
    std::shared_ptr<EventSink> sink;
    {
        Lock lock(d->m_mutex);
        sink = d->m_events;
    }
    // Before StartUp there is no page to tell; the event is dropped.
    if (sink)
        sink->emit(std::string(name), std::move(args));
}

void GeminiClient::emitAll(Events& events)
{
    // Events go out in the order they were queued. Their arguments are moved out, so the list is
    // cleared to keep emptied entries from being sent again.
    for (auto& [name, args] : events)
        emit(name, std::move(args));
    events.clear();
}

} // namespace kestrel::engine
