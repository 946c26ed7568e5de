/*
 * Decides whether an API base address may be used, working on the text alone with no name lookup.
 * The scheme is split off and lowercased first; https passes, a missing scheme gets https put in
 * front, and http goes on to host extraction and a loopback test. An accepted address keeps the
 * spelling it came with.
 */
#include "gemini/Endpoint.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <cstring>

namespace kestrel::gemini {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

bool isSchemeChar(char c, bool first)
{
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme before "://", or "" when the text does not start with one.
std::string_view schemeOf(std::string_view text)
{
    auto sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return {};
    for (std::size_t i = 0; i < sep; ++i)
        if (!isSchemeChar(text[i], i == 0))
            return {};
    return text.substr(0, sep);
}

// The host of "scheme://[userinfo@]host[:port][/...]", brackets of an IPv6
// literal removed.
std::string hostOf(std::string_view rest)
{
    // A backslash ends it too, as browsers read it; what follows is never the host.
    auto authority = rest.substr(0, rest.find_first_of("/?#\\"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        // "[::1]:8080" gives "::1"; an unclosed bracket gives "", which fails the loopback test.
        auto close = authority.find(']');
        return close == std::string_view::npos ? std::string() : std::string(authority.substr(1, close - 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

bool isLoopbackHost(std::string const& host)
{
    auto name = lower(host);
    if (name == "localhost" || name == "localhost.")
        return true;
    in_addr v4 {};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1)
        return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

} // namespace

Result<std::string> secureBaseUrl(std::string_view base)
{
    if (base.empty())
        return std::string();
    auto scheme = lower(schemeOf(base));
    if (scheme.empty())
        return "https://" + std::string(base);
    if (scheme == "https")
        return std::string(base);
    if (scheme == "http") {
        if (isLoopbackHost(hostOf(base.substr(std::strlen("http://")))))
            return std::string(base);
        return fail(ErrorKind::Invalid, kInsecureEndpoint);
    }
    return fail(ErrorKind::Invalid, "unsupported endpoint scheme: " + scheme);
}

} // namespace kestrel::gemini
