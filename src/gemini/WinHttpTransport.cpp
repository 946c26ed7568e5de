// The Windows transport: WinHTTP, which brings the system's proxy settings
// (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) and its TLS and certificate store, so
// the Windows build needs no TLS library of its own.

#include "gemini/Transport.h"

#include "gemini/ApiError.h"
#include "gemini/ChunkQueue.h"
#include "gemini/SseParser.h"
#include "gemini/StreamErrors.h"
#include "gemini/WinHttpRequest.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace kestrel::gemini {

namespace {

using Clock = WinHttpRequest::Clock;
using Outcome = WinHttpRequest::Outcome;

constexpr size_t kReadSize = size_t(64) << 10;

std::string headerLines(std::string const& apiKey, bool json)
{
    std::string lines = "x-goog-api-key: " + apiKey;
    if (json)
        lines += "\r\nContent-Type: application/json";
    return lines;
}

// The streamed POST: WinHttpRequest's steps on a thread of their own, the SSE
// parser and the byte-bounded queue (see Stream in Client.h). While the queue
// is over its limit the transfer thread simply does not read: the pause.
class WinHttpStream final : public Stream {
public:
    WinHttpStream(std::string url, ClientOptions const& options, std::string body)
        : m_url(std::move(url))
        , m_apiKey(options.apiKey)
        , m_body(std::move(body))
        , m_headerTimeout(options.headerTimeout)
        , m_stallTimeout(options.stallTimeout)
        , m_queue(options.queueLimitBytes)
    {
        m_thread = std::thread([this] { run(); });
    }

    ~WinHttpStream() override
    {
        cancel();
        if (m_thread.joinable())
            m_thread.join();
    }

    std::optional<Result<Chunk>> next() override { return m_queue.next(); }

    void cancel() override
    {
        m_queue.cancel();
        m_request.cancel();
    }

private:
    void run()
    {
        if (auto opened = m_request.open("POST", m_url, headerLines(m_apiKey, true)); !opened) {
            finishWith(transportError(opened.error().message));
            return;
        }
        auto const headerDeadline = Clock::now() + m_headerTimeout;
        Outcome outcome = m_request.send(m_body, headerDeadline);
        if (outcome == Outcome::Done)
            outcome = m_request.receiveHeaders(headerDeadline);
        if (outcome != Outcome::Done) {
            if (outcome == Outcome::TimedOut)
                finishWith(headerTimeoutError(m_headerTimeout));
            else if (outcome == Outcome::Failed)
                finishWith(transportError(m_request.errorText()));
            else
                finishWith(std::nullopt);
            return;
        }
        long const status = m_request.status();
        bool const ok = status >= 200 && status <= 299;
        std::string errorBody;
        auto& buffer = m_buffer;
        while (!m_queue.cancelled()) {
            if (ok)
                m_queue.waitForRoom();
            size_t read = 0;
            outcome = m_request.read(buffer.data(), buffer.size(), read, Clock::now() + m_stallTimeout);
            if (outcome == Outcome::Cancelled || m_queue.cancelled())
                break;
            if (outcome == Outcome::TimedOut) {
                finishWith(stallError(m_stallTimeout));
                return;
            }
            if (outcome == Outcome::Failed) {
                // The reply had begun: what arrived is shown, the broken last event is not.
                finishWith(ok ? brokenStreamError(m_request.errorText()) : transportError(m_request.errorText()));
                return;
            }
            if (read == 0) {
                if (!ok) {
                    finishWith(apiErrorFromHttp(status, m_request.statusLine(), errorBody));
                    return;
                }
                // WinHTTP (Wine's at least) ends a body whose connection was cut
                // like a finished one. A Gemini stream ends every event with a
                // blank line, so an event left open means the transfer was cut:
                // what arrived is shown, the broken last event is not, as
                // with curl.
                if (m_parser.pendingBytes() > 0) {
                    finishWith(brokenStreamError("transfer closed with outstanding read data remaining"));
                    return;
                }
                m_parser.finish([this](SseEvent&& event) { return m_queue.pushEvent(event); });
                finishWith(std::nullopt);
                return;
            }
            if (!ok) {
                if (errorBody.size() < kMaxErrorBody)
                    errorBody.append(buffer.data(), std::min(read, kMaxErrorBody - errorBody.size()));
                continue;
            }
            if (!m_parser.feed(std::string_view(buffer.data(), read), [this](SseEvent&& event) { return m_queue.pushEvent(event); }))
                break;
        }
        finishWith(std::nullopt);
    }

    void finishWith(std::optional<Error> error) { m_queue.finish(std::move(error)); }

    std::string m_url;
    std::string m_apiKey;
    std::string m_body; // read by WinHTTP until the request is sent
    std::chrono::milliseconds m_headerTimeout;
    std::chrono::milliseconds m_stallTimeout;

    std::vector<char> m_buffer = std::vector<char>(kReadSize); // outlives m_request, which may still write into it
    WinHttpRequest m_request;
    SseParser m_parser; // transfer thread only

    ChunkQueue m_queue; // the transfer simply does not read while it is full

    std::thread m_thread; // last: started once everything above exists
};

} // namespace

// WinHTTP finds the system proxy itself (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY),
// so the resolver is not asked here.
Result<HttpReply> httpGet(std::string const& url, std::string const& apiKey, std::chrono::milliseconds timeout,
    size_t maxBody, ProxyResolver* /*proxyResolver*/)
{
    std::vector<char> buffer(kReadSize); // outlives the request, which may still write into it
    WinHttpRequest request;
    if (auto opened = request.open("GET", url, headerLines(apiKey, false)); !opened)
        return fail(transportError(opened.error().message));
    auto const deadline = Clock::now() + timeout;
    auto failure = [&](Outcome outcome) {
        return fail(transportError(outcome == Outcome::TimedOut
                ? "Operation timed out after " + std::to_string(timeout.count()) + " milliseconds"
                : request.errorText()));
    };
    Outcome outcome = request.send({}, deadline);
    if (outcome == Outcome::Done)
        outcome = request.receiveHeaders(deadline);
    if (outcome != Outcome::Done)
        return failure(outcome);
    HttpReply reply;
    reply.status = request.status();
    reply.statusLine = request.statusLine();
    for (;;) {
        size_t read = 0;
        outcome = request.read(buffer.data(), buffer.size(), read, deadline);
        if (outcome != Outcome::Done)
            return failure(outcome);
        if (read == 0)
            return reply;
        if (reply.body.size() + read > maxBody)
            return fail(transportError("Failure writing output to destination"));
        reply.body.append(buffer.data(), read);
    }
}

std::unique_ptr<Stream> startStream(std::string url, ClientOptions const& options, std::string body)
{
    return std::make_unique<WinHttpStream>(std::move(url), options, std::move(body));
}

} // namespace kestrel::gemini
