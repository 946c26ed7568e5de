// The proxy a resolver names for each request, through a loopback proxy that
// records what it was asked, and the texts of a proxy that cannot be used.

#include "FakeGeminiServer.h"
#include "LoopbackProxy.h"
#include "gemini/Client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

using namespace kestrel::gemini;
using kestrel::testing::LoopbackProxy;

namespace {

// Answers every lookup with one fixed text and keeps the URLs it was asked for.
class FixedResolver final : public kestrel::ProxyResolver {
public:
    explicit FixedResolver(std::string answer)
        : m_answer(std::move(answer))
    {
    }
    std::string lookup(std::string const& url) override
    {
        std::lock_guard lock(m_mutex);
        m_asked.push_back(url);
        return m_answer;
    }
    std::vector<std::string> asked()
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    std::mutex m_mutex;
    std::string m_answer;
    std::vector<std::string> m_asked;
};

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The machine's own proxy variables would take the choice from the resolver.
        for (auto const* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            unsetenv(name);
        ASSERT_GT(m_server.start(0), 0);
        m_proxyPort = m_proxy.start();
        ASSERT_GT(m_proxyPort, 0);
    }

    std::string proxyUrl() const { return "http://127.0.0.1:" + std::to_string(m_proxyPort); }

    // One streamed reply and one model list through a client using `resolver`:
    // the reply's text (or error) and the first model (or error).
    std::pair<std::string, std::string> exchange(std::shared_ptr<kestrel::ProxyResolver> resolver, std::string base = {})
    {
        ClientOptions options { "test-key", base.empty() ? m_server.baseUrl() : base, std::chrono::seconds(10) };
        options.headerTimeout = std::chrono::seconds(10);
        options.proxyResolver = std::move(resolver);
        auto client = Client::create(std::move(options)).value();
        std::string reply;
        auto stream = client->streamGenerateContent("gemini-flash-latest", { Content { "user", { Part { "hi [[echo]]", {} } } } }, {});
        while (auto item = stream->next())
            reply += *item ? (*item)->text() : "E:" + item->error().message;
        std::string model;
        client->listModels([&](kestrel::Result<Model> m) {
            model = m ? m->name : "E:" + m.error().message;
            return false;
        });
        return { reply, model };
    }

    kestrel::fake::FakeGeminiServer m_server;
    LoopbackProxy m_proxy;
    int m_proxyPort { 0 };
};

} // namespace

TEST_F(ProxyTest, RequestsGoWhereTheResolverSays)
{
    struct Case {
        char const* name;
        std::string answer;
        bool throughProxy;
    };
    std::vector<Case> const cases = {
        { "a proxy", proxyUrl(), true },
        { "direct", "direct://", false },
        { "no answer: curl's choice", "", false },
        { "a scheme curl has no proxy of", "ftp://127.0.0.1:1", false },
    };
    for (auto const& c : cases) {
        m_proxy.clear();
        auto resolver = std::make_shared<FixedResolver>(c.answer);
        auto const [reply, model] = exchange(resolver);
        EXPECT_FALSE(reply.starts_with("E:")) << c.name << ": " << reply;
        EXPECT_FALSE(model.starts_with("E:")) << c.name << ": " << model;
        // Asked once per request, with the request's own URL.
        auto const asked = resolver->asked();
        ASSERT_EQ(asked.size(), 2u) << c.name;
        EXPECT_EQ(asked[0], m_server.baseUrl() + "/v1beta/models/gemini-flash-latest:streamGenerateContent?alt=sse") << c.name;
        EXPECT_EQ(asked[1], m_server.baseUrl() + "/v1beta/models") << c.name;

        auto const seen = m_proxy.requests();
        if (c.throughProxy) {
            // An http URL reaches an HTTP proxy as an absolute-form request.
            std::vector<std::string> const want = {
                "POST " + asked[0] + " HTTP/1.1",
                "GET " + asked[1] + " HTTP/1.1",
            };
            EXPECT_EQ(seen, want) << c.name;
        } else {
            EXPECT_TRUE(seen.empty()) << c.name << ": " << testing::PrintToString(seen);
        }
    }
}

TEST_F(ProxyTest, AnHttpsRequestIsTunnelledWithConnect)
{
    // The TLS handshake with the plain fake server fails, after the tunnel:
    // what matters is the CONNECT the proxy saw.
    auto const [reply, model] = exchange(std::make_shared<FixedResolver>(proxyUrl()), "https://127.0.0.1:" + std::to_string(m_server.port()));
    EXPECT_TRUE(reply.starts_with("E:")) << reply;
    auto const want = "CONNECT 127.0.0.1:" + std::to_string(m_server.port()) + " HTTP/1.1";
    EXPECT_EQ(m_proxy.requests(), (std::vector<std::string> { want, want }));
}

TEST_F(ProxyTest, AProxyThatCannotBeUsedIsNamed)
{
    LoopbackProxy refusing;
    int const refusingPort = refusing.start();
    ASSERT_GT(refusingPort, 0);
    refusing.refuseAll(true);
    struct Case {
        char const* name;
        std::string proxy;
        std::string base;
        std::string named;
    };
    std::vector<Case> const cases = {
        // Nothing listens on port 1.
        { "nothing listening", "http://127.0.0.1:1", m_server.baseUrl(), "127.0.0.1:1" },
        { "the tunnel refused", "http://127.0.0.1:" + std::to_string(refusingPort), "https://127.0.0.1:9",
            "127.0.0.1:" + std::to_string(refusingPort) },
    };
    for (auto const& c : cases) {
        auto const [reply, model] = exchange(std::make_shared<FixedResolver>(c.proxy), c.base);
        auto const prefix = "doRequest: error sending request: proxy unreachable: " + c.named + ": ";
        for (auto const& text : { reply, model }) {
            ASSERT_TRUE(text.starts_with("E:" + prefix)) << c.name << ": " << text;
            EXPECT_GT(text.size(), prefix.size() + 2) << c.name << ": curl's own text follows";
        }
    }
}

TEST_F(ProxyTest, AProxyInTheEnvironmentWinsOverTheResolver)
{
    setenv("http_proxy", proxyUrl().c_str(), 1);
    auto resolver = std::make_shared<FixedResolver>("direct://");
    auto const [reply, model] = exchange(resolver);
    unsetenv("http_proxy");
    EXPECT_FALSE(reply.starts_with("E:")) << reply;
    EXPECT_TRUE(resolver->asked().empty()) << "the resolver is not asked";
    EXPECT_EQ(m_proxy.requests().size(), 2u) << testing::PrintToString(m_proxy.requests());
}
