// The table of window operations against the page's own declarations of them.

#include "shell/WindowOperations.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace kestrel;

namespace {

// The page declares the runtime's operations by hand (RuntimeApi in
// types.ts; in bridge.ts the ones it reads an answer from, asyncRuntime, and
// the ones it does not wait for, quietRuntime). Each must match the table the
// shell dispatches from and builds the runtime with.

// The names in `const <name> = new Set([...])` in any of `sources`.
std::set<std::string> pageNameSet(std::vector<std::string> const& sources, std::string const& name)
{
    std::regex declaration("const " + name + R"(\s*=\s*new Set\(\[([^\]]*)\]\))");
    std::regex quoted(R"re("(\w+)")re");
    std::set<std::string> names;
    for (auto const& text : sources) {
        std::smatch m;
        if (!std::regex_search(text, m, declaration))
            continue;
        auto list = m[1].str();
        for (std::sregex_iterator it(list.begin(), list.end(), quoted), end; it != end; ++it)
            names.insert((*it)[1]);
    }
    return names;
}

TEST(WindowOperations, PageRuntimeTypesMatchTheTable)
{
    std::filesystem::path dir = KESTREL_UI_BRIDGE_DIR;
    std::vector<std::string> sources;
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".ts" && !entry.path().stem().string().ends_with(".test"))
            sources.push_back(test::readTextFile(entry.path()));
    ASSERT_FALSE(sources.empty()) << dir;

    // RuntimeApi's members: name -> (parameter types, return type).
    std::map<std::string, std::pair<std::vector<std::string>, std::string>> declared;
    std::regex interface(R"(export interface RuntimeApi \{([^}]*)\})");
    std::regex member(R"((\w+)\(([^)]*)\):\s*([^;]+);)");
    std::regex parameter(R"(\w+\??:\s*([\w<>\[\]]+))");
    for (auto const& text : sources) {
        std::smatch body;
        if (!std::regex_search(text, body, interface))
            continue;
        auto members = body[1].str();
        for (std::sregex_iterator it(members.begin(), members.end(), member), end; it != end; ++it) {
            auto params = (*it)[2].str();
            std::vector<std::string> types;
            for (std::sregex_iterator p(params.begin(), params.end(), parameter); p != end; ++p)
                types.push_back((*p)[1]);
            declared[(*it)[1]] = { types, (*it)[3] };
        }
    }
    ASSERT_FALSE(declared.empty()) << "no RuntimeApi interface in " << dir;
    auto answering = pageNameSet(sources, "asyncRuntime");
    auto quiet = pageNameSet(sources, "quietRuntime");
    ASSERT_FALSE(answering.empty());
    ASSERT_FALSE(quiet.empty());

    std::map<shell::OpArgKind, std::vector<std::string>> const parameterTypes {
        { shell::OpArgKind::None, {} },
        { shell::OpArgKind::Bool, { "boolean" } },
        { shell::OpArgKind::IntPair, { "number", "number" } },
        { shell::OpArgKind::Text, { "string" } },
    };
    std::set<std::string> inTable;
    for (auto const& op : shell::windowOperations()) {
        std::string name(op.name);
        SCOPED_TRACE(name);
        if (op.onRuntime == shell::OnRuntime::No) {
            EXPECT_FALSE(declared.contains(name)) << "only the injected runtime calls it";
            continue;
        }
        inTable.insert(name);
        auto it = declared.find(name);
        if (it == declared.end()) {
            ADD_FAILURE() << "missing from RuntimeApi";
            continue;
        }
        auto const& [types, returns] = it->second;
        EXPECT_EQ(types, parameterTypes.at(op.args));
        if (op.answer == shell::OpAnswer::Value) {
            EXPECT_TRUE(returns.starts_with("Promise<") && returns != "Promise<void>") << returns;
            EXPECT_TRUE(answering.contains(name)) << "not in asyncRuntime";
            EXPECT_FALSE(quiet.contains(name)) << "its answer is read; not quiet";
        } else {
            EXPECT_EQ(returns, "Promise<void>");
            EXPECT_TRUE(quiet.contains(name)) << "not in quietRuntime";
            EXPECT_FALSE(answering.contains(name)) << "it answers nothing; not in asyncRuntime";
        }
    }
    for (auto const& [name, signature] : declared) {
        EXPECT_TRUE(name.starts_with("Events") || inTable.contains(name))
            << name << " is declared on the page but the shell has no such operation";
    }
    for (auto const& name : answering)
        EXPECT_TRUE(inTable.contains(name)) << name << " in asyncRuntime";
    for (auto const& name : quiet)
        EXPECT_TRUE(inTable.contains(name)) << name << " in quietRuntime";
}

} // namespace
