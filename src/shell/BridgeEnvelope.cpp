/*
 * Turns message text from the page into typed values and refuses what doesn't fit. parseEnvelope
 * handles the outer message and leaves its arguments as a JSON array with unchecked elements;
 * checkOpArgs takes such an array with an operation's kind and yields the matching variant
 * alternative. Each value's JSON type is tested before get(), which throws on a mismatch.
 */
#include "shell/BridgeEnvelope.h"

#include <cmath>
#include <limits>

namespace kestrel::shell {

namespace {

// Reads field `key` as a string: absent -> "" when `required` is false.
Result<std::string> stringField(nlohmann::json const& message, char const* key, bool required)
{
    auto it = message.find(key);
    if (it == message.end()) {
        if (required)
            return fail(ErrorKind::Invalid, kEnvelopeMalformed);
        return std::string();
    }
    // An optional field may be missing, but when present it must still be a string: "o": 5 is
    // malformed even in an "op" message.
    if (!it->is_string())
        return fail(ErrorKind::Invalid, kEnvelopeMalformed);
    return it->get<std::string>();
}

// `index` counts from 0 and the text from 1, so index 0 reads "argument 1".
Unexpected badArg(std::string const& operation, std::size_t index, char const* what)
{
    return fail(ErrorKind::Invalid, operation + ": argument " + std::to_string(index + 1) + " must be " + what);
}

Result<int> intArg(std::string const& operation, nlohmann::json const& args, std::size_t i)
{
    if (i >= args.size() || !args[i].is_number())
        return badArg(operation, i, "a number");
    double value = args[i].get<double>();
    // Compared as doubles before the cast: casting a value outside int's
    // range is undefined.
    if (!std::isfinite(value) || value < static_cast<double>(std::numeric_limits<int>::min())
        || value >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0)
        return badArg(operation, i, "a number within the int range");
    // Cuts toward zero: 2147483647.5 passes the check above, being below 2147483648, and becomes
    // 2147483647.
    return static_cast<int>(value);
}

} // namespace

Result<Envelope> parseEnvelope(std::string_view raw, std::string_view token)
{
    // The false turns exceptions off: bad JSON comes back as a discarded value, tested next.
    auto message = nlohmann::json::parse(raw, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return fail(ErrorKind::Invalid, kEnvelopeMalformed);
    // The token is compared before the other fields are read, so a wrong one gets the same refusal
    // whatever "k", "m" or "a" hold.
    auto t = TRY(stringField(message, "t", true));
    if (t != token)
        return fail(ErrorKind::Invalid, kEnvelopeRefused);
    auto kind = TRY(stringField(message, "k", true));
    Envelope envelope;
    if (kind == "call")
        envelope.kind = Envelope::Kind::Call;
    else if (kind == "op")
        envelope.kind = Envelope::Kind::Op;
    else
        return fail(ErrorKind::Invalid, kEnvelopeMalformed);
    envelope.method = TRY(stringField(message, "m", true));
    envelope.object = TRY(stringField(message, "o", envelope.kind == Envelope::Kind::Call));
    if (auto it = message.find("a"); it != message.end()) {
        if (!it->is_array())
            return fail(ErrorKind::Invalid, kEnvelopeMalformed);
        envelope.args = std::move(*it);
    }
    return envelope;
}

// Elements beyond those a kind needs are ignored: [true, 5] as Bool gives true.
Result<OpArgs> checkOpArgs(std::string const& operation, OpArgKind kind, nlohmann::json const& args)
{
    if (!args.is_array())
        return fail(ErrorKind::Invalid, operation + ": arguments must be an array");
    switch (kind) {
    case OpArgKind::None:
        return OpArgs { NoArgs {} };
    case OpArgKind::Bool:
        if (args.empty() || !args[0].is_boolean())
            return badArg(operation, 0, "a boolean");
        return OpArgs { BoolArg { args[0].get<bool>() } };
    case OpArgKind::IntPair: {
        auto first = TRY(intArg(operation, args, 0));
        auto second = TRY(intArg(operation, args, 1));
        return OpArgs { IntPair { first, second } };
    }
    case OpArgKind::Text:
        if (args.empty() || !args[0].is_string())
            return badArg(operation, 0, "a string");
        return OpArgs { TextArg { args[0].get<std::string>() } };
    }
    return fail(ErrorKind::Invalid, operation + ": unknown argument kind");
}

} // namespace kestrel::shell
