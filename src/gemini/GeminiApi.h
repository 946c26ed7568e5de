#pragma once

// A client for the Gemini REST API (v1beta) on libcurl: list models and
// stream generated content over server-sent events. No GUI types.

#include "core/Result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
    std::string role; // "user" or "model"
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
nlohmann::json build_request_body(std::vector<Content> const& contents, GenerationConfig const& config);

// ---- Response side ------------------------------------------------------

struct WebSource {
    std::string title;
    std::string uri;
};

struct CandidateExtras {
    std::vector<Blob> inlineData;   // the candidate's inline-data parts
    std::vector<WebSource> sources; // grounding chunks with a web source
};

// One decoded server-sent chunk (a GenerateContentResponse).
class Chunk {
public:
    static Result<Chunk> parse(std::string_view json);

    // Texts of the first candidate's non-thought parts, joined; "" when none.
    std::string text() const;
    // Code of the first executableCode part of the first candidate; "".
    std::string executableCode() const;
    // Output of the first codeExecutionResult part of the first candidate; "".
    std::string codeExecutionResult() const;
    // For every candidate: inline data and web sources.
    std::vector<CandidateExtras> candidates() const;

    nlohmann::json const& raw() const;

    Chunk(Chunk&&) noexcept;
    Chunk& operator=(Chunk&&) noexcept;
    ~Chunk();

private:
    Chunk();
    std::unique_ptr<nlohmann::json> m_json;
};

// ---- Client -------------------------------------------------------------

struct ClientOptions {
    std::string apiKey;
    std::string baseUrl; // "" = the build's default endpoint
    // Covers each whole request including a streamed body. Tests may shorten it.
    std::chrono::milliseconds timeout { std::chrono::seconds(30) };
};

struct Model {
    std::string name; // "models/..."
    std::string displayName;
    std::vector<std::string> supportedGenerationMethods;
};

// A streaming reply. Chunks are decoded on curl's thread as their events
// complete and handed over through a queue; next() blocks until one is there.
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
    // Fails with an error when the key is empty.
    [[nodiscard]] static Result<std::shared_ptr<Client>> create(ClientOptions options);
    virtual ~Client() = default;

    // Walks every page of models.list, calling onModel for each model or for
    // the error that ends the walk. onModel returns false to stop early.
    virtual void listModels(std::function<bool(Result<Model>)> const& onModel) = 0;

    // One POST to models/<model>:streamGenerateContent?alt=sse with the body
    // built from the values as they are now.
    virtual std::unique_ptr<Stream> streamGenerateContent(std::string const& model,
        std::vector<Content> const& contents, GenerationConfig const& config) = 0;
};

// The build-time default API base address.
std::string default_endpoint();

} // namespace kestrel::gemini
