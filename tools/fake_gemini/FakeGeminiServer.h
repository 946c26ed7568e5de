#pragma once

// A stand-in for the Gemini API on 127.0.0.1 for tests, demos and benchmarks.
// Serves models.list with paging and streamGenerateContent with scripted
// scenarios (Scenarios.h), checks the x-goog-api-key header, and records every
// request (the key's value redacted) for GET /__fake/requests.
//
// Runs its HTTP server on a thread of its own; every member may be called from
// any thread.

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
}

namespace kestrel::fake {

struct ServerOptions {
    std::string key { "test-key" };
    int pageSize { 2 }; // models per page when the request gives no pageSize
    // models.list paging faults: "repeat" sends the same nextPageToken on
    // every page, "endless" a new one on every page, for ever. "" = normal.
    std::string paging;
};

class FakeGeminiServer {
public:
    explicit FakeGeminiServer(ServerOptions options = {});
    ~FakeGeminiServer();

    FakeGeminiServer(FakeGeminiServer const&) = delete;
    FakeGeminiServer& operator=(FakeGeminiServer const&) = delete;

    // Binds 127.0.0.1:port (0 = any free port) and starts serving. Returns the
    // port, or -1 when binding failed.
    int start(int port = 0);
    void stop();
    int port() const { return m_port; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // The recorded requests, oldest first, and clearing them.
    nlohmann::json requests() const;
    void reset();

private:
    void record(httplib::Request const& request);
    void routes();

    ServerOptions m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port { -1 };
    std::atomic<bool> m_stopping { false };
    mutable std::mutex m_mutex;
    nlohmann::json m_requests = nlohmann::json::array();
    std::map<std::string, int> m_bursts; // requests seen per [[burst id=...]]
};

} // namespace kestrel::fake
