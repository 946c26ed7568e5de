/*
 * Runs a blocking GET through libcurl and gathers the reply, and passes streaming requests on to
 * HttpStream. The GET points two callbacks at local objects: one appends body bytes up to a cap,
 * the other keeps the status text. A curl failure becomes an error, while the HTTP status is
 * handed back for the caller to judge.
 */
#include "gemini/Transport.h"

#include "gemini/ApiError.h"
#include "gemini/CurlHandle.h"
#include "gemini/HttpStream.h"

namespace kestrel::gemini {

namespace {

struct BodyTarget {
    std::string* body;
    size_t limit;
};

size_t appendBody(char* data, size_t size, size_t count, void* target)
{
    auto& [body, limit] = *static_cast<BodyTarget*>(target);
    size_t n = size * count;
    // Returning fewer bytes than offered makes curl abort, so an oversized body fails the request
    // instead of being cut short. With 8 bytes held and a limit of 10, 2 more fit and 3 do not.
    if (body->size() + n > limit)
        return 0;
    body->append(data, n);
    return n;
}

size_t captureStatusLine(char* data, size_t size, size_t count, void* target)
{
    // Runs for each header line; a later status line replaces an earlier one.
    if (auto text = statusTextOf(std::string_view(data, size * count)))
        *static_cast<std::string*>(target) = std::move(*text);
    return size * count;
}

} // namespace

Result<HttpReply> httpGet(std::string const& url, std::string const& apiKey, std::chrono::milliseconds timeout,
    size_t maxBody, ProxyResolver* proxyResolver)
{
    auto curl = CurlHandle::create();
    if (!curl)
        return fail(transportError(curl.error().message));
    HttpReply reply;
    BodyTarget target { &reply.body, maxBody };
    curl->prepare(url, apiKey, timeout, {}, proxyResolver);
    curl_easy_setopt(curl->get(), CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl->get(), CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(curl->get(), CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(curl->get(), CURLOPT_HEADERFUNCTION, &captureStatusLine);
    curl_easy_setopt(curl->get(), CURLOPT_HEADERDATA, &reply.statusLine);
    CURLcode code = curl_easy_perform(curl->get());
    if (code != CURLE_OK)
        return fail(transportError(curl->failureText(code)));
    curl_easy_getinfo(curl->get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

std::unique_ptr<Stream> startStream(std::string url, ClientOptions const& options, std::string body)
{
    return HttpStream::start(std::move(url), options, std::move(body));
}

} // namespace kestrel::gemini
