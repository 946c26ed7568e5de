#pragma once

// Values the API refuses are not sent as given: temperature is clamped to
// 0..2 and topP to 0..1, an empty system instruction is left out, and
// `store` is written at the top level only when the config holds it
// (false: "do not let Google store this request").

#include "gemini/WireTypes.h"

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrel::gemini {

// The JSON body of a generateContent / streamGenerateContent request.
// Unset optionals and empty lists are left out; an empty generationConfig is
// left out as a whole. Floats are sent with their shortest decimal form.
nlohmann::json buildRequestBody(std::vector<Content> const& contents, GenerationConfig const& config);

// The same body as compact JSON text, byte for byte what dumping
// buildRequestBody gives (invalid UTF-8 replaced), but each attachment is
// Base64-encoded straight into the text: no encoded copy in a JSON value and
// no second copy when dumping. The body of every streamed request.
std::string requestBodyText(std::vector<Content> const& contents, GenerationConfig const& config);

} // namespace kestrel::gemini
