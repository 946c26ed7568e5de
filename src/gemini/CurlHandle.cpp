/*
 * Configures curl easy handles and words their failures. create makes the handle with its error
 * buffer, and prepare has to run before a transfer, since it sets the URL, headers, limits and
 * proxy. It also records the chosen proxy in m_proxy, which failureText later reads to tell a
 * proxy failure from any other.
 */
#include "gemini/CurlHandle.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kestrel::gemini {

Result<CurlHandle> CurlHandle::create()
{
    static std::once_flag once;
    static CURLcode global = CURLE_OK;
    // Threads may get here together, yet the global setup should run once. Its result stays in a
    // static, so a failed start is reported to later callers rather than retried.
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

namespace {

// The proxy URL as curl takes it, or "" for a scheme curl has no proxy of.
// GIO says "socks://" for a SOCKS proxy of any version: version 5, with the
// names resolved by the proxy, as a browser does.
std::string curlProxyUrl(std::string const& proxy)
{
    static char const* const kSchemes[] = { "http://", "https://", "socks4://", "socks4a://", "socks5://", "socks5h://" };
    for (auto const* scheme : kSchemes)
        if (proxy.rfind(scheme, 0) == 0)
            return proxy;
    if (proxy.rfind("socks://", 0) == 0)
        return "socks5h://" + proxy.substr(8);
    return {};
}

// "host:port" of a proxy URL, for the error text.
std::string proxyHostPort(std::string const& proxy)
{
    auto start = proxy.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    if (auto const at = proxy.find('@', start); at != std::string::npos)
        start = at + 1; // never show credentials
    auto const end = proxy.find('/', start);
    return proxy.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

bool environmentSetsProxy()
{
    for (auto const* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" }) {
        char const* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

void CurlHandle::prepare(std::string const& url, std::string const& apiKey, std::chrono::milliseconds timeout,
    std::vector<std::string> const& extraHeaders, ProxyResolver* proxies)
{
    CURL* curl = m_easy.get();
    // errorText prefers this buffer, so text left by an earlier transfer would be shown for the
    // next failure.
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_errorBuffer.get());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Without this curl may use signals for its timeouts, which do not mix with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as an ordinary reply; following it would send the API key header on to
    // the new address.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);

    curl_slist* list = curl_slist_append(nullptr, ("x-goog-api-key: " + apiKey).c_str());
    for (auto const& header : extraHeaders)
        list = curl_slist_append(list, header.c_str());
    // curl does not copy the list, so m_headers keeps it alive. A second prepare frees the old
    // list and must wait until the transfer is over.
    m_headers.reset(list);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, m_headers.get());

    m_proxy.clear();
    if (proxies && !environmentSetsProxy()) {
        auto const answer = proxies->lookup(url);
        if (answer == kDirectProxy) {
            curl_easy_setopt(curl, CURLOPT_PROXY, ""); // "" turns proxies off
        } else if (auto const proxy = curlProxyUrl(answer); !proxy.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
            m_proxy = proxyHostPort(proxy);
        }
    }
}

std::string CurlHandle::errorText(CURLcode code) const
{
    if (m_errorBuffer && m_errorBuffer[0] != '\0')
        return std::string(m_errorBuffer.get(), strnlen(m_errorBuffer.get(), CURL_ERROR_SIZE));
    return curl_easy_strerror(code);
}

std::string CurlHandle::failureText(CURLcode code) const
{
    if (m_proxy.empty())
        return errorText(code);
    long connectCode = 0;
    curl_easy_getinfo(m_easy.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
    // connectCode stays 0 when no proxy answered a CONNECT. A 407 means the proxy refused the
    // tunnel, while a 200 means it was opened.
    bool const tunnelRefused = connectCode >= 300;
    if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT || code == CURLE_PROXY || tunnelRefused)
        return "proxy unreachable: " + m_proxy + ": " + errorText(code);
    return errorText(code);
}

std::string CurlHandle::escape(std::string const& text) const
{
    char* escaped = curl_easy_escape(m_easy.get(), text.data(), static_cast<int>(text.size()));
    if (!escaped)
        return {};
    std::string out(escaped);
    // The string comes from curl's allocator, so it is released with curl_free.
    curl_free(escaped);
    return out;
}

} // namespace kestrel::gemini
