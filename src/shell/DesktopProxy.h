#pragma once

// The desktop's proxy settings for the engine's requests: GIO's default
// proxy resolver (GNOME's settings through glib-networking; where libproxy is
// installed, KDE's settings, PAC files and the like), behind the toolkit-free
// ProxyResolver interface.

#include "core/ProxyResolver.h"

#include <memory>

namespace kestrel::shell {

// Lookups are synchronous and run on the caller's (worker) thread; GIO's
// resolvers are safe to call from any thread.
std::shared_ptr<ProxyResolver> makeDesktopProxyResolver();

} // namespace kestrel::shell
