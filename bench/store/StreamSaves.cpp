// stream_saves: what storing a reply while it streams costs the stream.
//
// A Gemini stand-in on 127.0.0.1 streams N events, D ms apart, each text
// "<seq>:<CLOCK_MONOTONIC ns at write> " padded to about B bytes, so the
// reply grows to N x B. The real engine and store take it; an event sink
// stamps each "chat-message" on arrival. Three runs, each in a new store:
// the reply stored only at its end, stored every 2 s as it grows (the
// engine's default), and stored after every piece (the worst case, to show
// what one save costs). Printed per run: latency from the server's write to
// the engine's event (p50, p99, max), the whole exchange, and how many
// saves the store took.
//
//   stream_saves [--events=N] [--delay-ms=D] [--bytes=B]

#include "engine/GeminiClient.h"
#include "store/CredentialStore.h"
#include "store/Store.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace kestrel;

namespace {

int g_events = 3000;
int g_delayMs = 2;
int g_bytes = 300;

long long monotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string eventFor(int seq, bool last)
{
    std::string text = std::to_string(seq) + ":" + std::to_string(monotonicNs()) + " ";
    if (static_cast<int>(text.size()) < g_bytes)
        text.append(static_cast<size_t>(g_bytes) - text.size(), 'x');
    nlohmann::json chunk = { { "candidates",
        nlohmann::json::array({ { { "content", { { "parts", nlohmann::json::array({ { { "text", text } } }) }, { "role", "model" } } },
            { "index", 0 } } }) } };
    if (last)
        chunk["candidates"][0]["finishReason"] = "STOP";
    return "data: " + chunk.dump() + "\r\n\r\n";
}

class StampingSink final : public engine::EventSink {
public:
    void emit(std::string const& name, engine::BridgeJson args) override
    {
        if (name != "chat-message")
            return;
        auto const now = monotonicNs();
        auto const& text = args.at(0)["message"]["message"].get_ref<std::string const&>();
        auto colon = text.find(':');
        if (colon == std::string::npos)
            return;
        long long const sent = std::atoll(text.c_str() + colon + 1);
        std::lock_guard lock(mutex);
        latenciesUs.push_back(static_cast<double>(now - sent) / 1000.0);
    }
    std::mutex mutex;
    std::vector<double> latenciesUs;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    auto at = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    return v[at];
}

// The last row id message_records handed out: every save is a new row (the
// prompt once, each save of the reply, then both records at the end).
long long lastRowId(std::filesystem::path const& db)
{
    sqlite3* handle = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT seq FROM sqlite_sequence WHERE name = 'message_records'", -1, &stmt, nullptr)
                == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--events="))
            g_events = std::atoi(arg.c_str() + 9);
        else if (arg.starts_with("--delay-ms="))
            g_delayMs = std::atoi(arg.c_str() + 11);
        else if (arg.starts_with("--bytes="))
            g_bytes = std::atoi(arg.c_str() + 8);
    }

    httplib::Server server;
    server.Post(R"(/v1beta/models/.*:streamGenerateContent)", [](httplib::Request const&, httplib::Response& res) {
        res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
            for (int seq = 0; seq < g_events; ++seq) {
                if (g_delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(g_delayMs));
                auto event = eventFor(seq, seq + 1 == g_events);
                if (!sink.write(event.data(), event.size()))
                    return false;
            }
            sink.done();
            return true;
        });
    });
    int const port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    std::string const endpoint = "http://127.0.0.1:" + std::to_string(port);

    struct Run {
        char const* name;
        std::chrono::milliseconds interval;
    };
    Run const runs[] = {
        { "stored at the end only", std::chrono::hours(24) },
        { "stored every 2 s (default)", std::chrono::seconds(2) },
        { "stored after every piece", std::chrono::milliseconds(0) },
    };
    std::printf("stream_saves: %d events of %d bytes, %d ms apart (a reply of %.1f MB)\n", g_events, g_bytes, g_delayMs,
        static_cast<double>(g_events) * g_bytes / 1e6);
    auto const base = std::filesystem::temp_directory_path() / ("kestrel-stream-saves-" + std::to_string(getpid()));
    int status = 0;
    int n = 0;
    for (auto const& run : runs) {
        auto const dir = base / std::to_string(++n);
        std::filesystem::create_directories(dir);
        auto opened = store::Store::open(dir, store::makeMemoryCredentialStore());
        if (!opened) {
            std::fprintf(stderr, "stream_saves: cannot open the store: %s\n", opened.error().message.c_str());
            return 2;
        }
        auto db = *opened;
        engine::GeminiClient::Options options;
        options.defaultEndpoint = endpoint;
        options.partialSaveInterval = run.interval;
        auto client = engine::GeminiClient::create(db, options);
        auto sink = std::make_shared<StampingSink>();
        client->StartUp(sink, nullptr);
        store::Config config;
        config.Uuid = "bench";
        config.Apikey = "bench-key";
        config.DefaultModel = "gemini-flash-latest";
        config.Temperature = 1;
        config.TopP = 1;
        if (!db->SaveOrUpdateConfig(config) || !client->Init()) {
            std::fprintf(stderr, "stream_saves: settings or Init failed\n");
            return 2;
        }
        auto const start = std::chrono::steady_clock::now();
        (void)client->SendMessageStream("bench");
        auto const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        client->WaitForBackgroundTasks();
        std::vector<double> latencies;
        {
            std::lock_guard lock(sink->mutex);
            latencies = sink->latenciesUs;
        }
        long long const rows = lastRowId(dir / "app.db");
        std::printf("  %-28s chunk -> event p50 %7.0f us  p99 %7.0f us  max %8.0f us  exchange %6.2f s  saves %lld  (%zu events)\n",
            run.name, percentile(latencies, 0.5), percentile(latencies, 0.99),
            latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()), took,
            rows < 0 ? -1 : rows - 3, latencies.size());
        if (latencies.size() < static_cast<size_t>(g_events))
            status = 1;
        client.reset();
        db.reset();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::remove_all(base);
    server.stop();
    serving.join();
    return status;
}
