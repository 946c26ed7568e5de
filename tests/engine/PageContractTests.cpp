// The contract between the page and the engine, written once on each side
// and held together here: the bound methods (the page's ui/src/bridge/types.ts
// against the dispatcher's table), the events (ui/src/bridge/events.ts
// against BridgeContract.h) and the host texts the page recognises
// (ui/src/bridge/texts.ts against the engine's and the keyring's texts).

#include "EngineTestSupport.h"
#include "engine/BridgeContract.h"
#include "store/CredentialStore.h"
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

// The quoted member names of `export interface <name> { ... }`, such as
// the events of HostEvents.
std::set<std::string> interfaceQuotedMembers(std::string const& source, std::string const& name)
{
    auto const text = withoutComments(source);
    auto const head = text.find("export interface " + name + " {");
    if (head == std::string::npos)
        return {};
    auto const body = text.substr(head, text.find("\n}", head) - head);
    static std::regex const member(R"re(\n\s*"([^"]+)"\s*:)re");
    std::set<std::string> names;
    for (std::sregex_iterator it(body.begin(), body.end(), member), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

// The string constants of a module: `export const NAME = "text";`.
std::map<std::string, std::string> exportedTexts(std::string const& source)
{
    auto const text = withoutComments(source);
    static std::regex const constant(R"re(export const (\w+) = "((?:[^"\\]|\\.)*)";)re");
    std::map<std::string, std::string> texts;
    for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it)
        texts[(*it)[1]] = (*it)[2];
    return texts;
}

std::string pageSource(std::string const& file)
{
    return kestrel::test::readTextFile(std::string(KESTREL_UI_BRIDGE_DIR) + "/" + file);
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

TEST(PageContractReader, ReadsQuotedMembersAndStringConstants)
{
    auto const source = R"TS(
export interface Events {
  /** "not-this": a comment. */
  "first-event": [a: string];
  "second": [];
}
// export const COMMENTED = "no";
export const ONE = "one: ";
export const TWO = "with \"quotes\"";
const PRIVATE = "not exported";
)TS";
    EXPECT_EQ(interfaceQuotedMembers(source, "Events"), (std::set<std::string> { "first-event", "second" }));
    EXPECT_EQ(exportedTexts(source), (std::map<std::string, std::string> { { "ONE", "one: " }, { "TWO", R"(with \"quotes\")" } }));
}

TEST(PageContract, ThePageHandlesExactlyTheEventsTheEngineSends)
{
    auto const events = interfaceQuotedMembers(pageSource("events.ts"), "HostEvents");
    std::set<std::string> const sent { std::string(kEventChatMessage), std::string(kEventChatMessageExtra),
        std::string(kEventChatChangeModel), std::string(kEventSetSessionId), std::string(kEventUpdateSessionList) };
    EXPECT_EQ(events, sent);
}

TEST(PageContract, EveryHostTextThePageRecognisesIsOneTheHostWrites)
{
    auto const texts = exportedTexts(pageSource("texts.ts"));
    ASSERT_FALSE(texts.empty()) << "no texts read from texts.ts";
    std::set<std::string> const written { std::string(kReplyStopped), std::string(kReplyEmpty),
        std::string(kReplyNotSavedPrefix), std::string(kReplyEndedPrefix), std::string(kImagesLeftOutPrefix),
        std::string(kReplyUnfinished), store::kKeyringUnavailable, store::kKeyringPromptDismissed };
    for (auto const& [name, text] : texts)
        EXPECT_TRUE(written.contains(text)) << name << " = \"" << text << "\" is not a text the host writes";
}

TEST_F(PageContractTest, ThePageDeclaresExactlyTheBoundMethods)
{
    auto const types = pageSource("types.ts");
    ASSERT_FALSE(types.empty()) << KESTREL_UI_BRIDGE_DIR << "/types.ts";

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
