#pragma once

// The envelope of a message the page's runtime posts to the shell, checked
// before anything acts on it. The page is the app's own, but a script that
// got into it (through a reply, say) can post anything, so every field's type
// is checked and a malformed message is refused with a text: no exception,
// no cast of an out-of-range number.
//
//   { "t": token, "k": "call", "o": object, "m": method, "a": [args...] }
//   { "t": token, "k": "op", "m": operation, "a": [args...] }
//
// "t", "k" and "m" are strings; "o" a string ("call" only); "a" an array,
// absent meaning none. No toolkit type appears here, so the parsing can be
// tested and fuzzed without a window.

#include "core/Result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace kestrel::shell {

inline constexpr char const* kEnvelopeMalformed = "malformed message";
inline constexpr char const* kEnvelopeRefused = "refused";

struct Envelope {
    enum class Kind { Call, Op };
    Kind kind { Kind::Call };
    std::string object; // "call" only
    std::string method;
    nlohmann::json args = nlohmann::json::array();
};

// Parses the message text. Not JSON, not an object or a field of the wrong
// type: kEnvelopeMalformed; a token other than `token`: kEnvelopeRefused.
[[nodiscard]] Result<Envelope> parseEnvelope(std::string_view raw, std::string_view token);

// The arguments of a window operation, checked against the operation.
struct NoArgs {};
struct BoolArg {
    bool value;
};
struct IntPair {
    int first;
    int second;
};
struct TextArg {
    std::string value;
};
using OpArgs = std::variant<NoArgs, BoolArg, IntPair, TextArg>;

// WindowSetAlwaysOnTop takes a boolean; WindowSetSize and WindowSetPosition
// two numbers that fit an int (fractions are cut); BrowserOpenURL a string;
// the other operations ignore their arguments. An unknown operation or a
// wrong argument is refused with a text naming it.
[[nodiscard]] Result<OpArgs> checkOpArgs(std::string const& operation, nlohmann::json const& args);

} // namespace kestrel::shell
