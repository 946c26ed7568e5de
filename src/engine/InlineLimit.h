#pragma once

// Keeping a request's inline data (images and attachments, as Base64 text)
// within what the API takes in one request.

#include "gemini/WireTypes.h"

#include <cstddef>
#include <vector>

namespace kestrel::engine {

// Base64 text of the inline data in `contents`.
size_t encodedInlineSize(std::vector<gemini::Content> const& contents);

// Takes generated images out of the history, oldest first, until the
// request's inline data fits in `limit` (the last turn, the prompt with its
// attachments, is never touched). A model turn left with nothing goes with
// its prompt. How many images left.
size_t fitInlineLimit(std::vector<gemini::Content>& contents, size_t limit);

} // namespace kestrel::engine
