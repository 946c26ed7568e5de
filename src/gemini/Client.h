#pragma once

// The client interface of the Gemini REST API (v1beta): list models and
// stream generated content over server-sent events. No GUI types.
//
// Error texts (Error::message) are the ones users see:
//  - an HTTP status of 400..499: "client error. Code: %d, Message: %s, Status: %s, Details: %v",
//    any other failing status: "server error. Code: %d, Message: %s, Status: %s, Details: %v".
//    Code, Message and Status come from the JSON body's "error" object. When the
//    body is empty or not such JSON, Code is the HTTP status, Status the status
//    line's text ("502 Bad Gateway") and Message the raw body.
//    Details is the error's "details" array printed as compact JSON
//    (nlohmann dump(), keys sorted), "[]" when absent.
//    An {"error": ...} object that arrives inside a 200 stream reads the same,
//    client/server chosen by its "code".
//  - "doRequest: error sending request: <curl's error text>" when the request
//    cannot be sent or fails before a successful status line arrived
//    (refused connection, DNS, TLS, the time limit...). A stream whose
//    response headers do not arrive within ClientOptions::headerTimeout reads
//    "doRequest: error sending request: Operation timed out: no response
//    headers within <limit>".
//  - "error reading response stream: <curl's error text>" when the transfer
//    breaks after a 2xx status line (cut connection), and "error reading
//    response stream: the reply stalled: no data for <limit>" when a reply
//    that had begun stays silent for ClientOptions::stallTimeout.
//    <limit> reads "120 s", or "1500 ms" when not whole seconds.
//  - "iterateResponseStream: error unmarshalling data data:<payload>. error: <why>"
//    for an event whose JSON cannot be decoded, or that is no response at all
//    (neither candidates, promptFeedback nor usageMetadata); the stream goes
//    on after it.
//  - "prompt blocked: <blockReason>" (": <blockReasonMessage>" added when the
//    server gives one) for an event whose promptFeedback has a blockReason:
//    the model refused the prompt and sends no candidate.

#include "core/ProxyResolver.h"
#include "core/Result.h"
#include "gemini/Chunk.h"
#include "gemini/WireTypes.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::gemini {

struct ClientOptions {
    std::string apiKey;
    std::string baseUrl; // "" = the build's default endpoint; a trailing "/" is dropped
    // Calls that are not streamed (models.list): covers each whole request.
    std::chrono::milliseconds timeout { std::chrono::seconds(30) };
    // A stream: connecting and receiving the response headers.
    std::chrono::milliseconds headerTimeout { std::chrono::seconds(30) };
    // A stream whose reply has begun runs as long as bytes keep coming; it
    // fails after this long without one. Tests shorten both limits.
    std::chrono::milliseconds stallTimeout { std::chrono::seconds(120) };
    // A stream pauses its transfer while more than this many bytes of decoded
    // events wait for the consumer (see Stream).
    size_t queueLimitBytes { size_t(8) << 20 };
    // Asked for the proxy of every request; none: curl's own choice.
    std::shared_ptr<ProxyResolver> proxyResolver {};
};

// A streaming reply.
//
// Threads: the transfer runs on a thread of its own (curl's multi interface,
// woken through curl_multi_wakeup). Events are framed and decoded on that
// thread and handed to the consumer through a queue; next() blocks until an
// item is there. The queue is bounded by bytes: while more than
// ClientOptions::queueLimitBytes (8 MiB) of decoded chunks wait, the write
// callback pauses the transfer
// (CURL_WRITEFUNC_PAUSE) instead of blocking, and next() wakes the transfer
// thread to resume once the backlog has dropped under half of that. A pause
// is not a stall: the stall limit counts from the resumption.
//
// cancel() may be called from any thread, also while another thread waits in
// next(): it stops the transfer promptly and every later next() returns
// nullopt. Destroying the stream cancels it and joins the thread.
class Stream {
public:
    virtual ~Stream() = default;
    // The next chunk, an error in its place (an undecodable event, or a failed
    // request, which then ends the stream), or nullopt at the end.
    virtual std::optional<Result<Chunk>> next() = 0;
    // Stops the request at any time, from any thread; next() then ends.
    virtual void cancel() = 0;
};

class Client {
public:
    // Fails with an error when the key is empty or holds control characters
    // (they would end the header line).
    [[nodiscard]] static Result<std::shared_ptr<Client>> create(ClientOptions options);
    virtual ~Client() = default;

    // Walks every page of models.list, calling onModel for each model or for
    // the error that ends the walk. onModel returns false to stop early. A
    // repeated page token, or a 101st page, ends the walk with an error.
    // Runs on the calling thread.
    virtual void listModels(std::function<bool(Result<Model>)> const& onModel) = 0;

    // One POST to models/<model>:streamGenerateContent?alt=sse with the body
    // built from the values as they are now. "models/" is put in front of the
    // model name unless it starts with "models/" or "tunedModels/". Returns at
    // once; the request runs in the background.
    virtual std::unique_ptr<Stream> streamGenerateContent(std::string const& model,
        std::vector<Content> const& contents, GenerationConfig const& config)
        = 0;
};

// The build-time default API base address.
std::string defaultEndpoint();

} // namespace kestrel::gemini
