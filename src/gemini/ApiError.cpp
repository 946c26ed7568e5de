/*
 * Formats failed replies into one fixed line of text and splits such a line back into its parts.
 * apiErrorFromHttp picks the route: a body holding an "error" object goes through
 * apiErrorFromJson, and any other body is quoted whole as the message. Both routes end in
 * formatApiError, whose literal separators parseApiErrorText searches for, so the two must change
 * together. No state is shared between calls.
 */
#include "gemini/ApiError.h"

#include <nlohmann/json.hpp>

namespace kestrel::gemini {

namespace {

std::string_view reasonPhrase(long code)
{
    switch (code) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 499: return "Client Closed Request";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
    }
}

// A missing key and a value that is not a string both give "", so an incomplete error object still
// formats instead of throwing.
std::string stringOrEmpty(nlohmann::json const& object, char const* key)
{
    auto it = object.find(key);
    if (it != object.end() && it->is_string())
        return it->get<std::string>();
    return {};
}

} // namespace

std::string formatApiError(long code, std::string_view message, std::string_view status, std::string_view details)
{
    // Only 400 to 499 reads as a client error; a code such as 302 falls on the server side too.
    std::string out = (code >= 400 && code <= 499) ? "client error" : "server error";
    out += ". Code: ";
    out += std::to_string(code);
    out += ", Message: ";
    out += message;
    out += ", Status: ";
    out += status;
    out += ", Details: ";
    out += details;
    return out;
}

std::optional<std::string> statusTextOf(std::string_view line)
{
    if (line.substr(0, 5) != "HTTP/")
        return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    auto space = line.find(' ');
    std::string_view rest = space == std::string_view::npos ? std::string_view {} : line.substr(space + 1);
    // With no space left there is no reason phrase: "HTTP/2 502" leaves "502" and gives "". An
    // empty status line makes apiErrorFromHttp build the text from the code.
    return rest.find(' ') == std::string_view::npos ? std::string {} : std::string(rest);
}

std::string statusLineFor(long code)
{
    std::string out = std::to_string(code);
    auto reason = reasonPhrase(code);
    if (!reason.empty()) {
        out += ' ';
        out += reason;
    }
    return out;
}

bool isErrorObject(nlohmann::json const& value)
{
    if (!value.is_object())
        return false;
    auto it = value.find("error");
    return it != value.end() && it->is_object();
}

Error apiErrorFromJson(nlohmann::json const& body, long fallbackCode)
{
    // at() throws when the key is absent, so the value must have passed isErrorObject first.
    auto const& error = body.at("error");
    long code = fallbackCode;
    // An integer code in the body wins over the fallback, both in the text and in the Error's own
    // code.
    if (auto it = error.find("code"); it != error.end() && it->is_number_integer())
        code = it->get<long>();
    std::string details = "[]";
    // The replace handler substitutes invalid UTF-8, where the default one would throw. Absent or
    // null details stay "[]", which still parses as an array.
    if (auto it = error.find("details"); it != error.end() && !it->is_null())
        details = it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return Error::make(ErrorKind::Http,
        formatApiError(code, stringOrEmpty(error, "message"), stringOrEmpty(error, "status"), details),
        static_cast<int>(code));
}

Error apiErrorFromHttp(long httpStatus, std::string_view statusLine, std::string_view body)
{
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_discarded() && isErrorObject(json))
        return apiErrorFromJson(json, httpStatus);
    std::string status = statusLine.empty() ? statusLineFor(httpStatus) : std::string(statusLine);
    return Error::make(ErrorKind::Http, formatApiError(httpStatus, body, status, "[]"), static_cast<int>(httpStatus));
}

std::optional<ApiErrorText> parseApiErrorText(std::string_view text)
{
    constexpr std::string_view kClient = "client error. Code: ";
    constexpr std::string_view kServer = "server error. Code: ";
    constexpr std::string_view kMessage = ", Message: ";
    constexpr std::string_view kStatus = ", Status: ";
    constexpr std::string_view kDetails = ", Details: ";
    if (!text.starts_with(kClient) && !text.starts_with(kServer))
        return std::nullopt;
    // Both prefixes are 20 characters long, so one offset serves either.
    auto rest = text.substr(kClient.size());
    auto const messageAt = rest.find(kMessage);
    // The message is free text, so the search takes the first Message separator, the last Details
    // one, and the last Status one before that. "Message: a, Status: b, Status: X, Details: []"
    // thus gives the message "a, Status: b" and the status "X".
    auto const detailsAt = rest.rfind(kDetails);
    if (messageAt == std::string_view::npos || detailsAt == std::string_view::npos || detailsAt < messageAt)
        return std::nullopt;
    auto const statusAt = rest.substr(0, detailsAt).rfind(kStatus);
    if (statusAt == std::string_view::npos || statusAt < messageAt)
        return std::nullopt;
    ApiErrorText out;
    // stol throws when no number leads the text or it does not fit a long.
    try {
        out.code = std::stol(std::string(rest.substr(0, messageAt)));
    } catch (...) {
        return std::nullopt;
    }
    out.message = std::string(rest.substr(messageAt + kMessage.size(), statusAt - messageAt - kMessage.size()));
    out.status = std::string(rest.substr(statusAt + kStatus.size(), detailsAt - statusAt - kStatus.size()));
    auto details = nlohmann::json::parse(rest.substr(detailsAt + kDetails.size()), nullptr, false);
    // Details that are not valid JSON come back as a discarded value, which is no array, so
    // retryDelay stays empty.
    if (details.is_array()) {
        for (auto const& detail : details) {
            // Only the end of the type name is compared, so any type URL prefix matches. A later
            // RetryInfo overwrites an earlier one.
            if (!detail.is_object() || !stringOrEmpty(detail, "@type").ends_with("google.rpc.RetryInfo"))
                continue;
            out.retryDelay = stringOrEmpty(detail, "retryDelay");
        }
    }
    return out;
}

std::string withoutApiKey(std::string text, std::string_view key)
{
    if (key.empty())
        return text;
    constexpr std::string_view kPlaceholder = "<api key>";
    // The search resumes after the inserted placeholder, so the loop ends even when the key is
    // itself a piece of "<api key>", such as "key".
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + kPlaceholder.size()))
        text.replace(at, key.size(), kPlaceholder);
    return text;
}

Error transportError(std::string_view why)
{
    return Error::make(ErrorKind::Network, "doRequest: error sending request: " + std::string(why));
}

} // namespace kestrel::gemini
