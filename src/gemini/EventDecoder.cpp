/*
 * Sorts a framed stream event by a fixed order of tests, where the first match decides the
 * outcome. Data is parsed as JSON, then checked for an API error, a blocked prompt and the shape
 * of a response before a chunk is built; other text is only searched for a JSON error. Parse
 * failures become error values, and no state is kept between calls.
 */
#include "gemini/EventDecoder.h"

#include "gemini/ApiError.h"

#include <nlohmann/json.hpp>

namespace kestrel::gemini {

namespace {

// Error texts quote the payload; a multi-megabyte image must not end up in one.
constexpr size_t kQuoteLimit = 512;

std::string quote(std::string_view payload)
{
    // The limit counts bytes: a payload of 512 is quoted whole, one of 513 becomes its first 512
    // plus "...".
    if (payload.size() <= kQuoteLimit)
        return std::string(payload);
    return std::string(payload.substr(0, kQuoteLimit)) + "...";
}

bool isBlank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string stringAt(nlohmann::json const& object, char const* key)
{
    // A missing key and a value that is not a string look the same to the caller: both read as "".
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string {};
}

// "prompt blocked: <reason>[: <message>]" when the response refuses the
// prompt (promptFeedback.blockReason set), else "".
std::string blockText(nlohmann::json const& response)
{
    auto feedback = response.find("promptFeedback");
    if (feedback == response.end() || !feedback->is_object())
        return {};
    auto reason = stringAt(*feedback, "blockReason");
    if (reason.empty())
        return {};
    auto message = stringAt(*feedback, "blockReasonMessage");
    return "prompt blocked: " + reason + (message.empty() ? std::string {} : ": " + message);
}

// A GenerateContentResponse carries at least one of these.
bool isResponse(nlohmann::json const& value)
{
    return value.contains("candidates") || value.contains("promptFeedback") || value.contains("usageMetadata");
}

} // namespace

std::optional<Result<Chunk>> decodeEvent(SseEvent const& event)
{
    using nlohmann::json;
    // Tested before the payload, so an oversized event is not parsed at all.
    if (event.tooLarge)
        return fail(ErrorKind::Json, "iterateResponseStream: event too large");

    if (event.hasData) {
        if (isBlank(event.data))
            return std::nullopt;
        json value;
        try {
            value = json::parse(event.data);
        } catch (json::exception const& e) {
            return fail(ErrorKind::Json,
                "iterateResponseStream: error unmarshalling data data:" + quote(event.data) + ". error: " + e.what());
        }
        if (isErrorObject(value))
            return fail(apiErrorFromJson(value, 500));
        // Anything but an object skips these checks and is left to Chunk::fromJson. The block test
        // comes first because a refused prompt has promptFeedback and would pass as a response.
        if (value.is_object()) {
            if (auto blocked = blockText(value); !blocked.empty())
                return fail(ErrorKind::Http, std::move(blocked));
            if (!isResponse(value))
                return fail(ErrorKind::Json,
                    "iterateResponseStream: error unmarshalling data data:" + quote(event.data)
                        + ". error: not a response: no candidates, promptFeedback or usageMetadata");
        }
        // value is moved from here, so the failure text quotes event.data.
        auto chunk = Chunk::fromJson(std::move(value));
        if (!chunk)
            return fail(ErrorKind::Json,
                "iterateResponseStream: error unmarshalling data data:" + quote(event.data) + ". error: " + chunk.error().message);
        return chunk;
    }

    if (isBlank(event.other))
        return std::nullopt;
    // With exceptions off, bad JSON comes back as a discarded value, which is ruled out before the
    // error lookup.
    auto value = json::parse(event.other, nullptr, false);
    if (!value.is_discarded() && isErrorObject(value))
        return fail(apiErrorFromJson(value, 500));
    return fail(ErrorKind::Json, "iterateResponseStream: invalid stream chunk: " + quote(event.other));
}

} // namespace kestrel::gemini
