#pragma once

// Which proxy a request should go through, asked per request. The desktop's
// implementation (GIO's resolver, in the shell) reads the proxy settings the
// user chose for the desktop, which a program started from the application
// menu does not have in its environment.

#include <memory>
#include <string>

namespace kestrel {

class ProxyResolver {
public:
    virtual ~ProxyResolver() = default;

    // The proxy for `url`, as a URL curl takes ("http://host:port",
    // "socks5h://host:port", ...); "direct://" to connect directly; "" when
    // there is no answer, which leaves the choice to curl (its environment
    // variables). Called on worker threads, never on the GUI thread; it may
    // block while the desktop's settings are read.
    virtual std::string lookup(std::string const& url) = 0;
};

// The answer that means "no proxy".
inline constexpr char const* kDirectProxy = "direct://";

} // namespace kestrel
