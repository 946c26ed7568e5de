// The page's declaration of the bound methods (ui/src/bridge/types.ts) and
// the dispatcher's table are one contract written on both sides: each method
// the page declares is bound, and each bound method is declared.

#include "EngineTestSupport.h"
#include "support/Files.h"

#include <map>
#include <regex>
#include <set>

namespace kestrel::engine::testing {
namespace {

// The page's text with its comments blanked out, so that a word in one is
// never read as a member.
std::string withoutComments(std::string text)
{
    static std::regex const comment(R"(/\*[\s\S]*?\*/|//[^\n]*)");
    return std::regex_replace(text, comment, " ");
}

// The method names of `export interface <name> { ... }`: each member that
// opens a parameter list (or a type parameter list) after its name.
// Nested braces (an object type in a return type) are skipped over.
std::set<std::string> interfaceMethods(std::string const& source, std::string const& name)
{
    auto const text = withoutComments(source);
    auto const head = text.find("export interface " + name + " {");
    if (head == std::string::npos)
        return {};
    auto const open = text.find('{', head);
    auto at = open + 1;
    for (int depth = 1; at < text.size() && depth > 0; ++at)
        depth += text[at] == '{' ? 1 : text[at] == '}' ? -1
                                                       : 0;
    auto const body = text.substr(open + 1, at - open - 2);

    static std::regex const member(R"((?:^|[;\n])\s*(\w+)\s*[(<])");
    std::set<std::string> names;
    int depth = 0;
    std::string outer; // the body with nested object types blanked out
    for (char c : body) {
        depth += c == '{' ? 1 : 0;
        outer.push_back(depth > 0 ? ' ' : c);
        depth -= c == '}' ? 1 : 0;
    }
    for (std::sregex_iterator it(outer.begin(), outer.end(), member), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

class PageContractTest : public EngineTest { };

TEST(PageContractReader, ReadsMethodsAndSkipsCommentsAndNestedTypes)
{
    auto const source = R"TS(
export interface Other { NotThis(): void; }
export interface Api {
  /** Calls(like this) in a comment are no members. */
  First(a: string): Promise<void>;
  // Neither(are) these.
  Second<T>(b: T): Promise<{ inner(x: number): void; count: number }>;
  field: number;
  Third(): Promise<void>;
}
export interface After { AlsoNotThis(): void; }
)TS";
    EXPECT_EQ(interfaceMethods(source, "Api"), (std::set<std::string> { "First", "Second", "Third" }));
    EXPECT_TRUE(interfaceMethods(source, "Missing").empty());
}

TEST_F(PageContractTest, ThePageDeclaresExactlyTheBoundMethods)
{
    auto const types = kestrel::test::readTextFile(KESTREL_UI_BRIDGE_TYPES);
    ASSERT_FALSE(types.empty()) << KESTREL_UI_BRIDGE_TYPES;

    // window.go.<object>.<Class> as bridge.ts reads it, and the interface
    // that declares that class's methods.
    std::map<std::string, std::string> const interfaces { { "client", "GeminiClientApi" }, { "main", "AppApi" } };
    std::set<std::string> declared;
    for (auto const& [object, declaration] : interfaces) {
        auto const names = interfaceMethods(types, declaration);
        EXPECT_FALSE(names.empty()) << declaration << " not found in types.ts";
        for (auto const& name : names)
            declared.insert(object + "." + name);
    }
    // Bound only so that a page calling it is refused with a text: the host
    // starts the engine itself.
    declared.insert("client.StartUp");

    std::set<std::string> bound;
    auto const methods = dispatcher->methods();
    for (auto const& [object, method] : methods)
        EXPECT_TRUE(bound.insert(object + "." + method).second) << object << "." << method << " bound twice";

    for (auto const& name : declared)
        EXPECT_TRUE(bound.contains(name)) << name << " is declared by the page but not bound";
    for (auto const& name : bound)
        EXPECT_TRUE(declared.contains(name)) << name << " is bound but not declared by the page";
}

} // namespace
} // namespace kestrel::engine::testing
