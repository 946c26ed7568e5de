#include "gemini/EventDecoder.h"

#include "gemini/ApiError.h"

#include <nlohmann/json.hpp>

namespace kestrel::gemini {

namespace {

// Error texts quote the payload; a multi-megabyte image must not end up in one.
constexpr size_t kQuoteLimit = 512;

std::string quote(std::string_view payload)
{
    if (payload.size() <= kQuoteLimit)
        return std::string(payload);
    return std::string(payload.substr(0, kQuoteLimit)) + "...";
}

bool is_blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace

std::optional<Result<Chunk>> decode_event(SseEvent const& event)
{
    using nlohmann::json;
    if (event.tooLarge)
        return fail(ErrorKind::Json, "iterateResponseStream: event too large");

    if (event.hasData) {
        if (is_blank(event.data))
            return std::nullopt;
        json value;
        try {
            value = json::parse(event.data);
        } catch (json::exception const& e) {
            return fail(ErrorKind::Json,
                "iterateResponseStream: error unmarshalling data data:" + quote(event.data) + ". error: " + e.what());
        }
        if (is_error_object(value))
            return fail(api_error_from_json(value, 500));
        auto chunk = Chunk::from_json(std::move(value));
        if (!chunk)
            return fail(ErrorKind::Json,
                "iterateResponseStream: error unmarshalling data data:" + quote(event.data) + ". error: " + chunk.error().message);
        return chunk;
    }

    if (is_blank(event.other))
        return std::nullopt;
    auto value = json::parse(event.other, nullptr, false);
    if (!value.is_discarded() && is_error_object(value))
        return fail(api_error_from_json(value, 500));
    return fail(ErrorKind::Json, "iterateResponseStream: invalid stream chunk: " + quote(event.other));
}

} // namespace kestrel::gemini
