/*
 * Pins the message, kind and code of errors made from failed requests. apiErrorFromHttp builds an
 * Http error from a status, a status line and a body, while transportError wraps a transport
 * failure's text as a Network error. Messages are compared whole, so a change of wording or
 * punctuation fails here.
 */
#include "gemini/ApiError.h"

#include <gtest/gtest.h>

using namespace kestrel::gemini;

TEST(ApiError, TextsForFailedReplies)
{
    struct Case {
        long status;
        char const* statusLine;
        std::string body;
        std::string message;
    };
    // An error object in the body supplies message, status and details. Without one the body is
    // quoted as it is, trailing newline included, and the status line fills the status. If that is
    // empty too, 503 gets its usual phrase and 418 just its number. A 302 is also labelled a
    // server error. Details come out with sorted keys, so "reason" moves behind "metadata".
    Case const cases[] = {
        { 400, "400 Bad Request",
            R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT","details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"API_KEY_INVALID","domain":"googleapis.com","metadata":{"service":"generativelanguage.googleapis.com"}}]}})",
            R"(client error. Code: 400, Message: API key not valid. Please pass a valid API key., Status: INVALID_ARGUMENT, Details: [{"@type":"type.googleapis.com/google.rpc.ErrorInfo","domain":"googleapis.com","metadata":{"service":"generativelanguage.googleapis.com"},"reason":"API_KEY_INVALID"}])" },
        { 500, "500 Internal Server Error", R"({"error":{"code":500,"message":"boom","status":"INTERNAL"}})",
            "server error. Code: 500, Message: boom, Status: INTERNAL, Details: []" },
        { 502, "502 Bad Gateway", "<html>bad gateway</html>\n",
            "server error. Code: 502, Message: <html>bad gateway</html>\n, Status: 502 Bad Gateway, Details: []" },
        { 503, "", "", "server error. Code: 503, Message: , Status: 503 Service Unavailable, Details: []" },
        { 404, "404 Not Found", R"({"message":"no error key"})",
            R"(client error. Code: 404, Message: {"message":"no error key"}, Status: 404 Not Found, Details: [])" },
        { 499, "", "", "client error. Code: 499, Message: , Status: 499 Client Closed Request, Details: []" },
        { 302, "302 Found", "", "server error. Code: 302, Message: , Status: 302 Found, Details: []" },
        { 418, "", "x", "client error. Code: 418, Message: x, Status: 418, Details: []" },
    };
    for (auto const& c : cases) {
        auto error = apiErrorFromHttp(c.status, c.statusLine, c.body);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.kind, kestrel::ErrorKind::Http);
        EXPECT_EQ(error.code, c.status);
    }
}

TEST(ApiError, TransportText)
{
    auto error = transportError("Could not resolve host: nowhere");
    EXPECT_EQ(error.message, "doRequest: error sending request: Could not resolve host: nowhere");
    EXPECT_EQ(error.kind, kestrel::ErrorKind::Network);
}
