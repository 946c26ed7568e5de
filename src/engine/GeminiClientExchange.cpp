// The streaming exchange of GeminiClient and the automatic title.

#include "engine/GeminiClient.h"

#include "core/Uuid.h"
#include "engine/Diagnostics.h"
#include "engine/Formatting.h"
#include "store/FileType.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>

namespace kestrel::engine {

namespace {

int64_t unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The whole file, or nullopt when it cannot be opened or read. Attachments
// run to 20 MiB: the buffer is reserved at the file's size once, so it is not
// regrown (and copied) on the way; a file that grows meanwhile is still read
// whole.
std::optional<std::string> read_whole_file(std::string const& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    std::string bytes;
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && info.st_size > 0)
        bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[64 * 1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    return bytes;
}

gemini::Part text_part(std::string text) { return gemini::Part { std::move(text), std::nullopt }; }

} // namespace

// What one exchange captured from the engine when it opened.
struct GeminiClient::Exchange {
    int64_t startTime { 0 };
    std::string sessionUuid;
    bool newSession { false };
    std::vector<std::string> files;
    std::vector<gemini::Content> history; // before this exchange
    uint64_t historyGeneration { 0 };
    bool titled { false };
    std::string model;
    std::string instruction;
    gemini::GenerationConfig config;
    std::shared_ptr<gemini::Client> client;
};

Result<void> GeminiClient::SendMessageStream(std::string const& text)
{
    // Wait for the exchanges queued before this one.
    uint64_t ticket;
    {
        std::unique_lock lock(m_queueMutex);
        ticket = m_nextTicket++;
        m_queueChanged.wait(lock, [&] { return m_servingTicket == ticket; });
    }
    struct Leave {
        GeminiClient& self;
        ~Leave()
        {
            std::lock_guard lock(self.m_queueMutex);
            ++self.m_servingTicket;
            self.m_queueChanged.notify_all();
        }
    } leave { *this };

    Exchange exchange;
    bool ready;
    {
        Lock lock(m_mutex);
        ready = m_client && m_contentConfig;
        if (ready) {
            exchange.startTime = unix_now();
            exchange.sessionUuid = m_sessionUUID;
            if (!m_sessionSaved) {
                store::Session session;
                session.Model = m_modelName;
                session.CreateTime = exchange.startTime;
                session.UpdateTime = exchange.startTime;
                session.Uuid = m_sessionUUID;
                session.Instruction = m_instruction;
                // Stored while the flag changes, so an instruction saved for
                // this session meanwhile always finds its row. Errors ignored.
                (void)m_store->SaveSession(session);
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
        }
        // The page clears its chips on every send, so the pending list goes too.
        exchange.files = std::move(m_uploadFilePath);
        m_uploadFilePath.clear();
    }
    if (!ready) {
        failWithoutClient();
        return {};
    }
    runExchange(exchange, text);
    return {};
}

// Without a successful Init there is nothing to send with: the page sees a
// failed exchange and nothing is stored.
void GeminiClient::failWithoutClient()
{
    diag::err(std::string("response error: ") + kClientIsNil);
    auto id = uuid::v1();
    for (bool finished : { false, true }) {
        ChatMessageEvent event { finished ? "append" : "add", Message { "model", "", true, kClientIsNil, id, finished } };
        BridgeJson args = BridgeJson::array();
        args.push_back(to_bridge(event));
        emit("chat-message", std::move(args));
    }
}

void GeminiClient::runExchange(Exchange& ex, std::string const& text)
{
    if (ex.newSession) {
        emit("update-session-list");
        BridgeJson args = BridgeJson::array();
        args.push_back(ex.sessionUuid);
        emit("set-session-id", std::move(args));
    }

    store::MessageRecord userRecord;
    userRecord.Time = ex.startTime;
    userRecord.Role = "user";
    userRecord.Message = text;
    userRecord.Uuid = ex.sessionUuid;
    userRecord.MsgUUID = uuid::v1();
    userRecord.HasExtFiles = !ex.files.empty();

    gemini::Content userTurn { "user", { text_part(text) } };
    for (auto const& path : ex.files) {
        diag::err("process file: " + path);
        auto type = store::GetFileType(path);
        if (!type)
            continue;
        auto bytes = read_whole_file(path);
        if (!bytes)
            continue;
        (void)m_store->RecordExtFile(path, userRecord.MsgUUID, type->category);
        userTurn.parts.push_back(gemini::Part { "", gemini::Blob { type->mimeType, std::move(*bytes) } });
    }

    // The request is the captured history with this turn after it. The turn
    // moves there rather than being copied: its attachments may run to
    // megabytes.
    ex.history.push_back(std::move(userTurn));
    auto stream = ex.client->streamGenerateContent(ex.model, ex.history, ex.config);

    store::MessageRecord modelRecord;
    modelRecord.Role = "model";
    modelRecord.Uuid = ex.sessionUuid;
    modelRecord.MsgUUID = uuid::v1();

    bool firstEvent = true;
    bool failed = false;
    std::string errorText;
    bool replyTimeSet = false;
    WebSourceList sources;
    gemini::Content modelTurn { "model", {} };

    auto chat = [&](std::string message, bool finished) {
        ChatMessageEvent event { firstEvent ? "add" : "append",
            Message { "model", std::move(message), failed, errorText, modelRecord.MsgUUID, finished } };
        firstEvent = false;
        BridgeJson args = BridgeJson::array();
        args.push_back(to_bridge(event));
        emit("chat-message", std::move(args));
    };

    while (auto item = stream->next()) {
        if (!replyTimeSet) {
            modelRecord.Time = unix_now();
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
        }
        auto shown = display_text(chunk.text(), chunk.executableCode(), imageUuid, chunk.codeExecutionResult());
        if (shown.empty())
            continue;
        modelRecord.Message += shown;
        modelTurn.parts.push_back(text_part(shown));
        chat(shown, false);
    }

    if (!sources.empty()) {
        modelRecord.Message += sources.text();
        chat(sources.text(), false);
    }
    chat("", true);
    stream.reset(); // lets go of the request body

    // Both records in one write, so that a session loaded meanwhile never
    // holds the prompt without its reply.
    userRecord.ResponseIsError = failed;
    modelRecord.Finished = !failed;
    (void)m_store->SaveExchangeRecords(userRecord, modelRecord);
    (void)m_store->UpdateSessionUpdateTime(ex.sessionUuid);
    emit("update-session-list");

    // The history of this exchange's session as it stands now: a failed turn
    // leaves it.
    auto history = std::move(ex.history);
    if (failed)
        history.pop_back();
    else
        history.push_back(std::move(modelTurn));
    bool makeTitle;
    {
        Lock lock(m_mutex);
        bool titled = m_sessionUUID == ex.sessionUuid ? m_titled : ex.titled;
        makeTitle = !titled && m_config.GenSessionName
            && static_cast<int64_t>(history.size()) >= 2 * m_config.GenSessionAfter;
        if (!failed && m_historyGeneration == ex.historyGeneration) {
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
    history.push_back(gemini::Content { "user", { text_part(kTitlePrompt) } });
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
