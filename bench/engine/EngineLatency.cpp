// engine_latency: P4, from a streaming server writing an SSE event to the
// "chat-message" event reaching the page's handler, through the real engine,
// store and desktop shell (GtkShell: bound calls, event batching, WebKit).
//
// A small Gemini stand-in on 127.0.0.1 streams N events, D ms apart; each
// event's text is "<seq>:<CLOCK_MONOTONIC ns at write>:<CLOCK_REALTIME us> ".
// The page subscribes to "chat-message" with window.runtime.EventsOn, saves
// settings, calls Init and SendMessageStream, and stamps every event on
// arrival with __benchNowMs() (the page clock extension, same monotonic clock)
// or, without it, with the wall clock at 1 ms resolution. It reports through
// the extra bound method bench.Report, which prints "REPORT <json>" and ends
// the process. The page shows the window first, as the app's page does.
//
// The shell's start-up trace is on (as with kestrel --trace-startup), so
// every event batch also carries the times at which its first event was
// queued and at which it left for the page;
// with the page clock the report splits each latency into three legs:
// server write -> queued in the shell (network, client, engine), queued ->
// sent (the GUI thread's main loop), sent -> page handler (WebKit).
//
//   engine_latency [--extensions=DIR] [--events=N] [--delay-ms=D] [--data-dir=DIR] [--timeout=S]

#include "engine/Dispatch.h"
#include "engine/GeminiClient.h"
#include "shell/Shell.h"
#include "shell/StartupTrace.h"
#include "store/CredentialStore.h"
#include "store/Store.h"

#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

using namespace kestrel;

namespace {

struct Options {
    std::string extensions;
    int events { 1000 };
    int delayMs { 2 };
    std::string dataDir;
    int timeoutSeconds { 240 };
};
Options g_options;

long long clockNs(clockid_t id)
{
    timespec ts {};
    clock_gettime(id, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string eventFor(int seq, bool last)
{
    std::string text = std::to_string(seq) + ":" + std::to_string(clockNs(CLOCK_MONOTONIC)) + ":"
        + std::to_string(clockNs(CLOCK_REALTIME) / 1000) + " ";
    nlohmann::json chunk = { { "candidates",
        nlohmann::json::array({ { { "content", { { "parts", nlohmann::json::array({ { { "text", text } } }) }, { "role", "model" } } },
            { "index", 0 } } }) } };
    if (last)
        chunk["candidates"][0]["finishReason"] = "STOP";
    return "data: " + chunk.dump() + "\r\n\r\n";
}

// The page: settings, Init, one exchange; every "chat-message" is stamped on arrival.
constexpr char const* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>engine latency</title></head>
<body><script>
(async () => {
  const precise = typeof window.__benchNowMs === 'function';
  const arrivals = [];
  const C = window.go.client.GeminiClient;
  const B = window.go.bench.bench;
  let done;
  const finished = new Promise((r) => (done = r));
  window.runtime.EventsOn('chat-message', (e) => {
    const t = precise ? window.__benchNowMs() : Date.now();
    const legs = window.__kestrel_trace;
    arrivals.push([t, e.message.message, legs ? legs.slice() : null]);
    if (e.message.finished || e.message.isError) done(e.message);
  });
  try {
    await window.runtime.WindowShow();
    await C.SaveOrUpdateConfig({ uuid: 'bench', apikey: 'bench-key', endPoint: '__ENDPOINT__', defaultModel: 'gemini-2.0-flash',
      autoGenSessionName: false, genSessionNameAfter: 0 });
    await C.Init();
    C.SendMessageStream('latency');
    const last = await finished;
    const lat = [], toQueue = [], toSend = [], toPage = [];
    for (const [t, text, legs] of arrivals)
      for (const tok of text.trim().split(/\s+/)) {
        const [seq, mono, realUs] = tok.split(':');
        if (realUs === undefined) continue;
        lat.push(precise ? t - Number(mono) / 1e6 : t - Number(realUs) / 1e3);
        if (precise && legs) {
          toQueue.push(legs[0] - Number(mono) / 1e6);
          toSend.push(legs[1] - legs[0]);
          toPage.push(t - legs[1]);
        }
      }
    const quantile = (v, p) => v[Math.min(v.length - 1, Math.max(0, Math.ceil(p * v.length) - 1))];
    const summary = (v) => { v.sort((a, b) => a - b); return v.length ? { p50Ms: quantile(v, 0.5), p99Ms: quantile(v, 0.99), maxMs: v[v.length - 1] } : null; };
    lat.sort((a, b) => a - b);
    const q = (p) => quantile(lat, p);
    await B.Report(JSON.stringify({ preciseClock: precise, events: lat.length, deliveries: arrivals.length,
      p50Ms: q(0.5), p95Ms: q(0.95), p99Ms: q(0.99), maxMs: lat[lat.length - 1],
      legs: { serverToQueue: summary(toQueue), queueToSend: summary(toSend), sendToPage: summary(toPage) }, error: last.isError ? last.errInfo : '' }));
  } catch (err) {
    await B.Report(JSON.stringify({ error: String(err) }));
  }
})();
</script></body></html>)HTML";

// The engine's dispatcher plus bench.Report.
class BenchDispatcher final : public engine::Dispatcher {
public:
    explicit BenchDispatcher(std::unique_ptr<engine::Dispatcher> inner)
        : m_inner(std::move(inner))
    {
    }
    Result<engine::BridgeJson> call(std::string_view object, std::string_view method, nlohmann::json const& args) override
    {
        if (object == "bench" && method == "Report") {
            std::printf("REPORT %s\n", args.size() == 1 && args[0].is_string() ? args[0].get<std::string>().c_str() : "{}");
            std::fflush(stdout);
            std::_Exit(0);
        }
        return m_inner->call(object, method, args);
    }
    std::string className(std::string_view object) const override
    {
        return object == "bench" ? "bench" : m_inner->className(object);
    }
    std::vector<std::pair<std::string, std::string>> methods() const override
    {
        auto list = m_inner->methods();
        list.emplace_back("bench", "Report");
        return list;
    }

private:
    std::unique_ptr<engine::Dispatcher> m_inner;
};

// The shell makes its own web context; reach it through the window's view to
// add the page clock extension before the page loads.
void addExtensions(std::string const& folder)
{
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
        if (child && WEBKIT_IS_WEB_VIEW(child))
            webkit_web_context_set_web_extensions_directory(webkit_web_view_get_context(WEBKIT_WEB_VIEW(child)), folder.c_str());
    }
    g_list_free(windows);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](char const* name) { return arg.substr(std::strlen(name)); };
        if (arg.starts_with("--extensions="))
            g_options.extensions = value("--extensions=");
        else if (arg.starts_with("--events="))
            g_options.events = std::max(1, std::min(100000, std::atoi(value("--events=").c_str())));
        else if (arg.starts_with("--delay-ms="))
            g_options.delayMs = std::max(0, std::min(1000, std::atoi(value("--delay-ms=").c_str())));
        else if (arg.starts_with("--data-dir="))
            g_options.dataDir = value("--data-dir=");
        else if (arg.starts_with("--timeout="))
            g_options.timeoutSeconds = std::atoi(value("--timeout=").c_str());
        else {
            std::cerr << "usage: engine_latency [--extensions=DIR] [--events=N] [--delay-ms=D] [--data-dir=DIR] [--timeout=S]\n";
            return 2;
        }
    }
    // Event batches carry their shell-side times (see above).
    shell::trace::enable();
    if (g_options.dataDir.empty())
        g_options.dataDir = (std::filesystem::temp_directory_path() / ("kestrel-latency-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(g_options.dataDir);

    // The streaming server, loopback only.
    httplib::Server server;
    server.Get(R"(/v1beta/models)", [](httplib::Request const&, httplib::Response& res) {
        res.set_content(R"({"models":[{"name":"models/gemini-2.0-flash","displayName":"Gemini 2.0 Flash","supportedGenerationMethods":["generateContent"]}]})",
            "application/json");
    });
    server.Post(R"(/v1beta/models/.*:streamGenerateContent)", [](httplib::Request const&, httplib::Response& res) {
        res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
            for (int seq = 0; seq < g_options.events; ++seq) {
                if (g_options.delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(g_options.delayMs));
                auto event = eventFor(seq, seq + 1 == g_options.events);
                if (!sink.write(event.data(), event.size()))
                    return false;
            }
            sink.done();
            return true;
        });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    serving.detach();
    std::string endpoint = "http://127.0.0.1:" + std::to_string(port);

    auto opened = store::Store::open(g_options.dataDir, store::makeMemoryCredentialStore());
    if (!opened) {
        std::cerr << "engine_latency: cannot open the store: " << opened.error().message << '\n';
        return 2;
    }
    std::shared_ptr<store::Store> db = *opened;
    engine::GeminiClient::Options clientOptions;
    clientOptions.defaultEndpoint = endpoint;
    auto client = engine::GeminiClient::create(db, clientOptions);
    auto dispatcher = std::make_shared<BenchDispatcher>(
        engine::makeDispatcher(client, engine::HostObject { [](std::string const&) -> Result<void> { return {}; } }));

    std::string page = kPage;
    page.replace(page.find("__ENDPOINT__"), std::strlen("__ENDPOINT__"), endpoint);

    shell::ShellHooks hooks;
    hooks.dispatcher = dispatcher;
    hooks.startup = [client](std::shared_ptr<shell::ShellContext> context) {
        if (!g_options.extensions.empty())
            addExtensions(g_options.extensions);
        client->StartUp(context, context);
    };
    hooks.content = [page](shell::ContentRequest const& request) {
        shell::ContentResponse response;
        if (request.target == "/" || request.target == "/index.html") {
            response.contentType = "text/html";
            response.body = page;
        } else {
            response.status = 404;
            response.contentType = "text/plain";
        }
        return response;
    };

    std::thread watchdog([] {
        std::this_thread::sleep_for(std::chrono::seconds(g_options.timeoutSeconds));
        std::cerr << "engine_latency: no report after " << g_options.timeoutSeconds << " s\n";
        std::_Exit(3);
    });
    watchdog.detach();

    shell::WindowOptions window;
    window.title = "engine latency";
    auto desktop = shell::makeDesktopShell();
    if (auto ran = desktop->run(window, std::move(hooks)); !ran)
        std::cerr << "engine_latency: " << ran.error().message << '\n';
    std::_Exit(1); // the page never reported
}
