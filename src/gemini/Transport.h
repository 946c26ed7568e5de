#pragma once

// The HTTP the client needs, one implementation per platform: libcurl
// (CurlTransport.cpp) on Linux, WinHTTP (WinHttpTransport.cpp) on Windows.
// Both keep the error texts of Client.h; the SSE parser, the event decoding
// and the stream's queue rules are shared.

#include "gemini/Client.h"

#include <chrono>
#include <memory>
#include <string>

namespace kestrel::gemini {

struct HttpReply {
    long status { 0 };
    std::string statusLine; // "502 Bad Gateway"; "" when the server sent no reason phrase
    std::string body;
};

// A GET with the API key header, read whole within `timeout`. A failure to
// reach the server or to read the reply (a body over `maxBody` bytes included)
// is a transportError; any HTTP status is a reply. `proxyResolver` (may be
// null) picks the proxy where the platform's HTTP does not find it itself.
[[nodiscard]] Result<HttpReply> httpGet(std::string const& url, std::string const& apiKey,
    std::chrono::milliseconds timeout, size_t maxBody, ProxyResolver* proxyResolver);

// Starts the streamed POST of `body` (JSON) to `url` on a thread of its own;
// see Stream in Client.h.
std::unique_ptr<Stream> startStream(std::string url, ClientOptions const& options, std::string body);

} // namespace kestrel::gemini
