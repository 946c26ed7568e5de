#pragma once

// The API base address as the user may type it, made safe to send the key
// to. Every request carries the key in a header and the whole conversation
// in its body, so they travel over TLS: an address without a scheme means
// https (libcurl would otherwise guess plain http), and http is accepted only
// for a host on this machine (127.0.0.0/8, ::1, localhost), which local
// proxies and the tests use.

#include "core/Result.h"

#include <string>
#include <string_view>

namespace kestrel::gemini {

inline constexpr char const* kInsecureEndpoint = "insecure endpoint: http is only allowed for loopback hosts";

// "https://h/p" stays; "h/p" becomes "https://h/p"; "http://" stays only for
// a loopback host; anything else is an error (kInsecureEndpoint for http,
// "unsupported endpoint scheme: <scheme>" for the rest). "" stays "" (the
// build's default endpoint).
[[nodiscard]] Result<std::string> secureBaseUrl(std::string_view base);

} // namespace kestrel::gemini
