#pragma once

#include "core/Result.h"
#include "gemini/WireTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrel::gemini {

// One part of the first candidate as it arrived. An inline-data part carries
// no bytes here: they are candidates()[0].inlineData[inlineIndex].
struct ArrivedPart {
    Part part;
    int inlineIndex { -1 };
};

// One decoded server-sent chunk (a GenerateContentResponse). Accessors never
// throw: fields of an unexpected type read as absent.
class Chunk {
public:
    // Decodes a JSON object. Fails when the text is not JSON, not an object,
    // or an inlineData "data" is not Base64 (standard or URL-safe, padding
    // optional, as the proto3 JSON mapping allows).
    [[nodiscard]] static Result<Chunk> parse(std::string_view json);
    [[nodiscard]] static Result<Chunk> fromJson(nlohmann::json json);

    // Texts of the first candidate's non-thought parts, joined; "" when none.
    std::string text() const;
    // Texts of the first candidate's thought parts (thought: true), joined;
    // "" when none. Never part of text().
    std::string thoughtText() const;
    // The chunk's usageMetadata, when it carries one.
    std::optional<TokenUsage> usage() const;
    // Code of the first executableCode part of the first candidate; "".
    std::string executableCode() const;
    // Output of the first codeExecutionResult part of the first candidate; "".
    std::string codeExecutionResult() const;
    // The first candidate's parts in order, each with its thoughtSignature:
    // text (also an empty one that carries only a signature), inline data,
    // executableCode and codeExecutionResult. Thought parts are left out
    // unless they carry a signature. Parts of any other kind are left out.
    std::vector<ArrivedPart> parts() const;
    // The first candidate's non-thought parts that show something (texts,
    // executable code, code results, inline data), in the order sent.
    std::vector<ShownPart> shownParts() const;
    // For every candidate: inline data and web sources (decoded once, at parse).
    std::vector<CandidateExtras> const& candidates() const;
    // The first candidate's finishReason as sent ("STOP", "MAX_TOKENS", ...);
    // "" while the candidate goes on, or when there is none.
    std::string finishReason() const;
    // The first candidate's finishMessage (why it ended, in words); "".
    std::string finishMessage() const;
    // The model that answered (modelVersion); "" when not given.
    std::string modelVersion() const;

    nlohmann::json const& raw() const;

    Chunk(Chunk&&) noexcept;
    Chunk& operator=(Chunk&&) noexcept;
    ~Chunk();

private:
    Chunk();
    std::unique_ptr<nlohmann::json> m_json;
    std::vector<CandidateExtras> m_candidates;
};

} // namespace kestrel::gemini
