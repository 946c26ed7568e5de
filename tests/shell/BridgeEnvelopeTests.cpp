// The envelope of a message the page posts to the shell, and the window
// operations' arguments it carries.

#include "shell/BridgeEnvelope.h"
#include "shell/WindowOperations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kestrel;

namespace {

// Each field of the envelope is type-checked; a wrong one is a refusal with
// a text, never an exception (which inside the GTK signal handler would end
// the process).
TEST(BridgeEnvelope, ChecksEveryFieldAndRefusesWithAText)
{
    // The defaults after error let a refused row give just its message and an accepted op leave
    // its object empty.
    struct Case {
        char const* raw;
        char const* error; // nullptr: accepted
        shell::Envelope::Kind kind { shell::Envelope::Kind::Call };
        char const* object { "" };
        char const* method { "" };
        std::size_t args { 0 };
    };
    using K = shell::Envelope::Kind;
    // A well-formed envelope with the wrong token is "refused"; a token that is missing or not a
    // string is "malformed message", like every other fault of form. An operation needs no "o",
    // but a call without one is malformed. "a" may be left out, which counts as no arguments, but
    // when present it must be an array. The last rows are valid JSON that is not an object,
    // cut-off JSON, a byte that is not UTF-8, and empty input.
    for (auto const& c : std::vector<Case> {
             { R"({"t":"tok","k":"call","o":"client","m":"Init","a":[1,"x"]})", nullptr, K::Call, "client", "Init", 2 },
             { R"({"t":"tok","k":"op","m":"WindowShow"})", nullptr, K::Op, "", "WindowShow", 0 },
             { R"({"t":"tok","k":"op","m":"WindowShow","a":[]})", nullptr, K::Op, "", "WindowShow", 0 },
             { R"({"t":1})", "malformed message" },
             { R"({"t":"tok","k":1,"m":"x","o":"main"})", "malformed message" },
             { R"({"t":"tok","k":"call","m":{},"o":"main"})", "malformed message" },
             { R"({"t":"tok","k":"call","m":"x","o":5})", "malformed message" },
             { R"({"t":"tok","k":"call","m":"x"})", "malformed message" },
             { R"({"t":"tok","k":"op","m":"x","a":{}})", "malformed message" },
             { R"({"t":"tok","k":"other","m":"x"})", "malformed message" },
             { R"({"t":"tok","m":"x"})", "malformed message" },
             { R"({"k":"op","m":"x"})", "malformed message" },
             { R"({"t":"other","k":"op","m":"x"})", "refused" },
             { R"(["t"])", "malformed message" },
             { "\"tok\"", "malformed message" },
             { "{\"t\":\"tok\"", "malformed message" },
             { "{\"t\":\"\xff\"}", "malformed message" },
             { "", "malformed message" },
         }) {
        SCOPED_TRACE(c.raw);
        auto e = shell::parseEnvelope(c.raw, "tok");
        if (c.error) {
            // Stops the test before error() is read from a result that holds a value.
            ASSERT_FALSE(e);
            EXPECT_EQ(e.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(e) << e.error().message;
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->object, c.object);
        EXPECT_EQ(e->method, c.method);
        EXPECT_EQ(e->args.size(), c.args);
    }
}

TEST(BridgeEnvelope, WindowOperationArgumentsFitTheirTypes)
{
    using nlohmann::json;
    // Each operation's argument kind comes from its entry in the table.
    auto ok = [](std::string const& op, json const& args) {
        auto const* entry = shell::findWindowOperation(op);
        // ASSERT_ macros return without a value, so they cannot be used in a lambda that returns a
        // result. An unknown operation is recorded as a failure here and then checked as one
        // without arguments.
        EXPECT_NE(entry, nullptr) << op;
        return shell::checkOpArgs(op, entry ? entry->args : shell::OpArgKind::None, args);
    };
    EXPECT_EQ(shell::findWindowOperation("Explode"), nullptr);
    // The fraction is cut off, not rounded: 640.7 gives 640. Negative numbers are accepted.
    auto pair = ok("WindowSetSize", json { 640.7, -3 });
    ASSERT_TRUE(pair);
    EXPECT_EQ(std::get<shell::IntPair>(*pair).first, 640);
    EXPECT_EQ(std::get<shell::IntPair>(*pair).second, -3);
    EXPECT_TRUE(std::get<shell::BoolArg>(*ok("WindowSetAlwaysOnTop", json { true })).value);
    EXPECT_EQ(std::get<shell::TextArg>(*ok("BrowserOpenURL", json { "https://x" })).value, "https://x");
    EXPECT_TRUE(ok("WindowShow", json { 1, 2, 3 })) << "operations without arguments ignore extra ones";
    // Both ends of the int range are exact as doubles and must pass, while 2147483648.0, one past
    // the top, is refused below. The range has to be checked before the conversion, since
    // converting a double that does not fit an int is undefined in C++.
    EXPECT_TRUE(ok("WindowSetPosition", json { 2147483647.0, -2147483648.0 }));

    struct Bad {
        char const* op;
        json args;
        char const* error;
    };
    // Arguments are counted from 1 in the messages. A missing argument gets the same message as
    // one of the wrong type, so a lone 640 is reported as argument 2. Nothing is coerced: "640" is
    // no number, 1 is no boolean and null is no string. Braces around a single value still make a
    // one-element JSON array.
    for (auto const& c : std::vector<Bad> {
             { "WindowSetPosition", json { 1e300, 0 }, "WindowSetPosition: argument 1 must be a number within the int range" },
             { "WindowSetPosition", json { 0, 2147483648.0 }, "WindowSetPosition: argument 2 must be a number within the int range" },
             { "WindowSetSize", json { -1e10, 0 }, "WindowSetSize: argument 1 must be a number within the int range" },
             { "WindowSetSize", json { "640", 480 }, "WindowSetSize: argument 1 must be a number" },
             { "WindowSetSize", json { 640 }, "WindowSetSize: argument 2 must be a number" },
             { "WindowSetAlwaysOnTop", json { 1 }, "WindowSetAlwaysOnTop: argument 1 must be a boolean" },
             { "BrowserOpenURL", json::array(), "BrowserOpenURL: argument 1 must be a string" },
             { "BrowserOpenURL", json { nullptr }, "BrowserOpenURL: argument 1 must be a string" },
         }) {
        // The inner parentheses build a std::string first; without them two character pointers
        // would be added, which does not compile.
        SCOPED_TRACE(c.op + (" " + c.args.dump()));
        auto r = ok(c.op, c.args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
}

} // namespace
