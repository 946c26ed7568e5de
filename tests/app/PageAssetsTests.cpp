// The page's embedded assets as the scheme serves them.

#include "app/PageAssets.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace kestrel;

namespace {

// Asks app::serveAsset for targets against a small in-memory asset list and compares status,
// content type and body row by row. The single response header, the content policy, is held to the
// same checks on every row, the 404 included.
TEST(PageAssets, ServesByPathWithTypeAndPolicy)
{
    std::vector<app::EmbeddedAsset> assets { { "/index.html", "<html>" }, { "/assets/index.js", "js" },
        { "/assets/style.css", "css" }, { "/icon.svg", "<svg/>" } };
    struct Case {
        std::string target;
        int status;
        std::string type;
        std::string body;
    };
    // "/" has to give the same page as "/index.html", and a query such as "?x" must not take part
    // in the lookup.
    for (auto const& c : std::vector<Case> {
             { "/", 200, "text/html; charset=utf-8", "<html>" },
             { "/index.html?x", 200, "text/html; charset=utf-8", "<html>" },
             { "/assets/index.js", 200, "text/javascript; charset=utf-8", "js" },
             { "/assets/style.css", 200, "text/css; charset=utf-8", "css" },
             { "/icon.svg", 200, "image/svg+xml", "<svg/>" },
             { "/missing.js", 404, "", "" },
         }) {
        SCOPED_TRACE(c.target);
        auto r = app::serveAsset({ "GET", c.target }, assets);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.contentType, c.type);
        EXPECT_EQ(r.body, c.body);
        ASSERT_EQ(r.headers.size(), 1u);
        EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
        auto const& policy = r.headers[0].second;
        EXPECT_NE(policy.find("script-src app://localhost/assets/index.js;"), std::string::npos) << policy;
        EXPECT_NE(policy.find("img-src 'self' data: blob: https:;"), std::string::npos) << policy;
        // "https:" does not match this search because its "s" stands before the colon, so the
        // image source above passes.
        EXPECT_EQ(policy.find("http:"), std::string::npos) << "no cleartext images: " << policy;
    }
}

} // namespace
