// The App object the page calls as window.go.main.App: opening files and the
// colour scheme.

#include "app/App.h"
#include "app/ContentRoutes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kestrel;

namespace {

class RecordingContext final : public shell::ShellContext {
public:
    void emit(std::string const&, engine::BridgeJson) override { }
    Result<std::string> openFileDialog(std::string const&, std::string const&, std::vector<engine::FileFilter> const&) override
    {
        return std::string();
    }
    std::string homeDirectory() override { return "/home/u"; }
    Result<void> openWithDefaultApplication(std::string const& path) override
    {
        opened.push_back(path);
        return {};
    }
    Result<void> setColorScheme(shell::ColorScheme scheme) override
    {
        schemes.push_back(scheme);
        return {};
    }
    std::vector<std::string> opened;
    std::vector<shell::ColorScheme> schemes;
};

// A reply can make the page ask to open any path; only attachments open.
TEST(App, OpenFileOpensAttachmentsOnly)
{
    auto context = std::make_shared<RecordingContext>();
    std::ostringstream out;
    app::App host(app::systemClock(), &out, [](std::string const& path) { return path == "/home/u/a b.png"; });
    host.startup(context);
    EXPECT_TRUE(host.OpenFile("/home/u/a b.png"));
    for (auto const* other : { "/usr/bin/xterm", "/home/u/a b.png ", "/home/u/evil.desktop", "" }) {
        auto r = host.OpenFile(other);
        ASSERT_FALSE(r) << other;
        EXPECT_EQ(r.error().message, app::kNotAnAttachment);
    }
    EXPECT_EQ(context->opened, std::vector<std::string> { "/home/u/a b.png" });

    app::App unchecked(app::systemClock(), &out);
    unchecked.startup(context);
    EXPECT_FALSE(unchecked.OpenFile("/home/u/a b.png")) << "without a check nothing opens";
    EXPECT_EQ(context->opened.size(), 1u);
}

// The page's theme names map to the toolkit's schemes; before the window
// exists there is nobody to tell.
TEST(App, SetColorSchemeTellsTheShell)
{
    std::ostringstream out;
    app::App host(app::systemClock(), &out);
    EXPECT_FALSE(host.SetColorScheme("dark")) << "no window yet";
    auto context = std::make_shared<RecordingContext>();
    host.startup(context);
    EXPECT_TRUE(host.SetColorScheme("dark"));
    EXPECT_TRUE(host.SetColorScheme("light"));
    EXPECT_TRUE(host.SetColorScheme("system"));
    EXPECT_FALSE(host.SetColorScheme("sepia"));
    EXPECT_EQ(context->schemes,
        (std::vector<shell::ColorScheme> { shell::ColorScheme::Dark, shell::ColorScheme::Light, shell::ColorScheme::System }));
}

} // namespace
