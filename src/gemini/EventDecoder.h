#pragma once

// Turns one server-sent event of a streamGenerateContent reply into a chunk
// or an error.

#include "gemini/Chunk.h"
#include "gemini/SseParser.h"

#include <optional>

namespace kestrel::gemini {

// nullopt for an event with nothing to say (a data field holding only blanks).
//  - data holding a JSON object with an "error" object: that API error;
//  - data holding a response whose promptFeedback has a blockReason: the
//    "prompt blocked: ..." error;
//  - data holding an object with neither candidates, promptFeedback nor
//    usageMetadata: the "...error unmarshalling..." error (not a response);
//  - data holding any other JSON object: the chunk;
//  - data that is not decodable: the "iterateResponseStream: error unmarshalling..." error;
//  - no data but other lines (a bare JSON error body): the API error when they
//    hold one, else "iterateResponseStream: invalid stream chunk: ...".
std::optional<Result<Chunk>> decodeEvent(SseEvent const& event);

} // namespace kestrel::gemini
