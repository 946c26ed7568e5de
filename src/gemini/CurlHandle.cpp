#include "gemini/CurlHandle.h"

#include <cstring>
#include <mutex>

namespace kestrel::gemini {

Result<CurlHandle> CurlHandle::create()
{
    static std::once_flag once;
    static CURLcode global = CURLE_OK;
    std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK)
        return fail(ErrorKind::Network, std::string("curl_global_init: ") + curl_easy_strerror(global));

    CurlHandle handle;
    handle.m_easy.reset(curl_easy_init());
    if (!handle.m_easy)
        return fail(ErrorKind::Network, "curl_easy_init failed");
    handle.m_errorBuffer = std::make_unique<char[]>(CURL_ERROR_SIZE);
    handle.m_errorBuffer[0] = '\0';
    return handle;
}

void CurlHandle::prepare(std::string const& url, std::string const& apiKey, std::chrono::milliseconds timeout,
    std::vector<std::string> const& extraHeaders)
{
    CURL* curl = m_easy.get();
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_errorBuffer.get());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);

    curl_slist* list = curl_slist_append(nullptr, ("x-goog-api-key: " + apiKey).c_str());
    for (auto const& header : extraHeaders)
        list = curl_slist_append(list, header.c_str());
    m_headers.reset(list);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, m_headers.get());
}

std::string CurlHandle::errorText(CURLcode code) const
{
    if (m_errorBuffer && m_errorBuffer[0] != '\0')
        return std::string(m_errorBuffer.get(), strnlen(m_errorBuffer.get(), CURL_ERROR_SIZE));
    return curl_easy_strerror(code);
}

std::string CurlHandle::escape(std::string const& text) const
{
    char* escaped = curl_easy_escape(m_easy.get(), text.data(), static_cast<int>(text.size()));
    if (!escaped)
        return {};
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

} // namespace kestrel::gemini
