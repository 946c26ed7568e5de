#pragma once

// The fake Gemini server (tools/fake_gemini) as a child process of the test:
// started on a free port, which it reports on its first line of output, and
// ended with SIGTERM when the object goes. Linux only: under Wine the
// Windows suites reach a server that scripts/test-windows.sh starts.

#ifndef _WIN32

#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrel::test {

class FakeGeminiProcess {
public:
    // Runs `binary --port 0 <arguments...>` and waits for its "PORT <n>" line;
    // throws when the server ends or prints anything else first.
    FakeGeminiProcess(std::string const& binary, std::vector<std::string> const& arguments);
    ~FakeGeminiProcess();
    FakeGeminiProcess(FakeGeminiProcess const&) = delete;
    FakeGeminiProcess& operator=(FakeGeminiProcess const&) = delete;

    int port() const { return m_port; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Sends SIGTERM and waits: the server's wait status (waitpid), or -1 when
    // it was stopped already.
    int stop();

private:
    pid_t m_pid { -1 };
    int m_output { -1 };
    int m_port { 0 };
};

} // namespace kestrel::test

#endif
