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

enum class Tool { GoogleSearch,
    CodeExecution };

struct GenerationConfig {
    std::optional<std::string> systemInstruction; // sent only when set
    std::optional<float> temperature;
    std::optional<float> topP;
    std::optional<int32_t> maxOutputTokens;
    std::vector<SafetySetting> safetySettings;   // sent in this order
    std::vector<std::string> responseModalities; // "TEXT", "IMAGE"
    std::vector<Tool> tools;                     // one entry each, in this order
};

// ---- Response side ------------------------------------------------------

struct WebSource {
    std::string title;
    std::string uri;
};

struct CandidateExtras {
    std::vector<Blob> inlineData;   // the candidate's inline-data parts, decoded
    std::vector<WebSource> sources; // grounding chunks with a web source, in order
};

struct Model {
    std::string name; // "models/..."
    std::string displayName;
    std::vector<std::string> supportedGenerationMethods;
    std::string json; // the whole model object as compact JSON, for diagnostics
};

} // namespace kestrel::gemini
