#pragma once

// The Windows build's FakeGeminiServer for the client tests: the same
// interface as tools/fake_gemini/FakeGeminiServer.h, standing for a
// Linux-built server that scripts/test-windows.sh has started (cpp-httplib's
// server is not built for Windows). start() finds the server for the options'
// paging fault; requests() and reset() use its test routes.

#include "../../windows/FakeServerHttp.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace kestrel::fake {

struct ServerOptions {
    std::string key { "test-key" };
    int pageSize { 2 };
    std::string paging;
};

class FakeGeminiServer {
public:
    explicit FakeGeminiServer(ServerOptions options = {})
        : m_options(std::move(options))
    {
    }

    int start(int = 0)
    {
        std::string name = "KESTREL_FAKE_GEMINI_PORT";
        if (!m_options.paging.empty()) {
            std::string fault = m_options.paging;
            std::transform(fault.begin(), fault.end(), fault.begin(), [](unsigned char c) { return std::toupper(c); });
            name += "_" + fault;
        }
        m_port = testing::fakeServerPort(name);
        reset();
        return m_port;
    }

    int port() const { return m_port; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    nlohmann::json requests() const
    {
        auto body = testing::fakeServerCall(m_port, "GET", "/__fake/requests");
        return body ? nlohmann::json::parse(*body) : nlohmann::json::array();
    }

    void reset() { testing::fakeServerCall(m_port, "POST", "/__fake/reset"); }

private:
    ServerOptions m_options;
    int m_port { -1 };
};

} // namespace kestrel::fake
