/*
 * Words transfer failures as errors: a header timeout goes to transportError, a stall through
 * brokenStreamError, so it carries that Network prefix.
 */
#include "gemini/StreamErrors.h"

#include "gemini/ApiError.h"

namespace kestrel::gemini {

std::string limitText(std::chrono::milliseconds limit)
{
    // Zero divides evenly too, giving "0 s"; 999 leaves a remainder and gives "999 ms".
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

Error headerTimeoutError(std::chrono::milliseconds limit)
{
    return transportError("Operation timed out: no response headers within " + limitText(limit));
}

Error stallError(std::chrono::milliseconds limit)
{
    return brokenStreamError("the reply stalled: no data for " + limitText(limit));
}

Error brokenStreamError(std::string_view why)
{
    // Copies `why`, so stallError may pass a temporary.
    return Error::make(ErrorKind::Network, "error reading response stream: " + std::string(why));
}

} // namespace kestrel::gemini
