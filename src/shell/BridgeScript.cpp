/*
 * Fills the placeholders of a fixed script with JSON text: the token, the handler's name and the
 * tables of methods and operations, which are built first.
 */
#include "shell/BridgeScript.h"

#include "shell/BridgeRuntimeSource.h"

#include <nlohmann/json.hpp>

namespace kestrel::shell {

namespace {

void replaceAll(std::string& text, std::string const& what, std::string const& with)
{
    // The search resumes after the inserted text, so a replacement that itself contains `what` is
    // not expanded again and the loop ends.
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

char const* argKindName(OpArgKind kind)
{
    switch (kind) {
    case OpArgKind::None: return "none";
    case OpArgKind::Bool: return "bool";
    case OpArgKind::IntPair: return "pair";
    case OpArgKind::Text: return "text";
    }
    return "none";
}

} // namespace

std::string bridgeRuntimeScript(std::vector<BoundMethod> const& methods, std::span<WindowOperation const> operations,
    std::string const& token)
{
    // Made an array at once, so that an empty list is dumped as [] and not null.
    auto methodList = nlohmann::json::array();
    for (auto const& m : methods)
        methodList.push_back({ m.object, m.className, m.method });
    auto operationList = nlohmann::json::array();
    for (auto const& operation : operations)
        if (operation.onRuntime == OnRuntime::Yes)
            operationList.push_back({ operation.name, argKindName(operation.args) });
    std::string script(bridgeRuntimeSource());
    // dump() adds the quotes and escapes, so a token a"b goes in as the literal "a\"b".
    replaceAll(script, "__KESTREL_TOKEN__", nlohmann::json(token).dump());
    replaceAll(script, "__KESTREL_HANDLER__", nlohmann::json(kBridgeHandlerName).dump());
    replaceAll(script, "__KESTREL_METHODS__", methodList.dump());
    replaceAll(script, "__KESTREL_OPERATIONS__", operationList.dump());
    return script;
}

} // namespace kestrel::shell
