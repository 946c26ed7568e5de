// The runtime the shell injects before the page's own scripts.

#include "shell/BridgeRuntimeSource.h"
#include "shell/BridgeScript.h"
#include "shell/WindowOperations.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace kestrel;

namespace {

TEST(BridgeScript, BindsEveryMethodUnderItsClassAndEveryRuntimeOperation)
{
    // The quote inside the token shows that it is written as an escaped JavaScript string;
    // unescaped, it would end the literal early.
    auto script = shell::bridgeRuntimeScript({ { "main", "App", "OpenFile" }, { "client", "GeminiClient", "SendMessageStream" } },
        shell::windowOperations(), "tok\"en");
    EXPECT_NE(script.find(R"([["main","App","OpenFile"],["client","GeminiClient","SendMessageStream"]])"), std::string::npos);
    // Three neighbouring entries in one search, so their order is checked along with each argument
    // kind.
    EXPECT_NE(script.find(R"(["WindowSetAlwaysOnTop","bool"],["WindowGetSize","none"],["WindowSetSize","pair"])"),
        std::string::npos);
    EXPECT_NE(script.find(R"(["BrowserOpenURL","text"])"), std::string::npos);
    // The search stops after the name, so the entry would be found with any argument kind.
    EXPECT_EQ(script.find(R"(["WindowStartDrag")"), std::string::npos) << "the drag regions' operation is not the page's";
    EXPECT_NE(script.find(R"(const token = "tok\"en";)"), std::string::npos);
    EXPECT_EQ(script.find("__KESTREL_"), std::string::npos);
}

// The runtime is bridge-runtime.js byte for byte, its placeholders aside:
// nothing between the file in the tree and the page drops, escapes or adds
// a character.
TEST(BridgeScript, IsTheRuntimeFileAsItIsInTheTree)
{
    auto const file = test::readTextFile(KESTREL_BRIDGE_RUNTIME_JS);
    // Without this, an empty file would match an empty embedded source.
    ASSERT_FALSE(file.empty()) << KESTREL_BRIDGE_RUNTIME_JS;
    EXPECT_EQ(shell::bridgeRuntimeSource(), file);

    auto expected = file;
    for (auto const& [placeholder, literal] : std::vector<std::pair<std::string, std::string>> {
             { "__KESTREL_TOKEN__", R"("t")" },
             { "__KESTREL_HANDLER__", R"("kestrel")" },
             { "__KESTREL_METHODS__", R"([["main","App","Quit"]])" },
             { "__KESTREL_OPERATIONS__", "[]" } }) {
        // Only the first occurrence is replaced, so the comparison below expects each placeholder
        // to stand once in the file.
        auto const at = expected.find(placeholder);
        ASSERT_NE(at, std::string::npos) << placeholder;
        expected.replace(at, placeholder.size(), literal);
    }
    // With no operations passed, the list must still be a valid empty array.
    EXPECT_EQ(shell::bridgeRuntimeScript({ { "main", "App", "Quit" } }, {}, "t"), expected);
}

} // namespace
