#pragma once

// A client for the Gemini REST API (v1beta) on libcurl: list models and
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

#include "core/Result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrel::gemini {

// ---- Request side -------------------------------------------------------

struct Blob {
    std::string mimeType;
    std::string bytes; // raw bytes; Base64 on the wire
};

struct Part {
    std::string text;               // used when inlineData is empty
    std::optional<Blob> inlineData; // an attachment
};

struct Content {
    std::string role; // "user" or "model"; "" leaves the key out
    std::vector<Part> parts;
};

struct SafetySetting {
    std::string category;  // e.g. "HARM_CATEGORY_HARASSMENT"
    std::string threshold; // e.g. "BLOCK_NONE"
};

enum class Tool { GoogleSearch, CodeExecution };

struct GenerationConfig {
    std::optional<std::string> systemInstruction; // sent only when set
    std::optional<float> temperature;
    std::optional<float> topP;
    std::optional<int32_t> maxOutputTokens;
    std::vector<SafetySetting> safetySettings; // sent in this order
    std::vector<std::string> responseModalities; // "TEXT", "IMAGE"
    std::vector<Tool> tools; // one entry each, in this order
};

// The JSON body of a generateContent / streamGenerateContent request.
// Unset optionals and empty lists are left out; an empty generationConfig is
// left out as a whole. Floats are sent with their shortest decimal form.
nlohmann::json build_request_body(std::vector<Content> const& contents, GenerationConfig const& config);

// The same body as compact JSON text, byte for byte what dumping
// build_request_body gives (invalid UTF-8 replaced), but each attachment is
// Base64-encoded straight into the text: no encoded copy in a JSON value and
// no second copy when dumping. The body of every streamed request.
std::string request_body_text(std::vector<Content> const& contents, GenerationConfig const& config);

// ---- Response side ------------------------------------------------------

struct WebSource {
    std::string title;
    std::string uri;
};

struct CandidateExtras {
    std::vector<Blob> inlineData;   // the candidate's inline-data parts, decoded
    std::vector<WebSource> sources; // grounding chunks with a web source, in order
};

// One decoded server-sent chunk (a GenerateContentResponse). Accessors never
// throw: fields of an unexpected type read as absent.
class Chunk {
public:
    // Decodes a JSON object. Fails when the text is not JSON, not an object,
    // or an inlineData "data" is not Base64 (standard or URL-safe, padding
    // optional, as the proto3 JSON mapping allows).
    [[nodiscard]] static Result<Chunk> parse(std::string_view json);
    [[nodiscard]] static Result<Chunk> from_json(nlohmann::json json);

    // Texts of the first candidate's non-thought parts, joined; "" when none.
    std::string text() const;
    // Code of the first executableCode part of the first candidate; "".
    std::string executableCode() const;
    // Output of the first codeExecutionResult part of the first candidate; "".
    std::string codeExecutionResult() const;
    // For every candidate: inline data and web sources (decoded once, at parse).
    std::vector<CandidateExtras> const& candidates() const;
    // The first candidate's finishReason as sent ("STOP", "MAX_TOKENS", ...);
    // "" while the candidate goes on, or when there is none.
    std::string finishReason() const;

    nlohmann::json const& raw() const;

    Chunk(Chunk&&) noexcept;
    Chunk& operator=(Chunk&&) noexcept;
    ~Chunk();

private:
    Chunk();
    std::unique_ptr<nlohmann::json> m_json;
    std::vector<CandidateExtras> m_candidates;
};

// ---- Client -------------------------------------------------------------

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
};

struct Model {
    std::string name; // "models/..."
    std::string displayName;
    std::vector<std::string> supportedGenerationMethods;
    std::string json; // the whole model object as compact JSON, for diagnostics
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
        std::vector<Content> const& contents, GenerationConfig const& config) = 0;
};

// The build-time default API base address.
std::string default_endpoint();

} // namespace kestrel::gemini
