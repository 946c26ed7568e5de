/*
 * Checks the wording of the error texts made from failed HTTP replies and transport failures, and
 * that the HTTP wording can be taken apart again. apiErrorFromHttp builds one line from status,
 * status line and body, and parseApiErrorText reads such a line back, so a change to the format on
 * one side breaks the other. withoutApiKey puts a placeholder where the key stood in a text. The
 * tests pass literals straight to these functions and share no state.
 */
#include "gemini/ApiError.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kestrel::gemini;

TEST(ApiError, TextsForFailedReplies)
{
    struct Case {
        long status;
        char const* statusLine;
        std::string body;
        std::string message;
    };
    // A body with an error object supplies message, status and details; other bodies, even JSON
    // such as the 404 row's, become the message whole. The 4xx rows read "client error", the
    // others "server error", and that includes 302. Details are written out again with sorted
    // keys, so "reason" moves behind "metadata" in the first row.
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
        // Compared with the HTTP status passed in, not with the number inside the body.
        EXPECT_EQ(error.code, c.status);
    }
}

TEST(ApiError, TransportText)
{
    auto error = transportError("Could not resolve host: nowhere");
    // The cause follows the fixed prefix unchanged, and the kind tells this failure from one the
    // server answered.
    EXPECT_EQ(error.message, "doRequest: error sending request: Could not resolve host: nowhere");
    EXPECT_EQ(error.kind, kestrel::ErrorKind::Network);
}

TEST(ApiError, PartsReadBackFromTheTextAndTheKeyLeftOut)
{
    struct Case {
        char const* name;
        std::string text;
        // nullopt marks a text that must be refused as a whole, not read in part.
        std::optional<ApiErrorText> parts;
    };
    // The message itself contains ", Status: ", so a parser that stopped at the first such marker
    // would cut it after "quota". The delay "22s" sits in the second details entry; the first has
    // none.
    auto quota = apiErrorFromHttp(429, "",
        R"({"error":{"code":429,"message":"You exceeded your current quota, Status: oddly worded.","status":"RESOURCE_EXHAUSTED","details":[{"@type":"type.googleapis.com/google.rpc.Help","links":[]},{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"22s"}]}})");
    Case const cases[] = {
        { "quota with RetryInfo", quota.message,
            ApiErrorText { 429, "You exceeded your current quota, Status: oddly worded.", "RESOURCE_EXHAUSTED", "22s" } },
        { "no details", "server error. Code: 503, Message: The model is overloaded., Status: UNAVAILABLE, Details: []",
            ApiErrorText { 503, "The model is overloaded.", "UNAVAILABLE", "" } },
        { "a transport error", "doRequest: error sending request: timeout", std::nullopt },
        { "cut short", "client error. Code: 400, Message: x", std::nullopt },
        { "no number", "client error. Code: x, Message: m, Status: s, Details: []", std::nullopt },
    };
    for (auto const& c : cases) {
        auto got = parseApiErrorText(c.text);
        // After this check a set got means c.parts is set too, which the dereferences below rely
        // on.
        ASSERT_EQ(got.has_value(), c.parts.has_value()) << c.name;
        if (!got)
            continue;
        EXPECT_EQ(got->code, c.parts->code) << c.name;
        EXPECT_EQ(got->message, c.parts->message) << c.name;
        EXPECT_EQ(got->status, c.parts->status) << c.name;
        EXPECT_EQ(got->retryDelay, c.parts->retryDelay) << c.name;
    }

    // Both occurrences of the key have to go, not just the first.
    EXPECT_EQ(withoutApiKey("Invalid API key: AIza-1, again AIza-1.", "AIza-1"), "Invalid API key: <api key>, again <api key>.");
    EXPECT_EQ(withoutApiKey("no key here", "AIza-1"), "no key here");
    EXPECT_EQ(withoutApiKey("kept", ""), "kept");
    // A key that is part of the placeholder is not replaced for ever.
    EXPECT_EQ(withoutApiKey("api", "api"), "<api key>");
}
