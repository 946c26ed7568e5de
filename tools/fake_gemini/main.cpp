// fake_gemini: a stand-in Gemini API on 127.0.0.1 for tests and demos.
// Prints "PORT <n>" as its first line, then serves until SIGINT or SIGTERM.

#include "FakeGeminiServer.h"
#include "Scenarios.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Writes the fixed text and then appends what scenarioHelp() returns, so the list of scenarios is
// kept in one place, and a new scenario needs no edit to the text here.
void usage()
{
    std::cout << R"(Usage: fake_gemini [--port N] [--key K] [--page-size N] [--help]

A stand-in for the Gemini API (v1beta) that listens on 127.0.0.1 only.
The first line on standard output is "PORT <n>"; it then serves until SIGINT or SIGTERM.

Options:
  --port N        port to bind on 127.0.0.1; 0 (default) picks a free one
  --key K         the API key the x-goog-api-key header must carry (default "test-key");
                  another key gets HTTP 400 with the API_KEY_INVALID error body, no header HTTP 403
  --page-size N   models per page of GET /v1beta/models when the request gives no pageSize (default 2)
  --paging MODE   models.list faults: "repeat" (the same nextPageToken on every page) or
                  "endless" (a new token on every page, for ever)
  --help          this text

Routes:
  GET  /v1beta/models?pageSize=N&pageToken=T           models.list with paging
  POST /v1beta/models/<model>:streamGenerateContent?alt=sse   scripted SSE replies (below)
  GET  /__fake/requests                                every request so far as a JSON array
                                                       (method, path, query, headers with the key
                                                       redacted, apiKeyPresent, apiKeyMatches, body)
  POST /__fake/reset                                   forget the recorded requests

)" << kestrel::fake::scenarioHelp();
}

} // namespace

int main(int argc, char** argv)
{
    kestrel::fake::ServerOptions options;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it: for "--port
        // 8080" the next round starts after 8080. A missing value ends the process here with
        // status 2 and never reaches the catch below.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "fake_gemini: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        try {
            if (arg == "--help" || arg == "-h") {
                // Acts at once, so options after it are not read, while a bad option before it has
                // already ended with status 2.
                usage();
                return 0;
            } else if (arg == "--port") {
                // stoi throws on text that does not start with a number, such as "abc", and on
                // values too large for int; the catch below turns both into status 2.
                port = std::stoi(value());
            } else if (arg == "--key") {
                options.key = value();
            } else if (arg == "--paging") {
                options.paging = value();
            } else if (arg == "--page-size") {
                options.pageSize = std::stoi(value());
            } else {
                std::cerr << "fake_gemini: unknown option " << arg << " (see --help)\n";
                return 2;
            }
        } catch (std::exception const&) {
            std::cerr << "fake_gemini: bad value for " << arg << "\n";
            return 2;
        }
    }

    // Block the stop signals in every thread; this one waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before start(): a new thread inherits the mask of the thread that creates it. In a
    // thread without the mask, SIGTERM would take its default action and end the process before
    // stop() runs.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client may hang up in the middle of a reply. With SIGPIPE ignored, a write to that closed
    // socket fails with an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    kestrel::fake::FakeGeminiServer server(options);
    int bound = server.start(port);
    if (bound < 0) {
        std::cerr << "fake_gemini: cannot bind 127.0.0.1:" << port << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    // Printed only after start() succeeded, with the port it returned, which matters when 0 was
    // asked for. endl flushes; a pipe or file is otherwise block-buffered, and a script waiting
    // for this line would hang.
    std::cout << "PORT " << bound << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    return 0;
}
