#pragma once

// The page's build output, embedded in the executable at build time, served
// by path from the root of the page's origin ("/" is index.html). Every
// answer carries the page's Content-Security-Policy.

#include "shell/Shell.h"

#include <span>
#include <string>
#include <string_view>

namespace kestrel::app {

struct EmbeddedAsset {
    std::string_view path; // "/index.html", "/assets/index-1a2b.js", ...
    std::string_view bytes;
};

// Defined in the generated source that embeds the files.
std::span<EmbeddedAsset const> embeddedAssets();

// The page's Content-Security-Policy. Scripts: exactly the page's own
// script files, never inline, so nothing else of the origin (a disk-route
// ".js" file) runs as a script. Inline styles are allowed because the page's
// math typesetting and dialog primitives set style attributes. Images from
// the app, data: and blob: addresses and the web over https only (a reply's
// remote image loads when the user asks for it; http would leak the
// conversation in cleartext); fonts from the app or data:.
std::string pageContentSecurityPolicy(std::span<EmbeddedAsset const> assets);

std::string_view assetContentType(std::string_view path);

// Serves `request` from `assets`: 200 with the file, 404 for an unknown path.
shell::ContentResponse serveAsset(shell::ContentRequest const& request, std::span<EmbeddedAsset const> assets);

} // namespace kestrel::app
