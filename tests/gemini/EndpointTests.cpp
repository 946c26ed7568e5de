// The API base address: the key travels over TLS or stays on this machine.

#include "gemini/Endpoint.h"
#include "gemini/Client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kestrel;

namespace {

// Each address goes through secureBaseUrl, and a refused one through Client::create as well, so
// the rule can't hold in the helper and be missed by the client.
TEST(Endpoint, HttpsOrLoopbackOnly)
{
    constexpr char const* insecure = "insecure endpoint: http is only allowed for loopback hosts";
    struct Case {
        std::string base;
        std::string resolved; // "" with an error
        char const* error;
    };
    for (auto const& c : std::vector<Case> {
             { "https://generativelanguage.googleapis.com", "https://generativelanguage.googleapis.com", nullptr },
             { "HTTPS://proxy.example.com/gemini", "HTTPS://proxy.example.com/gemini", nullptr },
             // No scheme: https, never libcurl's guess of http.
             { "proxy.example.com", "https://proxy.example.com", nullptr },
             { "proxy.example.com:8443/v", "https://proxy.example.com:8443/v", nullptr },
             { "127.0.0.1:8080", "https://127.0.0.1:8080", nullptr },
             // Loopback http: the tests and local proxies.
             { "http://127.0.0.1:18765", "http://127.0.0.1:18765", nullptr },
             { "http://127.4.5.6/", "http://127.4.5.6/", nullptr },
             { "http://[::1]:9000", "http://[::1]:9000", nullptr },
             { "http://localhost", "http://localhost", nullptr },
             { "HTTP://LocalHost:1/x", "HTTP://LocalHost:1/x", nullptr },
             { "http://user@127.0.0.1", "http://user@127.0.0.1", nullptr },
             // Remote http.
             { "http://generativelanguage.googleapis.com", "", insecure },
             { "http://128.0.0.1", "", insecure },
             { "http://127.0.0.1.example.com", "", insecure },
             { "http://localhost.example.com", "", insecure },
             { "http://127.1", "", insecure },
             { "http://[::2]", "", insecure },
             { "http://127.0.0.1@example.com/", "", insecure },
             { "http://127.0.0.1:80@example.com", "", insecure },
             { "http://example.com#@127.0.0.1", "", insecure },
             { "http://example.com\\@127.0.0.1", "", insecure },
             { "ftp://example.com", "", "unsupported endpoint scheme: ftp" },
             { "file:///etc", "", "unsupported endpoint scheme: file" },
         }) {
        // Adds the address to any failure message in this round, since the checks below don't name
        // it.
        SCOPED_TRACE(c.base);
        auto r = gemini::secureBaseUrl(c.base);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
            gemini::ClientOptions options;
            // Must not be empty, or create() could fail over the key and hide the endpoint error
            // expected here.
            options.apiKey = "k";
            options.baseUrl = c.base;
            auto client = gemini::Client::create(options);
            ASSERT_FALSE(client) << "the client refuses it too";
            EXPECT_EQ(client.error().message, c.error);
        } else {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, c.resolved);
        }
    }
    EXPECT_EQ(gemini::secureBaseUrl("").value(), "") << "empty means the build's default";
}

} // namespace
