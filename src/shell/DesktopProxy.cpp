#include "shell/DesktopProxy.h"

#include <gio/gio.h>

namespace kestrel::shell {

namespace {

class DesktopProxyResolver final : public ProxyResolver {
public:
    std::string lookup(std::string const& url) override
    {
        // The default resolver is made on first use (on a worker thread, so
        // loading GIO's modules never holds up the window).
        GProxyResolver* resolver = g_proxy_resolver_get_default();
        if (!resolver)
            return {};
        GError* error = nullptr;
        gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
        if (!proxies) {
            g_clear_error(&error); // no answer: curl decides
            return {};
        }
        // The resolver lists proxies to try in order; the first is what the
        // desktop asks for (a PAC file may give several).
        std::string first = proxies[0] ? proxies[0] : "";
        g_strfreev(proxies);
        return first;
    }
};

} // namespace

std::shared_ptr<ProxyResolver> makeDesktopProxyResolver() { return std::make_shared<DesktopProxyResolver>(); }

} // namespace kestrel::shell
