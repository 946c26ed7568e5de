/*
 * Answers page requests from the embedded asset table. serveAsset reduces the request target to a
 * path, looks it up and attaches the policy that pageContentSecurityPolicy derives from the same
 * table, so the scripts allowed are the ones that can be served. assetContentType names the type
 * from the path's ending.
 */
#include "app/PageAssets.h"

#include <array>
#include <utility>

namespace kestrel::app {

std::string_view assetContentType(std::string_view path)
{
    // Endings are compared case-sensitively, so ".PNG" falls through to the generic binary type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types { {
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".mjs", "text/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".ico", "image/x-icon" },
        { ".jpg", "image/jpeg" },
        { ".webp", "image/webp" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".ttf", "font/ttf" },
        { ".wasm", "application/wasm" },
        { ".txt", "text/plain; charset=utf-8" },
        { ".map", "application/json" },
    } };
    for (auto const& [ext, type] : types)
        if (path.ends_with(ext))
            return type;
    return "application/octet-stream";
}

std::string pageContentSecurityPolicy(std::span<EmbeddedAsset const> assets)
{
    std::string scripts;
    for (auto const& asset : assets) {
        if (asset.path.ends_with(".js") || asset.path.ends_with(".mjs")) {
            // The leading space separates the entry from "script-src" or from the script before
            // it.
            scripts += ' ';
            scripts += shell::kPageOrigin;
            scripts += asset.path;
        }
    }
    // With no scripts the directive still has to be present, or default-src 'self' would decide
    // for scripts.
    if (scripts.empty())
        scripts = " 'none'";
    return "default-src 'self'; script-src" + scripts
        + "; style-src 'self' 'unsafe-inline'; "
          "img-src 'self' data: blob: https:; font-src 'self' data:; connect-src 'self'; "
          "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";
}

shell::ContentResponse serveAsset(shell::ContentRequest const& request, std::span<EmbeddedAsset const> assets)
{
    std::string_view path = request.target;
    // "/index.html?x=1" is looked up as "/index.html"; "/?x=1" becomes "/" and then the index
    // page.
    if (auto cut = path.find('?'); cut != std::string_view::npos)
        path = path.substr(0, cut);
    if (path == "/" || path.empty())
        path = "/index.html";
    std::vector<std::pair<std::string, std::string>> headers { { "Content-Security-Policy", pageContentSecurityPolicy(assets) } };
    for (auto const& asset : assets) {
        // The match is exact: no percent-decoding and no case folding, so an unknown spelling ends
        // in the 404 below.
        if (asset.path == path)
            return shell::ContentResponse { 200, std::string(assetContentType(path)), std::string(asset.bytes),
                std::move(headers) };
    }
    return shell::ContentResponse { 404, "", "", std::move(headers) };
}

} // namespace kestrel::app
