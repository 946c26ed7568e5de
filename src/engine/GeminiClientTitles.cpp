// GeminiClient: the automatic title of a session, on a thread of its own.

#include "engine/GeminiClientPrivate.h"

#include "engine/BridgeContract.h"
#include "engine/EngineTexts.h"

#include <thread>

namespace kestrel::engine {

// Sleeps with no time limit until every thread counted by startTitle has finished, and returns at
// once when none runs.
void GeminiClient::WaitForBackgroundTasks()
{
    std::unique_lock lock(d->m_tasks->mutex);
    d->m_tasks->changed.wait(lock, [&] { return d->m_tasks->running == 0; });
}

// Takes its arguments by value and moves them into a detached thread, so nothing the thread uses
// depends on the caller's variables.
void GeminiClient::startTitle(std::string sessionUuid, std::string model, std::optional<std::string> instruction,
    std::vector<gemini::Content> history, std::shared_ptr<gemini::Client> client, std::optional<bool> store)
{
    // The thread keeps its own handle on the counter, because it still locks and signals it after
    // letting go of the client.
    auto tasks = d->m_tasks;
    {
        std::lock_guard lock(tasks->mutex);
        // Counted before the thread exists, so a wait that begins right after this call already
        // includes it.
        ++tasks->running;
    }
    std::thread([self = shared_from_this(), tasks, sessionUuid = std::move(sessionUuid), model = std::move(model),
                    instruction = std::move(instruction), history = std::move(history),
                    client = std::move(client), store]() mutable {
        self->makeTitle(sessionUuid, model, instruction, std::move(history), std::move(client), store);
        // The reference goes before the count drops; otherwise a woken waiter could find this
        // thread still holding the client.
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
    // An item holding an error adds nothing; the title is the text of the other items, joined in
    // order.
    while (auto item = stream->next()) {
        if (*item)
            title += (*item)->text();
    }
    if (!d->m_store->UpdateSessionTitle(sessionUuid, title))
        return;
    {
        Lock lock(d->m_mutex);
        // Another session may have become current during the request, and its flag must not be set
        // for this title.
        if (d->m_sessionUUID == sessionUuid)
            d->m_titled = true;
    }
    emit(kEventUpdateSessionList);
}

} // namespace kestrel::engine
