#pragma once

// The errors a streamed reply ends with when its transfer goes wrong, in the
// same words on every transport (the texts are listed in Client.h).

#include "core/Error.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel::gemini {

// An error body is only quoted in a message; the rest is dropped.
inline constexpr size_t kMaxErrorBody = size_t(1) << 20;

// "120 s", or "1500 ms" for a limit that is not whole seconds.
std::string limitText(std::chrono::milliseconds limit);

// No response headers arrived within `limit`.
Error headerTimeoutError(std::chrono::milliseconds limit);

// The reply had begun and then sent nothing for `limit`.
Error stallError(std::chrono::milliseconds limit);

// The reply had begun and its transfer broke: what arrived is shown, the
// broken last event is not.
Error brokenStreamError(std::string_view why);

} // namespace kestrel::gemini
