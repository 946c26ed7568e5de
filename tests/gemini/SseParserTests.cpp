/*
 * Feeds event-stream text to SseParser in different cuts and compares the events that come out.
 * Each event is flattened by describe into a short string, so a whole run compares as a list of
 * strings. One table of framing cases serves both the uncut test and the split test, which shows
 * that the result does not depend on where the input is cut. The remaining tests cover a long
 * line, the size limit and stopping from the callback.
 */
#include "gemini/SseParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kestrel::gemini::SseEvent;
using kestrel::gemini::SseParser;

namespace {

// An event as "D:<data>" or "O:<other lines>" or "TOO_LARGE".
std::string describe(SseEvent const& e)
{
    // The marker replaces everything else, so a test expecting it says nothing about the event's
    // data.
    if (e.tooLarge)
        return "TOO_LARGE";
    std::string out;
    // The flag is tested, not the string, so a data field with no value shows as "D:" and differs
    // from an event without data.
    if (e.hasData)
        out += "D:" + e.data;
    if (!e.other.empty())
        out += (out.empty() ? "" : "|") + std::string("O:") + e.other;
    return out;
}

// One parser takes all the pieces, so a line or event may span them. The views are not copied
// here: their text must outlive the call.
std::vector<std::string> parsePieces(std::vector<std::string_view> const& pieces, size_t limit = SseParser::kDefaultMaxEventBytes)
{
    SseParser parser(limit);
    std::vector<std::string> events;
    auto collect = [&](SseEvent&& e) {
        events.push_back(describe(e));
        return true;
    };
    for (auto piece : pieces)
        parser.feed(piece, collect);
    // Delivers what is still pending at the end, such as "data: tail" with no blank line after it.
    parser.finish(collect);
    return events;
}

struct FramingCase {
    char const* name;
    std::string input;
    std::vector<std::string> events;
};

std::vector<FramingCase> const& framingCases()
{
    static std::vector<FramingCase> const cases = {
        { "lf", "data: a\n\ndata: b\n\n", { "D:a", "D:b" } },
        { "crlf", "data: a\r\n\r\ndata: b\r\n\r\n", { "D:a", "D:b" } },
        { "cr", "data: a\r\rdata: b\r\r", { "D:a", "D:b" } },
        { "mixed line ends", "data: a\r\n\ndata: b\r\rdata: c\n\r\n", { "D:a", "D:b", "D:c" } },
        { "multi-line data", "data: one\ndata: two\ndata:\ndata: four\n\n", { "D:one\ntwo\n\nfour" } },
        { "no space after colon, extra spaces kept", "data:x\n\ndata:  y\n\n", { "D:x", "D: y" } },
        { "comments and keep-alives", ": ping\n\n:\ndata: a\n: between\ndata: b\n\n", { "D:a\nb" } },
        { "event, id and retry ignored", "event: message\nid: 7\nretry: 100\ndata: a\n\n", { "D:a" } },
        { "byte-order mark", "\xEF\xBB\xBF"
                             "data: a\n\n",
            { "D:a" } },
        { "field without colon", "data\n\n", { "D:" } },
        { "empty events skipped", "\n\n\r\n\r\r", {} },
        { "last event without blank line", "data: a\n\ndata: tail", { "D:a", "D:tail" } },
        { "bare JSON error body", "{\n  \"error\": {\n    \"code\": 429\n  }\n}\n", { "O:{\n  \"error\": {\n    \"code\": 429\n  }\n}" } },
        { "data and other lines together", "data: a\nbogus: b\n\n", { "D:a|O:bogus: b" } },
        { "colon inside the value", "data: {\"k\":\"v:w\"}\n\n", { "D:{\"k\":\"v:w\"}" } },
    };
    return cases;
}

} // namespace

TEST(SseParser, FramingInOnePiece)
{
    for (auto const& c : framingCases())
        EXPECT_EQ(parsePieces({ c.input }), c.events) << c.name;
}

TEST(SseParser, FramingSplitAtEveryByteBoundary)
{
    for (auto const& c : framingCases()) {
        std::string_view in = c.input;
        // The first and last cuts leave one piece empty; others fall inside a CRLF pair, which
        // must still count as one line end.
        for (size_t cut = 0; cut <= in.size(); ++cut)
            EXPECT_EQ(parsePieces({ in.substr(0, cut), in.substr(cut) }), c.events) << c.name << " cut at " << cut;
        for (size_t cut = 0; cut + 1 < in.size(); ++cut) {
            // Three pieces, the middle one a single byte (a lone CR or LF included).
            EXPECT_EQ(parsePieces({ in.substr(0, cut), in.substr(cut, 1), in.substr(cut + 1) }), c.events)
                << c.name << " middle byte " << cut;
        }
        std::vector<std::string_view> bytes;
        for (size_t i = 0; i < in.size(); ++i)
            bytes.push_back(in.substr(i, 1));
        EXPECT_EQ(parsePieces(bytes), c.events) << c.name << " byte by byte";
    }
}

TEST(SseParser, LongLineInManySmallPieces)
{
    std::string payload(3 << 20, 'x');
    std::string input = "data: " + payload + "\r\n\r\n";
    std::vector<std::string_view> pieces;
    // The input is 6 + 3145728 + 4 = 3145738 bytes, so this makes 3146 pieces, the last of 738
    // bytes.
    for (size_t i = 0; i < input.size(); i += 1000)
        pieces.push_back(std::string_view(input).substr(i, 1000));
    auto events = parsePieces(pieces);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "D:" + payload);
}

TEST(SseParser, EventOverTheLimitIsReportedAndSkipped)
{
    std::string input = "data: 0123456789abcdef0123456789\n\ndata: ok\n\n";
    EXPECT_EQ(parsePieces({ input }, 16), (std::vector<std::string> { "TOO_LARGE", "D:ok" }));
    // Byte by byte, the limit of 16 is passed in the middle of the line. The rest of that event
    // must not produce a second report.
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < input.size(); ++i)
        bytes.push_back(std::string_view(input).substr(i, 1));
    EXPECT_EQ(parsePieces(bytes, 16), (std::vector<std::string> { "TOO_LARGE", "D:ok" }));
}

TEST(SseParser, CallbackCanStopTheParser)
{
    SseParser parser;
    int seen = 0;
    // The callback returns true for "a" (1 < 2) and false for "b" (2 < 2), so "c" is never
    // delivered and feed passes the stop on as false.
    bool more = parser.feed("data: a\n\ndata: b\n\ndata: c\n\n", [&](SseEvent&&) { return ++seen < 2; });
    EXPECT_FALSE(more);
    EXPECT_EQ(seen, 2);
}
