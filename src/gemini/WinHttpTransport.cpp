// The Windows transport: WinHTTP, which brings the system's proxy settings
// (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) and its TLS and certificate store, so
// the Windows build needs no TLS library of its own.

#include "gemini/Transport.h"

#include "gemini/ApiError.h"
#include "gemini/EventDecoder.h"
#include "gemini/SseParser.h"
#include "gemini/WinHttpRequest.h"

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

namespace kestrel::gemini {

namespace {

using Clock = WinHttpRequest::Clock;
using Outcome = WinHttpRequest::Outcome;

constexpr size_t kReadSize = size_t(64) << 10;
// An error body is only quoted in a message; the rest is dropped.
constexpr size_t kMaxErrorBody = size_t(1) << 20;

std::string headerLines(std::string const& apiKey, bool json)
{
    std::string lines = "x-goog-api-key: " + apiKey;
    if (json)
        lines += "\r\nContent-Type: application/json";
    return lines;
}

// "120 s", or "1500 ms" for a limit that is not whole seconds.
std::string limitText(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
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
        , m_queueHighBytes(options.queueLimitBytes)
        , m_queueLowBytes(options.queueLimitBytes / 2)
        , m_headerTimeout(options.headerTimeout)
        , m_stallTimeout(options.stallTimeout)
    {
        m_thread = std::thread([this] { run(); });
    }

    ~WinHttpStream() override
    {
        cancel();
        if (m_thread.joinable())
            m_thread.join();
    }

    std::optional<Result<Chunk>> next() override
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_cancelled.load() || !m_queue.empty() || m_finished; });
        if (m_cancelled.load() || m_queue.empty())
            return std::nullopt;
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= item.bytes;
        bool const wake = m_queuedBytes <= m_queueLowBytes;
        lock.unlock();
        if (wake)
            m_ready.notify_all();
        return std::move(item.value);
    }

    void cancel() override
    {
        m_cancelled.store(true);
        {
            // Taking the lock orders the flag before a waiter's predicate check.
            std::lock_guard lock(m_mutex);
        }
        m_ready.notify_all();
        m_request.cancel();
    }

private:
    struct Item {
        Result<Chunk> value;
        size_t bytes;
    };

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
                finishWith(transportError("Operation timed out: no response headers within " + limitText(m_headerTimeout)));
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
        while (!m_cancelled.load()) {
            if (ok)
                waitForRoom();
            size_t read = 0;
            outcome = m_request.read(buffer.data(), buffer.size(), read, Clock::now() + m_stallTimeout);
            if (outcome == Outcome::Cancelled || m_cancelled.load())
                break;
            if (outcome == Outcome::TimedOut) {
                finishWith(Error::make(ErrorKind::Network,
                    "error reading response stream: the reply stalled: no data for " + limitText(m_stallTimeout)));
                return;
            }
            if (outcome == Outcome::Failed) {
                // The reply had begun: what arrived is shown, the broken last event is not.
                finishWith(ok ? Error::make(ErrorKind::Network, "error reading response stream: " + m_request.errorText())
                              : transportError(m_request.errorText()));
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
                    finishWith(Error::make(ErrorKind::Network,
                        "error reading response stream: transfer closed with outstanding read data remaining"));
                    return;
                }
                m_parser.finish([this](SseEvent&& event) { return onEvent(std::move(event)); });
                finishWith(std::nullopt);
                return;
            }
            if (!ok) {
                if (errorBody.size() < kMaxErrorBody)
                    errorBody.append(buffer.data(), std::min(read, kMaxErrorBody - errorBody.size()));
                continue;
            }
            if (!m_parser.feed(std::string_view(buffer.data(), read), [this](SseEvent&& event) { return onEvent(std::move(event)); }))
                break;
        }
        finishWith(std::nullopt);
    }

    // The pause: no read while the consumer is behind; it wakes us under half.
    void waitForRoom()
    {
        std::unique_lock lock(m_mutex);
        if (m_queuedBytes <= m_queueHighBytes)
            return;
        m_ready.wait(lock, [this] { return m_cancelled.load() || m_queuedBytes <= m_queueLowBytes; });
    }

    bool onEvent(SseEvent&& event)
    {
        if (auto item = decodeEvent(event))
            push(std::move(*item), event.data.size() + event.other.size());
        return !m_cancelled.load();
    }

    void push(Result<Chunk> value, size_t bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(Item { std::move(value), bytes });
            m_queuedBytes += bytes;
        }
        m_ready.notify_all();
    }

    void finishWith(std::optional<Error> error)
    {
        {
            std::lock_guard lock(m_mutex);
            if (error && !m_cancelled.load())
                m_queue.push_back(Item { fail(std::move(*error)), 0 });
            m_finished = true;
        }
        m_ready.notify_all();
    }

    std::string m_url;
    std::string m_apiKey;
    std::string m_body; // read by WinHTTP until the request is sent
    size_t m_queueHighBytes;
    size_t m_queueLowBytes;
    std::chrono::milliseconds m_headerTimeout;
    std::chrono::milliseconds m_stallTimeout;

    std::vector<char> m_buffer = std::vector<char>(kReadSize); // outlives m_request, which may still write into it
    WinHttpRequest m_request;
    SseParser m_parser; // transfer thread only

    std::atomic<bool> m_cancelled { false };
    std::mutex m_mutex;
    std::condition_variable m_ready; // items for next(), room for the transfer
    std::deque<Item> m_queue;        // guarded by m_mutex
    size_t m_queuedBytes { 0 };      // guarded by m_mutex
    bool m_finished { false };       // guarded by m_mutex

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
