#pragma once

// Turns failed API replies into the error texts users see (listed in Client.h).

#include "core/Error.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kestrel::gemini {

// "client error. Code: ..." for 400..499, "server error. Code: ..." otherwise.
std::string formatApiError(long code, std::string_view message, std::string_view status, std::string_view details);

// A non-2xx reply. `statusLine` is the status line's text after the version
// ("502 Bad Gateway"); when empty it is made from the code and the standard
// reason phrase.
Error apiErrorFromHttp(long httpStatus, std::string_view statusLine, std::string_view body);

// A JSON value that is an object with an "error" object inside; Code falls
// back to `fallbackCode` when the object has no integer "code".
Error apiErrorFromJson(nlohmann::json const& body, long fallbackCode);

// True when `value` is an object holding an "error" object.
bool isErrorObject(nlohmann::json const& value);

// The status text of a response header line: "HTTP/1.1 502 Bad Gateway\r\n"
// gives "502 Bad Gateway", a line without a reason phrase (HTTP/2) gives "".
// nullopt when the line is no status line (any other header, the blank line).
std::optional<std::string> statusTextOf(std::string_view headerLine);

// "404 Not Found" and the like; "<code>" alone for unknown codes.
std::string statusLineFor(long code);

// The parts of a text made by formatApiError; nullopt for any other text.
// retryDelay is the google.rpc.RetryInfo detail's retryDelay as sent ("22s"),
// "" when the details carry none.
struct ApiErrorText {
    long code { 0 };
    std::string message;
    std::string status;
    std::string retryDelay;
};
std::optional<ApiErrorText> parseApiErrorText(std::string_view text);

// `text` with every occurrence of the API key replaced by "<api key>": an
// error's message or details may repeat the key of the request.
std::string withoutApiKey(std::string text, std::string_view key);

// "doRequest: error sending request: <why>".
Error transportError(std::string_view why);

} // namespace kestrel::gemini
