/*
 * Runs one POST request with curl on a background thread and turns the reply into items that a
 * consumer takes through next(). start() sets up the handle and launches run(), which drives the
 * transfer and watches the time limits. curl calls back on that thread with header lines and body
 * bytes, and a successful body goes through the SSE parser into m_queue. Once the transfer is
 * over, complete() picks the closing error or none, and each way out of run() ends in
 * finishWith(). next() and cancel() stay clear of the parser and timing fields, so those need no
 * lock.
 */
#include "gemini/HttpStream.h"

#include "gemini/ApiError.h"
#include "gemini/StreamErrors.h"

#include <algorithm>
#include <atomic>

namespace kestrel::gemini {

namespace {

// A stream that could not even be set up: yields its error once.
class FailedStream final : public Stream {
public:
    explicit FailedStream(Error error)
        : m_error(std::move(error))
    {
    }
    std::optional<Result<Chunk>> next() override
    {
        // A cancel before the first next() suppresses the error as well.
        if (m_done || m_cancelled)
            return std::nullopt;
        m_done = true;
        return Result<Chunk>(fail(m_error));
    }
    void cancel() override { m_cancelled = true; }

private:
    Error m_error;
    bool m_done { false };
    std::atomic<bool> m_cancelled { false };
};

} // namespace

std::unique_ptr<Stream> HttpStream::start(std::string url, ClientOptions const& options, std::string body)
{
    auto curl = CurlHandle::create();
    if (!curl)
        return std::make_unique<FailedStream>(transportError(curl.error().message));
    std::unique_ptr<HttpStream> stream(new HttpStream(std::move(*curl), std::move(body), options));
    // Returning here destroys a stream without a thread or a multi handle, which is why cancel()
    // and the destructor check for them.
    if (!stream->m_multi)
        return std::make_unique<FailedStream>(transportError("curl_multi_init failed"));

    CURL* easy = stream->m_curl.get();
    // No limit on the whole transfer: a reply streams as long as bytes keep
    // coming. The header and stall limits are kept by run().
    stream->m_curl.prepare(url, options.apiKey, std::chrono::milliseconds(0), { "Content-Type: application/json", "Expect:" },
        options.proxyResolver.get());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying the bytes, so it is taken from m_body after the
    // move, and m_body must stay unchanged during the transfer.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, stream->m_body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(stream->m_body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpStream::writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, stream.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpStream::headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, stream.get());
    // curl skips the progress callback unless this is 0.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpStream::progressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, stream.get());

    // Started last, since run() uses the handle without a lock. The raw pointer stays valid
    // because the destructor joins the thread.
    stream->m_thread = std::thread([raw = stream.get()] { raw->run(); });
    return stream;
}

HttpStream::HttpStream(CurlHandle curl, std::string body, ClientOptions const& options)
    : m_curl(std::move(curl))
    , m_multi(curl_multi_init())
    , m_body(std::move(body))
    , m_headerTimeout(options.headerTimeout)
    , m_stallTimeout(options.stallTimeout)
    , m_queue(options.queueLimitBytes, [this] {
        if (m_multi)
            curl_multi_wakeup(m_multi.get());
    })
{
}

std::optional<Error> HttpStream::limitReached(std::chrono::steady_clock::time_point now) const
{
    // Until the headers end, the clock runs from m_started, so header lines that trickle in do not
    // extend the limit. Afterwards arriving bytes restart it.
    if (!m_headersDone) {
        if (now - m_started >= m_headerTimeout)
            return headerTimeoutError(m_headerTimeout);
        return std::nullopt;
    }
    if (now - m_lastByte >= m_stallTimeout)
        return stallError(m_stallTimeout);
    return std::nullopt;
}

int HttpStream::pollMillis(std::chrono::steady_clock::time_point now) const
{
    auto deadline = m_headersDone ? m_lastByte + m_stallTimeout : m_started + m_headerTimeout;
    // The cast drops fractions of a millisecond, so one is added to avoid waking just before the
    // deadline: 250.7 ms left gives 251. The clamp turns 30 s into 1000 and an overdue deadline
    // into 1.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    return static_cast<int>(std::clamp<long long>(left, 1, 1000));
}

HttpStream::~HttpStream()
{
    // Without the cancel, the join could wait for the rest of the reply.
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void HttpStream::run()
{
    CURLM* multi = m_multi.get();
    CURL* easy = m_curl.get();
    if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
        finishWith(transportError(curl_multi_strerror(mc)));
        return;
    }
    m_started = m_lastByte = std::chrono::steady_clock::now();
    int running = 1;
    while (!m_queue.cancelled()) {
        bool const resume = m_queue.resumeIfRoom();
        // Read before curl_multi_perform: a pause that begins inside it is seen in the next round,
        // and onBody() has just refreshed m_lastByte by then.
        bool const paused = m_queue.paused();
        if (resume) {
            m_lastByte = std::chrono::steady_clock::now(); // the silence counts from here
            curl_easy_pause(easy, CURLPAUSE_CONT);         // may call the write callback right here
        }
        if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
            curl_multi_remove_handle(multi, easy);
            finishWith(transportError(curl_multi_strerror(mc)));
            return;
        }
        if (running == 0 || m_queue.cancelled())
            break;
        auto now = std::chrono::steady_clock::now();
        if (paused) {
            m_lastByte = now; // waiting for the consumer is not a stall
        } else if (auto limit = limitReached(now)) {
            curl_multi_remove_handle(multi, easy);
            finishWith(std::move(*limit));
            return;
        }
        // curl remembers a wakeup sent before this call, so a cancel that falls between the check
        // above and here still ends the wait at once.
        curl_multi_poll(multi, nullptr, 0, pollMillis(now), nullptr);
    }

    CURLcode code = CURLE_OK;
    bool done = false;
    int left = 0;
    // The result is copied out before the handle is removed, because removal invalidates the
    // message.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            code = message->data.result;
            done = true;
        }
    }
    curl_multi_remove_handle(multi, easy);
    // Cancelling makes the callbacks abort the transfer with a curl error; that error is not
    // reported.
    if (m_queue.cancelled() || !done) {
        finishWith(std::nullopt);
        return;
    }
    complete(code);
}

void HttpStream::complete(CURLcode code)
{
    long status = 0;
    curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
    bool ok = status >= 200 && status <= 299;
    if (!ok) {
        // Status 0 means no response came. A 502 whose body was cut off has a curl error too, and
        // that one wins over the partial body.
        if (code != CURLE_OK || status == 0)
            finishWith(transportError(m_curl.failureText(code)));
        else
            finishWith(apiErrorFromHttp(status, m_statusLine, m_errorBody));
        return;
    }
    if (code != CURLE_OK) {
        // The reply had begun: what arrived is shown, the broken last event is not.
        finishWith(brokenStreamError(m_curl.errorText(code)));
        return;
    }
    m_parser.finish([this](SseEvent&& event) { return m_queue.pushEvent(event); });
    finishWith(std::nullopt);
}

size_t HttpStream::onBody(char const* data, size_t size)
{
    // Taking fewer bytes than offered makes curl abort the transfer.
    if (m_queue.cancelled())
        return 0;
    m_lastByte = std::chrono::steady_clock::now();
    m_headersDone = true;
    if (!m_statusKnown) {
        long status = 0;
        curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
        m_statusKnown = true;
        m_statusOk = status >= 200 && status <= 299;
    }
    if (!m_statusOk) {
        // Bytes beyond the cap are dropped yet reported as taken, so the transfer can end normally
        // and complete() can build the API error.
        if (m_errorBody.size() < kMaxErrorBody)
            m_errorBody.append(data, std::min(size, kMaxErrorBody - m_errorBody.size()));
        return size;
    }
    // The consumer is behind: keep these bytes in curl until it catches up.
    if (m_queue.pauseIfFull())
        return CURL_WRITEFUNC_PAUSE;
    // Must follow the pause check: curl delivers a paused block again in full, so bytes fed before
    // pausing would be parsed twice.
    bool keepGoing = m_parser.feed(std::string_view(data, size), [this](SseEvent&& event) { return m_queue.pushEvent(event); });
    return keepGoing ? size : 0;
}

void HttpStream::onHeaderLine(std::string_view line)
{
    m_lastByte = std::chrono::steady_clock::now();
    if (line == "\r\n" || line == "\n") {
        // The blank line that ends a header block; an interim 1xx block is
        // followed by the real one.
        long status = 0;
        curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
        // A 100 leaves the header limit running; a 200 or a 502 switches to the stall limit.
        if (status >= 200)
            m_headersDone = true;
        return;
    }
    // "HTTP/1.1 502 Bad Gateway\r\n" starts each response (also a 100 Continue).
    // HTTP/2 has no reason phrase; the standard one is filled in later.
    if (auto text = statusTextOf(line))
        m_statusLine = std::move(*text);
}

void HttpStream::finishWith(std::optional<Error> error) { m_queue.finish(std::move(error)); }

std::optional<Result<Chunk>> HttpStream::next() { return m_queue.next(); }

void HttpStream::cancel()
{
    // Set before the wakeup: a thread woken first could find nothing cancelled and wait again, for
    // up to 1000 ms.
    m_queue.cancel();
    if (m_multi)
        curl_multi_wakeup(m_multi.get());
}

size_t HttpStream::writeCallback(char* data, size_t size, size_t count, void* self)
{
    return static_cast<HttpStream*>(self)->onBody(data, size * count);
}

size_t HttpStream::headerCallback(char* data, size_t size, size_t count, void* self)
{
    static_cast<HttpStream*>(self)->onHeaderLine(std::string_view(data, size * count));
    return size * count;
}

int HttpStream::progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Nonzero aborts the transfer, also while no data arrives and onBody() is not called.
    return static_cast<HttpStream*>(self)->m_queue.cancelled() ? 1 : 0;
}

} // namespace kestrel::gemini
