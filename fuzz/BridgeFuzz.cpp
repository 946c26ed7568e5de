// Fuzzes what a script in the page can send to the backend: the message
// text through the shell's envelope parsing and window-operation argument
// checks, and the calls through the page dispatcher into a real engine (a
// store in a temporary folder, an API client that answers without a
// network, a file dialog that is always cancelled).
//
// Input: byte 0 picks the mode.
//   even: the rest is the message text, as the page would post it (the seeds
//         carry the fuzz token, so mutations reach past the token check);
//   odd:  byte 1 picks a bound method, the rest is its argument list as
//         JSON (anything else is wrapped in a one-element list), sent as a
//         well-formed envelope: random argument shapes for every method.
// Every call must come back as a value or an error: an exception, a crash
// or a sanitizer report is a finding.

#include "engine/Dispatch.h"
#include "engine/GeminiClient.h"
#include "shell/BridgeEnvelope.h"
#include "store/CredentialStore.h"
#include "store/Store.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <cerrno>
#include <csignal>
#include <unistd.h>

using namespace kestrel;

namespace {

constexpr char const* kToken = "fuzz-token";

class QuietSink final : public engine::EventSink {
public:
    void emit(std::string const&, engine::BridgeJson args) override { (void)args.dump(); }
};

class CancelledDialogs final : public engine::ShellServices {
public:
    Result<std::string> openFileDialog(std::string const&, std::string const&, std::vector<engine::FileFilter> const&) override
    {
        return std::string();
    }
    std::string homeDirectory() override { return "/nonexistent-home"; }
};

// Ends every stream at once with an error; lists no models.
class OfflineStream final : public gemini::Stream {
public:
    std::optional<Result<gemini::Chunk>> next() override
    {
        if (m_done)
            return std::nullopt;
        m_done = true;
        return Result<gemini::Chunk>(fail(ErrorKind::Network, "offline"));
    }
    void cancel() override { m_done = true; }

private:
    bool m_done { false };
};

class OfflineClient final : public gemini::Client {
public:
    void listModels(std::function<bool(Result<gemini::Model>)> const& onModel) override
    {
        onModel(fail(ErrorKind::Network, "offline"));
    }
    std::unique_ptr<gemini::Stream> streamGenerateContent(std::string const&, std::vector<gemini::Content> const&,
        gemini::GenerationConfig const&) override
    {
        return std::make_unique<OfflineStream>();
    }
};

struct Backend {
    std::filesystem::path dir;
    std::shared_ptr<store::Store> store;
    std::shared_ptr<engine::GeminiClient> client;
    std::unique_ptr<engine::Dispatcher> dispatcher;
    std::vector<std::pair<std::string, std::string>> methods;

    Backend()
    {
        // On tmpfs when there is one: the store writes on many inputs.
        auto base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                        : std::filesystem::temp_directory_path();
        std::string const prefix = "kestrel-fuzz-bridge-";
        // libFuzzer ends without running exit handlers when its time is up:
        // folders of runs whose process is gone are removed here.
        std::error_code ec;
        for (auto const& entry : std::filesystem::directory_iterator(base, ec)) {
            auto name = entry.path().filename().string();
            if (!name.starts_with(prefix))
                continue;
            char* end = nullptr;
            long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
            if (pid > 0 && end && *end == '\0' && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), ec);
        }
        dir = base / (prefix + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        auto opened = store::Store::open(dir, store::makeMemoryCredentialStore());
        if (!opened)
            std::abort();
        store = *opened;
        engine::GeminiClient::Options options;
        options.makeClient = [](gemini::ClientOptions) -> Result<std::shared_ptr<gemini::Client>> {
            return std::shared_ptr<gemini::Client>(std::make_shared<OfflineClient>());
        };
        client = engine::GeminiClient::create(store, options);
        client->StartUp(std::make_shared<QuietSink>(), std::make_shared<CancelledDialogs>());
        engine::HostObject host;
        host.OpenFile = [](std::string const&) -> Result<void> { return {}; };
        dispatcher = engine::makeDispatcher(client, host);
        methods = dispatcher->methods();
        std::atexit([] { std::filesystem::remove_all(instance().dir); });
    }

    static Backend& instance()
    {
        static Backend backend;
        return backend;
    }
};

void deliver(std::string_view text)
{
    auto& backend = Backend::instance();
    auto envelope = shell::parseEnvelope(text, kToken);
    if (!envelope)
        return;
    if (envelope->kind == shell::Envelope::Kind::Op) {
        // Every argument kind, whatever the operation's name.
        for (auto kind : { shell::OpArgKind::None, shell::OpArgKind::Bool, shell::OpArgKind::IntPair, shell::OpArgKind::Text })
            (void)shell::checkOpArgs(envelope->method, kind, envelope->args);
        return;
    }
    auto result = backend.dispatcher->call(envelope->object, envelope->method, envelope->args);
    // The reply goes back to the page as JSON text.
    if (result)
        (void)result->dump(-1, ' ', false, engine::BridgeJson::error_handler_t::replace);
    backend.client->WaitForBackgroundTasks();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view rest(reinterpret_cast<char const*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        deliver(rest);
        return 0;
    }
    if (rest.empty())
        return 0;
    auto& methods = Backend::instance().methods;
    auto const& [object, method] = methods[static_cast<unsigned char>(rest[0]) % methods.size()];
    auto args = nlohmann::json::parse(rest.substr(1), nullptr, false);
    if (args.is_discarded())
        args = nlohmann::json::array({ std::string(rest.substr(1)) });
    else if (!args.is_array())
        args = nlohmann::json::array({ std::move(args) });
    nlohmann::json message { { "t", kToken }, { "k", "call" }, { "o", object }, { "m", method }, { "a", std::move(args) } };
    deliver(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return 0;
}
