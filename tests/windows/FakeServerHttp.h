#pragma once

// The Windows suites' way to the fake Gemini server's test routes
// (/__fake/reset, /__fake/requests). Under Wine the suites cannot start the
// Linux-built server, so scripts/test-windows.sh starts it and passes its
// port in KESTREL_FAKE_GEMINI_PORT (and one server per paging fault in
// KESTREL_FAKE_GEMINI_PORT_<FAULT>). The requests go through the client's own
// WinHTTP layer.

#include "gemini/WinHttpRequest.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kestrel::testing {

// The port in the environment variable `name`; throws when it is missing.
inline int fakeServerPort(std::string const& name)
{
    char const* value = std::getenv(name.c_str());
    int port = 0;
    if (!value || std::sscanf(value, "%d", &port) != 1)
        throw std::runtime_error(name + " is not set: run the Windows suites through scripts/test-windows.sh");
    return port;
}

// The body of one request to 127.0.0.1:port, or nullopt when it failed.
inline std::optional<std::string> fakeServerCall(int port, std::string const& method, std::string const& path)
{
    gemini::WinHttpRequest request;
    if (!request.open(method, "http://127.0.0.1:" + std::to_string(port) + path, ""))
        return std::nullopt;
    auto const deadline = gemini::WinHttpRequest::Clock::now() + std::chrono::seconds(30);
    using Outcome = gemini::WinHttpRequest::Outcome;
    if (request.send({}, deadline) != Outcome::Done || request.receiveHeaders(deadline) != Outcome::Done)
        return std::nullopt;
    std::string body;
    char buffer[16384];
    for (;;) {
        size_t read = 0;
        if (request.read(buffer, sizeof buffer, read, deadline) != Outcome::Done)
            return std::nullopt;
        if (read == 0)
            return body;
        body.append(buffer, read);
    }
}

} // namespace kestrel::testing
