// The desktop's proxy settings reach the API requests: GNOME's proxy settings
// (a GSettings memory backend, so nothing of the user's is read or changed)
// through GIO's resolver and the engine's client to a loopback proxy that
// records the requests it carried.

#include "FakeGeminiServer.h"
#include "LoopbackProxy.h"
#include "gemini/Client.h"
#include "shell/DesktopProxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace kestrel;

namespace {

class DesktopProxy : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Before GIO's first use. The GNOME resolver is the one GIO picks on a
        // GNOME desktop; elsewhere libproxy's reads the same settings there.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
        for (auto const* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            unsetenv(name);
    }

    void SetUp() override
    {
        ASSERT_GT(m_server.start(0), 0);
        m_proxyPort = m_proxy.start();
        ASSERT_GT(m_proxyPort, 0);
    }

    // The desktop's proxy mode ("manual" or "none"); manual points both http
    // and https at the loopback proxy, with no host exempt (GNOME exempts
    // loopback hosts by default, and the fake server is one).
    void setDesktopProxy(char const* mode)
    {
        GSettings* proxy = g_settings_new("org.gnome.system.proxy");
        g_settings_set_string(proxy, "mode", mode);
        char const* none[] = { nullptr };
        g_settings_set_strv(proxy, "ignore-hosts", none);
        for (auto const* schema : { "org.gnome.system.proxy.http", "org.gnome.system.proxy.https" }) {
            GSettings* settings = g_settings_new(schema);
            g_settings_set_string(settings, "host", "127.0.0.1");
            g_settings_set_int(settings, "port", m_proxyPort);
            g_object_unref(settings);
        }
        g_object_unref(proxy);
        // The resolver hears of changes through the main context, as it does
        // on the GUI thread in the app.
        while (g_main_context_iteration(nullptr, FALSE)) { }
    }

    // A streamed reply and the model list; the errors, if any.
    std::vector<std::string> twoRequests(std::shared_ptr<ProxyResolver> resolver)
    {
        gemini::ClientOptions options { "test-key", m_server.baseUrl(), std::chrono::seconds(10) };
        options.proxyResolver = std::move(resolver);
        auto client = gemini::Client::create(std::move(options)).value();
        std::vector<std::string> errors;
        auto stream = client->streamGenerateContent(
            "gemini-flash-latest", { gemini::Content { "user", { gemini::Part { "hi [[echo]]", {} } } } }, {});
        while (auto item = stream->next())
            if (!*item)
                errors.push_back(item->error().message);
        client->listModels([&](Result<gemini::Model> m) {
            if (!m)
                errors.push_back(m.error().message);
            return false;
        });
        return errors;
    }

    fake::FakeGeminiServer m_server;
    kestrel::testing::LoopbackProxy m_proxy;
    int m_proxyPort { 0 };
};

} // namespace

TEST_F(DesktopProxy, RequestsFollowTheDesktopsSettings)
{
    auto const resolver = shell::makeDesktopProxyResolver();
    std::string const streamUrl = m_server.baseUrl() + "/v1beta/models/gemini-flash-latest:streamGenerateContent?alt=sse";

    setDesktopProxy("manual");
    EXPECT_EQ(resolver->lookup(streamUrl), "http://127.0.0.1:" + std::to_string(m_proxyPort));
    EXPECT_EQ(twoRequests(resolver), std::vector<std::string> {});
    std::vector<std::string> const carried = {
        "POST " + streamUrl + " HTTP/1.1",
        "GET " + m_server.baseUrl() + "/v1beta/models HTTP/1.1",
    };
    EXPECT_EQ(m_proxy.requests(), carried);

    // Switched to no proxy while running: the next requests go direct.
    m_proxy.clear();
    setDesktopProxy("none");
    EXPECT_EQ(resolver->lookup(streamUrl), "direct://");
    EXPECT_EQ(twoRequests(resolver), std::vector<std::string> {});
    EXPECT_EQ(m_proxy.requests(), std::vector<std::string> {});
}

TEST_F(DesktopProxy, AnUnreachableDesktopProxyIsNamed)
{
    // The proxy is stopped: nothing listens on its port any more.
    m_proxy.stop();
    setDesktopProxy("manual");
    auto const errors = twoRequests(shell::makeDesktopProxyResolver());
    ASSERT_EQ(errors.size(), 2u);
    auto const prefix = "doRequest: error sending request: proxy unreachable: 127.0.0.1:" + std::to_string(m_proxyPort) + ": ";
    for (auto const& error : errors)
        EXPECT_TRUE(error.starts_with(prefix)) << error;
}
