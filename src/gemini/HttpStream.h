#pragma once

// The Stream of one streamGenerateContent request: a transfer thread running
// curl's multi interface, an SSE parser and a byte-bounded queue of decoded
// chunks (see Stream in Client.h for the thread and pause rules).

#include "gemini/ChunkQueue.h"
#include "gemini/Client.h"
#include "gemini/CurlHandle.h"
#include "gemini/SseParser.h"

#include <chrono>
#include <thread>

namespace kestrel::gemini {

class HttpStream final : public Stream {
public:
    // Starts the POST at once on a thread of its own. A failure to set the
    // transfer up is delivered as the stream's only item. While more than
    // options.queueLimitBytes of decoded events wait, the transfer is paused;
    // it resumes under half of it.
    static std::unique_ptr<Stream> start(std::string url, ClientOptions const& options, std::string body);

    ~HttpStream() override;

    std::optional<Result<Chunk>> next() override;
    void cancel() override;

private:
    struct MultiDeleter {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };

    HttpStream(CurlHandle curl, std::string body, ClientOptions const& options);

    void run();
    // The limit error when one has run out at `now`, else nullopt.
    std::optional<Error> limitReached(std::chrono::steady_clock::time_point now) const;
    // How long curl_multi_poll may wait before a limit needs checking.
    int pollMillis(std::chrono::steady_clock::time_point now) const;
    void complete(CURLcode code);
    size_t onBody(char const* data, size_t size);
    void onHeaderLine(std::string_view line);
    void finishWith(std::optional<Error> error);

    static size_t writeCallback(char* data, size_t size, size_t count, void* self);
    static size_t headerCallback(char* data, size_t size, size_t count, void* self);
    static int progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CurlHandle m_curl;
    std::unique_ptr<CURLM, MultiDeleter> m_multi;
    std::string m_body;
    std::chrono::milliseconds m_headerTimeout;
    std::chrono::milliseconds m_stallTimeout;

    // Transfer thread only.
    SseParser m_parser;
    bool m_statusKnown { false };
    bool m_statusOk { false };
    std::string m_statusLine;
    std::string m_errorBody;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_lastByte; // also the end of the last pause
    bool m_headersDone { false };

    ChunkQueue m_queue; // wakes curl_multi_poll when the consumer makes room

    std::thread m_thread;
};

} // namespace kestrel::gemini
