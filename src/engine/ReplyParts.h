#pragma once

// A model turn's parts as reply_parts keeps them: the parts that go back in
// every later request of the conversation, each with the thoughtSignature it
// arrived with. A generated image is kept by the uuid of its inline_data row
// instead of its bytes: {"inlineData": {"mimeType", "image": uuid}}.

#include "engine/Bridge.h"
#include "gemini/WireTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::engine {

// Whether a part would send anything: a text part with no text and no
// signature sends nothing and is never sent.
bool carriesSomething(gemini::Part const& part);

// The kept form of one part; `imageUuid` names an inline part's stored image.
BridgeJson keptPart(gemini::Part const& part, std::string const& imageUuid = {});

// The parts of a kept array, images read through `loadImage` (by uuid).
// Parts that cannot be made again (an image no longer stored, an entry that
// is no part) and parts that carry nothing are left out.
std::vector<gemini::Part> restoreParts(
    std::string const& kept, std::function<std::optional<gemini::Blob>(std::string const&)> const& loadImage);

// A stored reply's text without the links of its generated images (those go
// back as inline data); "" when nothing but white space is left.
std::string withoutImageLinks(std::string const& message);

} // namespace kestrel::engine
