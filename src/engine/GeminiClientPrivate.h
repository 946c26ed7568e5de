#pragma once

// The inside of GeminiClient, shared by its files (GeminiClient*.cpp): the
// engine's fields, each with the lock that guards it, and the types one
// exchange uses on its way. Not for use outside the engine's own files.
//
// Locks (GeminiClient.h states the rules): m_mutex, m_cancelMutex,
// m_queueMutex and m_unsavedMutex each guard the fields grouped under them
// below; no code holds two of them at once. The retry timer and the count
// of title threads carry mutexes of their own.

#include "core/Result.h"
#include "engine/BridgeContract.h"
#include "engine/GeminiClient.h"
#include "engine/ModelListing.h"
#include "engine/ReplyExtras.h"
#include "engine/ReplyText.h"
#include "engine/RunningSaver.h"
#include "gemini/ApiError.h"
#include "gemini/Client.h"
#include "store/FileType.h"
#include "store/Records.h"
#include "store/Store.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrel::engine {

inline int64_t unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline gemini::Part textPart(std::string text) { return gemini::Part { std::move(text), std::nullopt }; }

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

struct GeminiClient::State {
    State(std::shared_ptr<store::Store> store, Options options)
        : m_store(std::move(store))
        , m_options(std::move(options))
    {
    }

    // Set once, then only read: no lock.
    std::shared_ptr<store::Store> const m_store;
    Options const m_options;

    // ---- Guarded by m_mutex: the conversation and its settings ----------------
    mutable std::mutex m_mutex;
    std::shared_ptr<EventSink> m_events;       // m_mutex; set by StartUp
    std::shared_ptr<ShellServices> m_shell;    // m_mutex; set by StartUp
    std::shared_ptr<gemini::Client> m_client;  // m_mutex
    std::string m_apikey;                      // m_mutex
    std::string m_modelName;                   // m_mutex
    bool m_sessionSaved { false };             // m_mutex
    std::string m_sessionUUID;                 // m_mutex
    bool m_titled { false };                   // m_mutex
    std::vector<std::string> m_uploadFilePath; // m_mutex
    std::set<std::string> m_chosenFiles;       // m_mutex; every path ChooseFile returned
    store::Config m_config;                    // m_mutex
    store::RequestSettings m_requestSettings;  // m_mutex; of m_config, read at Init
    // m_mutex: what the last model listing said of each chat model, by id.
    std::map<std::string, OfferedModel> m_listedModels;
    std::string m_instruction;                                       // m_mutex
    std::vector<gemini::Content> m_contents;                         // m_mutex
    std::optional<gemini::GenerationConfig> m_contentConfig;         // m_mutex
    std::optional<std::map<std::string, bool>> m_responseModalities; // m_mutex
    std::string m_thinkingLevel { "default" };                       // m_mutex
    uint64_t m_historyGeneration { 0 };                              // m_mutex
    uint64_t m_generationCounter { 0 };                              // m_mutex
    // m_mutex: the exchange in flight, its session and history generation.
    struct Streaming {
        std::string session;
        uint64_t generation { 0 };
        // Its records, stored while it runs: left out of what is read back
        // from the store until its end adds them.
        std::string promptId;
        std::string replyId;
    };
    std::optional<Streaming> m_streaming;

    // ---- Guarded by m_unsavedMutex: exchanges whose writes failed -------------
    // Kept until the store takes them, oldest first; the mutex is held over
    // their writes, so they are written in order once.
    std::mutex m_unsavedMutex;
    std::vector<std::shared_ptr<UnsavedExchange>> m_unsaved; // m_unsavedMutex
    // The thread that tries them again; it holds the engine weakly. Its
    // fields are guarded by its own `mutex`.
    struct RetryTimer {
        std::mutex mutex;
        std::condition_variable wake;
        bool running { false }; // mutex
        bool stop { false };    // mutex
    };
    std::shared_ptr<RetryTimer> const m_retryTimer { std::make_shared<RetryTimer>() };

    // ---- Guarded by m_cancelMutex: cancelling the running exchange ------------
    std::mutex m_cancelMutex;
    gemini::Stream* m_activeStream { nullptr }; // m_cancelMutex
    bool m_activeCancelled { false };           // m_cancelMutex
    bool m_activeStopped { false };             // m_cancelMutex; cancelled by the user, not by closing
    bool m_closing { false };                   // m_cancelMutex
    // Waited on with m_cancelMutex: a wait before a new try ends early when cancelled.
    std::condition_variable m_retryWake;

    // ---- Guarded by m_queueMutex: the exchange queue, tickets served in order --
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged; // waited on with m_queueMutex
    uint64_t m_nextTicket { 0 };            // m_queueMutex
    uint64_t m_servingTicket { 0 };         // m_queueMutex

    // Automatic-title threads still running. Shared with each thread, which
    // counts itself out only after it has let go of the engine; `running` is
    // guarded by its own `mutex`.
    struct TaskCount {
        std::mutex mutex;
        std::condition_variable changed;
        int running { 0 }; // mutex
    };
    std::shared_ptr<TaskCount> const m_tasks { std::make_shared<TaskCount>() };
};

template<class Body>
Result<void> GeminiClient::lockedThenEmit(Body&& body)
{
    Events events;
    Result<void> result;
    {
        Lock lock(d->m_mutex);
        result = body(events);
    }
    emitAll(events);
    return result;
}

// One exchange from its prompt to its end. runExchange takes the steps in
// order; the fields are what they hand on to each other. Opening and
// prompt: GeminiClientExchange.cpp; request and stream:
// GeminiClientStream.cpp; the end: GeminiClientReplyEnd.cpp.
struct GeminiClient::ExchangeRun {
    ExchangeRun(GeminiClient& client, Exchange& exchange);

    // Tells the page of the session an exchange's first prompt stored.
    void announceNewSession();
    // The user turn and its record, with the attachments' rows.
    void preparePrompt(std::string const& text);
    // Stores the prompt as it is sent, after the exchanges kept unsaved.
    void storePrompt();
    // Opens the request: the captured history with this turn after it.
    void sendRequest();
    // An endpoint that refused `store` gets the request once more without it.
    void resendWithoutStore();
    // Reads the reply to its end, retrying an overloaded or failing server.
    void readReply();
    // A failed read: a new try (false when cancelled during its wait) or the
    // exchange's failure.
    bool takeError(Error const& error);
    // One chunk: its extras, images and parts, and the text it shows.
    void takeChunk(gemini::Chunk const& chunk);
    void takeCandidates(gemini::Chunk const& chunk, std::vector<std::string>& imageUuids, std::string& otherImage);
    void keepParts(gemini::Chunk const& chunk, std::vector<std::string> const& imageUuids);
    // Lets go of the stream and reads how it ended (cancelled, stopped).
    void closeStream();
    // The web sources and the extras shown at the reply's end.
    void sendClosingExtras();
    // How the reply ended: its notice, or the failure it turns into.
    void settleEnd();
    // Both records in one write, or kept for a later one.
    void storeRecords();
    // The reply's last event, the desktop notice, and the writes kept.
    void tellEnd();
    // The two turns join the engine's history; the title starts.
    void joinHistory();

    // The reply's events: "chat-message" with the given error state, with
    // the exchange's own, and "chat-message-extra".
    void chatWith(std::string message, bool finished, bool isError, std::string const& errInfo);
    void chat(std::string message, bool finished);
    void extra(char const* kind, BridgeJson data);
    // The reply so far, stored at most every partialSaveInterval.
    void saveSoFar();
    // Opens the request on the captured history and settings, as the
    // running exchange's stream; expects m_cancelMutex to be held.
    void openStreamLocked();
    // The exchange's records in a new session of its own (its session was
    // deleted), and the store call that falls back to it.
    Result<void> storeInNewSession();
    Result<void> saveRecords();

    GeminiClient& self;
    State* const d;
    Exchange& ex;

    store::MessageRecord userRecord;
    gemini::Content userTurn { "user", {} };
    store::MessageRecord modelRecord;
    std::chrono::steady_clock::time_point promptSavedAt;
    RunningSaver saver;

    size_t imagesLeftOut { 0 };
    std::unique_ptr<gemini::Stream> stream;
    std::chrono::steady_clock::time_point sentAt;
    // The first read when it was taken to see whether `store` was refused.
    std::optional<std::optional<Result<gemini::Chunk>>> first;

    bool firstEvent { true };
    bool anythingArrived { false };
    int retries { 0 };
    std::optional<gemini::ApiErrorText> apiError;
    bool failed { false };
    std::string errorText;
    bool replyTimeSet { false };
    std::string finishReason;
    WebSourceList sources;
    ReplyExtras extras;
    // The reply's parts as they arrived, for the history and reply_parts.
    gemini::Content modelTurn { "model", {} };
    BridgeJson keptParts = BridgeJson::array();

    bool cancelled { false };
    bool stopped { false };
    std::string notice;
    std::vector<store::ReplyExtra> extraRows;
    std::string replyParts;
};

} // namespace kestrel::engine
