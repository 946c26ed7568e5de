// Figures for the streaming path: SSE framing throughput (goal: at least
// 200 MB/s) and the latency from the fake server writing an event to next()
// returning it on loopback (goal: p99 at most 1 ms).

#include "FakeGeminiServer.h"
#include "gemini/EventDecoder.h"
#include "gemini/Client.h"
#include "gemini/SseParser.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

using namespace kestrel::gemini;

namespace {

constexpr size_t kPiece = 16 * 1024; // about what curl hands to its write callback

// A reply stream of about `total` bytes. kind 0: text events with LF,
// kind 1: the same with CRLF, kind 2: one event with a single huge line.
std::string makeStream(int kind, size_t total)
{
    if (kind == 2)
        return "data: {\"candidates\":[{\"content\":{\"parts\":[{\"inlineData\":{\"mimeType\":\"image/png\",\"data\":\"" + std::string(total, 'A')
            + "\"}}]}}]}\r\n\r\n";
    std::string eol = kind == 1 ? "\r\n" : "\n";
    std::string event = "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"" + std::string(200, 'x')
        + "\"}],\"role\":\"model\"},\"index\":0}],\"usageMetadata\":{\"promptTokenCount\":8,\"totalTokenCount\":8},\"modelVersion\":\"gemini-2.0-flash\"}"
        + eol + eol;
    std::string out;
    while (out.size() < total)
        out += event;
    return out;
}

template<typename OnEvent>
void feedAll(SseParser& parser, std::string const& input, OnEvent const& onEvent)
{
    for (size_t at = 0; at < input.size(); at += kPiece)
        parser.feed(std::string_view(input).substr(at, kPiece), onEvent);
    parser.finish(onEvent);
}

void BM_SseParse(benchmark::State& state)
{
    std::string input = makeStream(static_cast<int>(state.range(0)), 8 << 20);
    size_t events = 0;
    for (auto _ : state) {
        SseParser parser;
        feedAll(parser, input, [&](SseEvent&& e) {
            benchmark::DoNotOptimize(e.data.data());
            ++events;
            return true;
        });
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["MB_per_s"] = benchmark::Counter(double(input.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["events"] = double(events) / double(state.iterations());
}
BENCHMARK(BM_SseParse)->ArgName("lf0_crlf1_oneline2")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Framing plus JSON decoding and Base64, as the transfer thread does it.
void BM_SseParseAndDecode(benchmark::State& state)
{
    std::string input = makeStream(static_cast<int>(state.range(0)), 8 << 20);
    for (auto _ : state) {
        SseParser parser;
        feedAll(parser, input, [&](SseEvent&& e) {
            auto item = decodeEvent(e);
            benchmark::DoNotOptimize(item);
            return true;
        });
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["MB_per_s"] = benchmark::Counter(double(input.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SseParseAndDecode)->ArgName("lf0_oneline2")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// From the fake server's write of an event (its steady clock, stamped into
// the event) to next() handing the decoded chunk to the consumer.
void BM_EventToNextLatency(benchmark::State& state)
{
    kestrel::fake::FakeGeminiServer server;
    if (server.start(0) < 0) {
        state.SkipWithError("cannot start the fake server");
        return;
    }
    auto client = *Client::create(ClientOptions { "test-key", server.baseUrl(), std::chrono::seconds(30) });
    std::vector<Content> prompt = { { "user", { Part { "[[latency chunks=" + std::to_string(state.range(0)) + " delay_ms=2]]", {} } } } };
    std::vector<double> micros;
    for (auto _ : state) {
        auto stream = client->streamGenerateContent("gemini-2.0-flash", prompt, {});
        while (auto item = stream->next()) {
            int64_t now = steadyNs();
            if (!*item) {
                state.SkipWithError(item->error().message.c_str());
                return;
            }
            micros.push_back(double(now - (*item)->raw().at("fakeSentNs").get<int64_t>()) / 1e3);
        }
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros.empty() ? 0.0 : micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.empty() ? 0.0 : micros.back();
    state.counters["samples"] = double(micros.size());
}
BENCHMARK(BM_EventToNextLatency)->Arg(500)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
