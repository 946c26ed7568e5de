// kestrel_headless: the real engine, store and page bridge without a window.
// Reads one JSON call per line on standard input and writes results and
// events as JSON lines on standard output. See usage() for the protocol.

#include "engine/Dispatch.h"
#include "engine/GeminiClient.h"
#include "store/CredentialStore.h"
#include "store/Store.h"
#include "support/ScriptedShell.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <unistd.h>

#include "core/Utf8Path.h"

namespace {

using kestrel::engine::BridgeJson;

// Goes to standard output for --help and to standard error after a usage error. Being a raw
// string, it shows the quotes and backslashes of the example as typed; it would end at the first
// closing parenthesis directly followed by a double quote, so the text must not contain that pair.
char const* const kUsage = R"(kestrel_headless - drive the Kestrel engine without a window

Usage: kestrel_headless [options] < requests.jsonl

Options:
  --data-dir=DIR         folder of app.db (default: $HOME/.kestrel_talk)
  --endpoint=URL         Gemini API base address for ListModels and for settings
                         without an endPoint of their own (default: the build's)
  --keyring=secret|memory
                         where API keys live: the desktop Secret Service (the
                         Credential Manager on Windows), or a process-local
                         store (default: memory)
  --dialog-answers=LIST  answers of the file dialogs (open and save), in order,
                         separated by ':' (';' on Windows);
                         an empty entry cancels ("a.png::b.txt" = a.png, cancel,
                         b.txt). May be given more than once (appends). When the
                         queue is empty the dialog fails.
  --home=DIR             the home folder the dialog starts in (default: $HOME,
                         %USERPROFILE% on Windows)
  --serial               run calls one at a time, in input order
  --help                 this text

Protocol (one JSON value per line):
  in   {"id": ANY, "object": "client"|"main", "method": NAME, "args": [ ... ]}
       "args" may be left out for methods without arguments.
  out  {"id": ANY, "result": VALUE}     the call resolved (null = no value)
       {"id": ANY, "error": TEXT}       the call was rejected
       {"event": NAME, "args": [ ... ]} an event the engine emitted
Like the desktop shell, every call runs on a worker thread of its own, so
results may come in any order (use --serial for input order); the events of
one call come in the order they were emitted. At the end of input the driver
waits for running calls and background work (automatic titles), then exits.
Diagnostic lines of the engine go to standard error.

Example: a whole conversation with the fake Gemini server
  fake_gemini --port 0 --key test-key > /tmp/fake.out &
  sleep 1; PORT=$(head -1 /tmp/fake.out | cut -d' ' -f2)
  kestrel_headless --serial --data-dir=/tmp/kestrel-demo \
      --endpoint=http://127.0.0.1:$PORT <<'EOF'
  {"id":1,"object":"client","method":"SaveOrUpdateConfig","args":[{"uuid":"c1","apikey":"test-key","defaultModel":"gemini-flash-latest","autoGenSessionName":true,"genSessionNameAfter":1}]}
  {"id":2,"object":"client","method":"Init"}
  {"id":3,"object":"client","method":"ListModels","args":["test-key"]}
  {"id":4,"object":"client","method":"SendMessageStream","args":["Hello!"]}
  {"id":5,"object":"client","method":"SendMessageStream","args":["And now some code [[code]]"]}
  {"id":6,"object":"client","method":"ListAllSessions"}
  EOF
  kill $!
)";

// Writes whole lines to the protocol stream, one writer at a time.
class LineWriter {
public:
    // The stream is borrowed: this class flushes it but does not close it.
    explicit LineWriter(std::FILE* out)
        : m_out(out)
    {
    }

    // Called from several threads at once. The text is built before the lock is taken, so a large
    // value holds up other writers only while its finished line is copied out.
    void write(BridgeJson const& value)
    {
        // Indent -1 keeps the value on one line, and line breaks inside strings are escaped, so
        // the added "\n" is the only one. The replace handler turns invalid UTF-8 into U+FFFD; the
        // default handler would throw, which on a worker thread would end the process.
        auto line = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::lock_guard lock(m_mutex);
        std::fwrite(line.data(), 1, line.size(), m_out);
        // A stream into a pipe or file is normally fully buffered; without the flush a reader
        // waiting for a reply would see nothing until the buffer filled.
        std::fflush(m_out);
    }

private:
    std::mutex m_mutex;
    std::FILE* m_out;
};

// Shares its LineWriter with the replies, so an event and a reply from different threads cannot
// mix within a line. It holds a reference only: the writer must outlive the sink.
class LineEventSink final : public kestrel::engine::EventSink {
public:
    explicit LineEventSink(LineWriter& writer)
        : m_writer(writer)
    {
    }

    void emit(std::string const& name, BridgeJson args) override
    {
        BridgeJson line = BridgeJson::object();
        line["event"] = name;
        line["args"] = std::move(args);
        m_writer.write(line);
    }

private:
    LineWriter& m_writer;
};

// Windows paths hold ':' after the drive letter; there the list is split at
// ';', as PATH is.
#ifdef _WIN32
constexpr char kAnswerSeparator = ';';
#else
constexpr char kAnswerSeparator = ':';
#endif

// Appends one entry more than there are separators. With ':' as separator, "a.png::b.txt" is cut
// at 5 and again at 6, giving "a.png", "" and "b.txt". An empty list therefore still adds one
// empty entry, which is one cancelled dialog.
void splitAnswers(std::string const& list, std::deque<std::string>& out)
{
    size_t start = 0;
    while (true) {
        auto colon = list.find(kAnswerSeparator, start);
        out.push_back(list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
}

// An empty dataDir or home means "not given", and main fills it in from the environment or the
// default folder.
struct Options {
    std::string dataDir;
    std::string endpoint;
    std::string keyring { "memory" };
    std::deque<std::string> dialogAnswers;
    std::string home;
    bool serial { false };
};

// Reads "--name=value" or "--name value". Returns false on a usage error.
bool parseOptions(int argc, char** argv, Options& options, bool& help)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string name = arg, value;
        bool hasValue = false;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // Makes sure value is filled. Without an '=' it consumes the next argument by advancing
        // the loop's own i, so the loop does not see that argument as an option. False means the
        // command line ended first.
        auto take = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        // Parsing goes on after --help, so a bad option later on the line still ends in the usage
        // error.
        if (name == "--help" || name == "-h") {
            help = true;
        } else if (name == "--serial") {
            options.serial = true;
        } else if (name == "--data-dir") {
            if (!take())
                return false;
            options.dataDir = value;
        } else if (name == "--endpoint") {
            if (!take())
                return false;
            options.endpoint = value;
        } else if (name == "--keyring") {
            // take() has to run first: for the form "--keyring secret" value is still empty until
            // then.
            if (!take() || (value != "secret" && value != "memory"))
                return false;
            options.keyring = value;
        } else if (name == "--dialog-answers") {
            if (!take())
                return false;
            splitAnswers(value, options.dialogAnswers);
        } else if (name == "--home") {
            if (!take())
                return false;
            options.home = value;
        } else {
            std::cerr << "unknown option: " << arg << "\n";
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    bool help = false;
    if (!parseOptions(argc, argv, options, help)) {
        std::cerr << kUsage;
        return 64;
    }
    if (help) {
        std::cout << kUsage;
        return 0;
    }

    // The protocol owns standard output; whatever else the engine writes
    // there (diagnostic lines) goes to standard error instead.
    int protocolFd = dup(STDOUT_FILENO);
#ifdef _WIN32
    // Lines end in "\n" alone, as on Linux.
    if (protocolFd >= 0)
        _setmode(protocolFd, _O_BINARY);
#endif
    std::FILE* protocol = protocolFd >= 0 ? fdopen(protocolFd, "w") : nullptr;
    // The order matters: the real standard output was duplicated above, and only now is its
    // descriptor pointed at standard error. From here on std::cout and printf no longer reach the
    // protocol stream, which is why --help is handled earlier.
    if (!protocol || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("kestrel_headless: cannot set up standard output");
        return 1;
    }
    // Lives on main's stack and is used by reference from the event sink and the workers, so main
    // must not return while any of them can still write.
    LineWriter writer(protocol);

    if (options.home.empty()) {
#ifdef _WIN32
        char const* home = std::getenv("USERPROFILE");
#else
        char const* home = std::getenv("HOME");
#endif
        options.home = home ? home : "";
    }
    std::filesystem::path dataDir = kestrel::pathFromUtf8(options.dataDir);
    if (dataDir.empty()) {
        auto dir = kestrel::store::getConfigDir();
        if (!dir) {
            std::cerr << "Error: " << dir.error().message << "\n";
            return 2;
        }
        dataDir = *dir;
    }
#ifdef _WIN32
    auto credentials = options.keyring == "secret" ? kestrel::store::makeCredentialManagerStore()
                                                   : kestrel::store::makeMemoryCredentialStore();
#else
    auto credentials = options.keyring == "secret" ? kestrel::store::makeSecretServiceStore()
                                                   : kestrel::store::makeMemoryCredentialStore();
#endif
    // The credential store is used here and again by ProbeKeyring below, so a probe tests the same
    // store that was opened with the data.
    auto store = kestrel::store::Store::open(dataDir, credentials);
    if (!store) {
        std::cerr << "Error: " << store.error().message << "\n";
        return 2;
    }

    kestrel::engine::GeminiClient::Options engineOptions;
    engineOptions.defaultEndpoint = options.endpoint;
    auto client = kestrel::engine::GeminiClient::create(*store, engineOptions);
    // The dialog answers are moved out; options.dialogAnswers is not to be used after this.
    client->StartUp(std::make_shared<LineEventSink>(writer),
        std::make_shared<kestrel::test::ScriptedShell>(options.home, std::move(options.dialogAnswers), &std::cerr));

    kestrel::engine::HostObject host;
    // Opens nothing: it logs the path and succeeds if the file exists. The message is joined into
    // one string first, so that it goes out in a single insertion when several workers log.
    host.OpenFile = [](std::string const& path) -> kestrel::Result<void> {
        std::cerr << ("OpenFile: " + path + "\n");
        if (!std::filesystem::exists(path))
            return kestrel::fail(kestrel::ErrorKind::NotFound, "open " + path + ": no such file or directory");
        return {};
    };
    host.ProbeKeyring = [credentials] { return credentials->probe(); };
    std::shared_ptr<kestrel::engine::Dispatcher> dispatcher = kestrel::engine::makeDispatcher(client, host);

    // Runs on a worker thread, or on the reading thread with --serial. The request is taken by
    // value so each call owns its own. The reply is written after the call returns, so events
    // emitted during the call come before it.
    auto serve = [dispatcher, &writer](nlohmann::json request) {
        BridgeJson reply = BridgeJson::object();
        reply["id"] = request.contains("id") ? request["id"] : nlohmann::json(nullptr);
        // The reading loop has already checked that both members are strings; value() would throw
        // on another type.
        auto object = request.value("object", "");
        auto method = request.value("method", "");
        auto args = request.contains("args") ? request["args"] : nlohmann::json::array();
        auto result = dispatcher->call(object, method, args);
        if (result)
            reply["result"] = std::move(*result);
        else
            reply["error"] = result.error().message;
        writer.write(reply);
    };

    std::vector<std::thread> workers;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // With exceptions off, malformed text gives a discarded value, and the driver can answer
        // it and go on.
        auto request = nlohmann::json::parse(line, nullptr, false);
        // The object test must come before the lookups, since a string key on an array throws. On
        // a missing key the non-const operator[] inserts null, which then fails is_string().
        if (request.is_discarded() || !request.is_object() || !request["object"].is_string()
            || !request["method"].is_string()) {
            BridgeJson reply = BridgeJson::object();
            // Echoes the id when there is one: {"id":7} is answered with id 7, while [1] or broken
            // JSON gets null.
            reply["id"] = request.is_object() && request.contains("id") ? request["id"] : nlohmann::json(nullptr);
            reply["error"] = "bad request: expected {\"id\", \"object\", \"method\", \"args\"} on one line";
            writer.write(reply);
            continue;
        }
        // In serial mode the next line is not read until this call's reply is written. Otherwise
        // each request adds a thread that is kept until input ends.
        if (options.serial)
            serve(std::move(request));
        else
            workers.emplace_back(serve, std::move(request));
    }
    // Joined before the background wait, because a call still running could start more background
    // work. Destroying a thread that was not joined would terminate the process.
    for (auto& worker : workers)
        worker.join();
    client->WaitForBackgroundTasks();
    return 0;
}
