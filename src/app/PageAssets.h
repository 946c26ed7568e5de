#pragma once

// The page's build output, embedded in the executable at build time, served
// by path from the root of the page's origin ("/" is index.html). Every
// answer carries the page's Content-Security-Policy.

#include "shell/Shell.h"

#include <span>
#include <string_view>

namespace kestrel::app {

struct EmbeddedAsset {
    std::string_view path; // "/index.html", "/assets/index-1a2b.js", ...
    std::string_view bytes;
};

// Defined in the generated source that embeds the files.
std::span<EmbeddedAsset const> embeddedAssets();

// Scripts only from the app itself, never inline. Inline styles are allowed
// because the page's math typesetting and dialog primitives set style
// attributes. Images may come from the app, data: addresses and the web
// (model replies link remote images); fonts from the app or data:.
inline constexpr char const* kContentSecurityPolicy
    = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: https: http:; font-src 'self' data:; connect-src 'self'; "
      "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

std::string_view assetContentType(std::string_view path);

// Serves `request` from `assets`: 200 with the file, 404 for an unknown path.
shell::ContentResponse serveAsset(shell::ContentRequest const& request, std::span<EmbeddedAsset const> assets);

} // namespace kestrel::app
