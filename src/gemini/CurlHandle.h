#pragma once

// RAII owner of one curl easy handle, its header list and its error buffer,
// with the settings every request of this client shares.

#include "core/ProxyResolver.h"
#include "core/Result.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::gemini {

// True when the environment names a proxy in a variable curl reads
// (http_proxy, https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY). Such a
// variable wins over the desktop's settings: curl then keeps its own
// behaviour, no_proxy included.
bool environmentSetsProxy();

class CurlHandle {
public:
    [[nodiscard]] static Result<CurlHandle> create();

    CurlHandle(CurlHandle&&) noexcept = default;
    CurlHandle& operator=(CurlHandle&&) noexcept = default;
    CurlHandle(CurlHandle const&) = delete;
    CurlHandle& operator=(CurlHandle const&) = delete;

    CURL* get() const { return m_easy.get(); }

    // URL, the time limit for the whole transfer (0: none), TLS verification (always on),
    // http/https only, no signals, the error buffer, the headers (the API
    // key first, then `extraHeaders`) and the proxy `proxies` gives for the
    // URL (none given, or a proxy variable in the environment: curl's own
    // choice). Clears the error buffer.
    void prepare(std::string const& url, std::string const& apiKey, std::chrono::milliseconds timeout,
        std::vector<std::string> const& extraHeaders, ProxyResolver* proxies = nullptr);

    // curl's own description of a failure: the error buffer when it holds
    // something, else curl_easy_strerror.
    std::string errorText(CURLcode code) const;

    // The text of a failure before the reply began: "proxy unreachable:
    // host:port: <curl's text>" when the proxy chosen for the request could
    // not be resolved, connected to or refused the tunnel; else errorText.
    std::string failureText(CURLcode code) const;

    // Percent-encodes `text` for a URL path segment or query value.
    std::string escape(std::string const& text) const;

private:
    struct EasyDeleter {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    struct ListDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    CurlHandle() = default;

    std::unique_ptr<CURL, EasyDeleter> m_easy;
    std::unique_ptr<curl_slist, ListDeleter> m_headers;
    std::unique_ptr<char[]> m_errorBuffer; // on the heap: curl keeps its address across moves
    std::string m_proxy;                   // host:port of the proxy the resolver chose, "" when none
};

} // namespace kestrel::gemini
