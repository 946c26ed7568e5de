#pragma once

// RAII owner of one curl easy handle, its header list and its error buffer,
// with the settings every request of this client shares.

#include "core/Result.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::gemini {

class CurlHandle {
public:
    [[nodiscard]] static Result<CurlHandle> create();

    CurlHandle(CurlHandle&&) noexcept = default;
    CurlHandle& operator=(CurlHandle&&) noexcept = default;
    CurlHandle(CurlHandle const&) = delete;
    CurlHandle& operator=(CurlHandle const&) = delete;

    CURL* get() const { return m_easy.get(); }

    // URL, the time limit for the whole transfer (0: none), TLS verification (always on),
    // http/https only, no signals, the error buffer, and the headers: the API
    // key first, then `extraHeaders`. Clears the error buffer.
    void prepare(std::string const& url, std::string const& apiKey, std::chrono::milliseconds timeout,
        std::vector<std::string> const& extraHeaders);

    // curl's own description of a failure: the error buffer when it holds
    // something, else curl_easy_strerror.
    std::string errorText(CURLcode code) const;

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
};

} // namespace kestrel::gemini
