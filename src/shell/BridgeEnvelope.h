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
    enum class Kind { Call,
        Op };
    Kind kind { Kind::Call };
    std::string object; // "call" only
    std::string method;
    nlohmann::json args = nlohmann::json::array();
};

// Parses the message text. Not JSON, not an object or a field of the wrong
// type: kEnvelopeMalformed; a token other than `token`: kEnvelopeRefused.
[[nodiscard]] Result<Envelope> parseEnvelope(std::string_view raw, std::string_view token);

// The arguments of a window operation, checked against the kind the
// operation takes (its entry in WindowOperations).
enum class OpArgKind {
    None,    // any arguments, ignored
    Bool,    // one boolean
    IntPair, // two numbers that fit an int (fractions are cut)
    Text,    // one string
};

struct NoArgs { };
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

// A wrong argument is refused with a text naming the operation and the
// argument.
[[nodiscard]] Result<OpArgs> checkOpArgs(std::string const& operation, OpArgKind kind, nlohmann::json const& args);

} // namespace kestrel::shell
