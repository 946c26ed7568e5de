#pragma once

// A small HTTP proxy on 127.0.0.1 for tests. It serves what a client sends a
// proxy: CONNECT host:port (an https URL: answered 200, then the bytes are
// tunnelled) and absolute-form requests (an http URL: forwarded to the
// origin with "Connection: close"). Only loopback origins are reached. Every
// request line is recorded, so a test sees which requests went through it.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::testing {

class LoopbackProxy {
public:
    LoopbackProxy() = default;
    ~LoopbackProxy();
    LoopbackProxy(LoopbackProxy const&) = delete;
    LoopbackProxy& operator=(LoopbackProxy const&) = delete;

    // Listens on 127.0.0.1 (port 0: any free one); the port, or -1.
    int start(int port = 0);
    void stop();

    // The request lines received, in order ("CONNECT 127.0.0.1:8080
    // HTTP/1.1", "POST http://127.0.0.1:8080/v1beta/... HTTP/1.1").
    std::vector<std::string> requests() const;
    void clear();

    // Answers every request with 403 instead of serving it.
    void refuseAll(bool refuse) { m_refuse = refuse; }

private:
    void acceptLoop();
    void serve(int client);

    int m_listen { -1 };
    std::atomic<bool> m_stopping { false };
    std::atomic<bool> m_refuse { false };
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_connections;
};

} // namespace kestrel::testing
