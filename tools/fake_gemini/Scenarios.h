#pragma once

// What the fake server answers to a streamGenerateContent request. The
// scenario is chosen by a marker "[[name key=value ...]]" in the text of the
// last user turn; without one the reply is a short friendly text.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::fake {

// One write of a streamed reply.
struct Step {
    std::string bytes;
    int delayMs { 0 };    // sleep before writing
    bool cut { false };   // close the connection instead of going on
    bool stamp { false }; // replace kSentNsToken with the steady clock (ns) at write time
};

inline constexpr char const* kSentNsToken = "\"__SENT_NS__\"";
// Replaced by the request's x-goog-api-key in a non-streamed reply body.
inline constexpr char const* kApiKeyToken = "__API_KEY__";

struct Reply {
    int status { 200 };
    std::string contentType { "text/event-stream" };
    bool streaming { true };
    std::string body;        // when not streaming
    std::vector<Step> steps; // when streaming
};

struct Marker {
    std::string name;
    std::map<std::string, std::string> params;
};

// The first marker in the last user turn's text parts.
std::optional<Marker> findMarker(nlohmann::json const& requestBody);

Reply planReply(nlohmann::json const& requestBody, std::string const& model);

// Models Google has shut down: a request for one answers 404 NOT_FOUND.
bool isRetiredModel(std::string const& model);
nlohmann::json retiredModelBody(std::string const& model);

// The JSON error bodies the real API sends.
nlohmann::json errorBody(int status);
nlohmann::json apiKeyInvalidBody();

// The scenario list for --help.
std::string scenarioHelp();

} // namespace kestrel::fake
