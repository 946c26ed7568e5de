// Fuzzes the reply path of a streamed generation: SSE framing over arbitrary
// splits of the byte stream, then decoding each event and reading every
// accessor of the chunks.
//
// Input: byte 0 picks the piece sizes, byte 1 the event size limit, the rest
// is the stream. The events from the whole stream fed at once must equal the
// events from the same bytes fed in pieces; anything else aborts.

#include "gemini/EventDecoder.h"
#include "gemini/SseParser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kestrel::gemini;

namespace {

struct Seen {
    bool hasData;
    std::string data;
    std::string other;
    bool tooLarge;
    bool operator==(Seen const&) const = default;
};

std::vector<Seen> parse(std::string_view input, size_t limit, unsigned stepSeed)
{
    SseParser parser(limit);
    std::vector<Seen> events;
    auto collect = [&](SseEvent&& e) {
        events.push_back(Seen { e.hasData, std::move(e.data), std::move(e.other), e.tooLarge });
        return true;
    };
    if (stepSeed == 0) {
        parser.feed(input, collect);
    } else {
        size_t at = 0;
        unsigned step = stepSeed;
        while (at < input.size()) {
            size_t n = std::min<size_t>(input.size() - at, step % 17 + (step % 5 == 0 ? 0 : 1));
            parser.feed(input.substr(at, n), collect);
            at += n;
            step = step * 1103515245u + 12345u;
        }
    }
    parser.finish(collect);
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 2)
        return 0;
    unsigned stepSeed = data[0] | 1u;
    size_t limit = data[1] < 128 ? size_t(data[1]) + 1 : SseParser::kDefaultMaxEventBytes;
    std::string_view input(reinterpret_cast<char const*>(data) + 2, size - 2);

    auto whole = parse(input, limit, 0);
    auto pieces = parse(input, limit, stepSeed);
    if (whole != pieces)
        std::abort();

    for (auto const& seen : whole) {
        SseEvent event;
        event.hasData = seen.hasData;
        event.data = seen.data;
        event.other = seen.other;
        event.tooLarge = seen.tooLarge;
        auto item = decodeEvent(event);
        if (!item)
            continue;
        if (*item) {
            auto const& chunk = **item;
            volatile size_t sink = chunk.text().size() + chunk.executableCode().size() + chunk.codeExecutionResult().size();
            for (auto const& candidate : chunk.candidates()) {
                for (auto const& blob : candidate.inlineData)
                    sink = sink + blob.bytes.size() + blob.mimeType.size();
                for (auto const& source : candidate.sources)
                    sink = sink + source.title.size() + source.uri.size();
            }
            (void)sink;
        } else if (item->error().message.empty()) {
            std::abort(); // every failure must say something
        }
    }
    return 0;
}
