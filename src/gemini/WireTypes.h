#pragma once

// The values that travel to and from the Gemini REST API (v1beta), as plain
// structs: what a request carries and what a reply yields besides its text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::gemini {

// ---- Request side -------------------------------------------------------

struct Blob {
    std::string mimeType;
    std::string bytes; // raw bytes; Base64 on the wire
};

struct ExecutableCode {
    std::string language; // e.g. "PYTHON"
    std::string code;
};

struct CodeExecutionResult {
    std::string outcome; // e.g. "OUTCOME_OK"
    std::string output;
};

// One part of a turn. A part is the first of inlineData, executableCode and
// codeExecutionResult that is set, else text. A model turn's parts go back
// as they arrived, each with the thoughtSignature it came with.
struct Part {
    std::string text;                // used when nothing below is set
    std::optional<Blob> inlineData;  // an attachment or a generated image
    std::string thoughtSignature {}; // as received; "" leaves the key out
    bool thought { false };          // a thought summary kept for its signature
    std::optional<ExecutableCode> executableCode {};
    std::optional<CodeExecutionResult> codeExecutionResult {};
};

struct Content {
    std::string role; // "user" or "model"; "" leaves the key out
    std::vector<Part> parts;
};

struct SafetySetting {
    std::string category;  // e.g. "HARM_CATEGORY_HARASSMENT"
    std::string threshold; // e.g. "BLOCK_NONE"
};

enum class Tool { GoogleSearch,
    CodeExecution,
    UrlContext };

struct GenerationConfig {
    std::optional<std::string> systemInstruction; // sent only when set and not empty
    std::optional<float> temperature;             // sent clamped to 0..2
    std::optional<float> topP;                    // sent clamped to 0..1
    std::optional<int32_t> maxOutputTokens;
    std::vector<SafetySetting> safetySettings;   // sent in this order
    std::vector<std::string> responseModalities; // "TEXT", "IMAGE"
    std::vector<Tool> tools;                     // in this order, each once
    bool includeThoughts { false };              // thinkingConfig.includeThoughts
    // The request-level `store` (Google keeps the request in the project's
    // logs when true); unset leaves the key out and the project decides.
    std::optional<bool> store;
    // thinkingConfig.thinkingLevel ("LOW", "HIGH", ...) for Gemini 3 and
    // later, thinkingConfig.thinkingBudget for 2.5 models; at most one is
    // sent, the level when both are set.
    std::optional<std::string> thinkingLevel;
    std::optional<int32_t> thinkingBudget;
};

// ---- Response side ------------------------------------------------------

struct WebSource {
    std::string title;
    std::string uri;
};

// One address the URL context tool tried to read.
struct UrlRetrieval {
    std::string url;    // retrievedUrl
    std::string status; // urlRetrievalStatus as sent, e.g. "URL_RETRIEVAL_STATUS_SUCCESS"
};

// One source of citationMetadata.citationSources: a stretch of the reply
// (byte offsets) that repeats a source; any field may be absent ("" / -1).
struct Citation {
    std::string uri;
    std::string title;
    std::string license;
    int64_t startIndex { -1 };
    int64_t endIndex { -1 };

    friend bool operator==(Citation const&, Citation const&) = default;
};

// A part of a candidate's content as the reply shows it, in the order sent.
struct ShownPart {
    enum class Kind { Text,
        Code,       // executableCode: text = code, detail = language
        CodeResult, // codeExecutionResult: text = output, detail = outcome
        InlineData  // inlineData: index = its place in CandidateExtras::inlineData
    };
    Kind kind { Kind::Text };
    std::string text;
    std::string detail;
    size_t index { 0 };
};

struct CandidateExtras {
    std::vector<Blob> inlineData;   // the candidate's inline-data parts, decoded
    std::vector<WebSource> sources; // grounding chunks with a web source, in order
    // groundingMetadata.searchEntryPoint.renderedContent: Google's Search
    // Suggestions, HTML and CSS written by the server; "" when absent.
    std::string searchEntryPoint;
    std::vector<UrlRetrieval> urls;  // urlContextMetadata.urlMetadata, in order
    std::vector<Citation> citations; // citationMetadata.citationSources, in order
};

// usageMetadata: token counts of the whole exchange so far; absent counts are 0.
struct TokenUsage {
    int64_t prompt { 0 };     // promptTokenCount
    int64_t reply { 0 };      // candidatesTokenCount
    int64_t thoughts { 0 };   // thoughtsTokenCount
    int64_t toolPrompt { 0 }; // toolUsePromptTokenCount
    int64_t cached { 0 };     // cachedContentTokenCount
    int64_t total { 0 };      // totalTokenCount

    friend bool operator==(TokenUsage const&, TokenUsage const&) = default;
};

struct Model {
    std::string name; // "models/..."
    std::string displayName;
    std::vector<std::string> supportedGenerationMethods;
    // Whether the listing names a default temperature / topP: a model listed
    // without one does not take that setting.
    bool listsTemperature { false };
    bool listsTopP { false };
    std::string json; // the whole model object as compact JSON, for diagnostics
};

} // namespace kestrel::gemini
