// attachment_rss: how much memory one exchange with a large attachment takes.
//
// The real engine (GeminiClient through the page bridge's dispatcher, with
// the store in a temporary folder) talks to a Gemini stand-in given by
// --endpoint (tools/fake_gemini on 127.0.0.1). After settings, Init and one
// small warm-up exchange (so the first request's one-off set-up is not
// counted), a file of --size-mb MiB is chosen through ChooseFile and sent with
// a prompt through SendMessageStream, on a thread of its own as the shell
// runs bound calls. The reply streams back and both records are stored before
// the call returns.
//
// Memory: just before the exchange the peak resident set (VmHWM) is reset to
// the current one (writing 5 to /proc/self/clear_refs) and VmRSS is read;
// after it, VmHWM is the peak. The growth (peak - before) is printed beside
// the file size, in one line "REPORT <json>". One measurement per process, so
// every run starts from the same allocator state.
//
//   attachment_rss --endpoint=URL [--key=K] [--kind=doc|img] [--size-mb=N] [--work-dir=DIR]

#include "engine/Dispatch.h"
#include "engine/GeminiClient.h"
#include "store/CredentialStore.h"
#include "store/Store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

using namespace kestrel;

namespace {

struct Options {
    std::string endpoint;
    std::string key { "bench-key" };
    std::string kind { "doc" };
    uint64_t sizeBytes { uint64_t(20) << 20 };
    std::string workDir;
};

[[noreturn]] void die(std::string const& what)
{
    std::cerr << "attachment_rss: " << what << "\n";
    std::exit(1);
}

// kB value of one line of /proc/self/status ("VmRSS", "VmHWM").
long statusKb(char const* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    std::string const prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// Makes VmHWM start again from the current resident set.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// Writes the attachment in 1 MiB pieces, so the program never holds it.
void writeFile(std::filesystem::path const& path, uint64_t size, std::string_view header)
{
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(20);
    std::string piece(size_t(1) << 20, '\0');
    uint64_t written = 0;
    while (written < size) {
        for (size_t i = 0; i + 8 <= piece.size(); i += 8) {
            uint64_t v = random();
            std::memcpy(piece.data() + i, &v, 8);
        }
        if (written == 0)
            piece.replace(0, header.size(), header);
        auto n = static_cast<std::streamsize>(std::min<uint64_t>(piece.size(), size - written));
        out.write(piece.data(), n);
        written += static_cast<uint64_t>(n);
    }
    if (!out)
        die("cannot write " + path.string());
}

// Keeps what the exchange told the page: errors and whether it finished.
class Events final : public engine::EventSink {
public:
    void emit(std::string const& name, engine::BridgeJson args) override
    {
        if (name != "chat-message" || args.empty())
            return;
        auto const& message = args[0]["message"];
        std::lock_guard lock(m_mutex);
        ++m_pieces;
        m_text += message.value("message", "");
        if (message.value("isError", false))
            m_error = message.value("errInfo", "?");
        if (message.value("finished", false))
            m_finished = true;
    }
    struct Summary {
        int pieces;
        size_t chars;
        bool finished;
        std::string error;
    };
    Summary take()
    {
        std::lock_guard lock(m_mutex);
        Summary s { m_pieces, m_text.size(), m_finished, m_error };
        m_pieces = 0;
        m_text.clear();
        m_finished = false;
        m_error.clear();
        return s;
    }

private:
    std::mutex m_mutex;
    int m_pieces { 0 };
    std::string m_text;
    bool m_finished { false };
    std::string m_error;
};

class Dialog final : public engine::ShellServices {
public:
    explicit Dialog(std::string answer)
        : m_answer(std::move(answer))
    {
    }
    Result<std::string> openFileDialog(std::string const&, std::string const&,
        std::vector<engine::FileFilter> const&) override
    {
        return m_answer;
    }
    std::string homeDirectory() override { return std::filesystem::path(m_answer).parent_path().string(); }

private:
    std::string m_answer;
};

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (name == "--endpoint")
            o.endpoint = value;
        else if (name == "--key")
            o.key = value;
        else if (name == "--kind" && (value == "doc" || value == "img"))
            o.kind = value;
        else if (name == "--size-mb")
            o.sizeBytes = static_cast<uint64_t>(std::stod(value) * 1024 * 1024);
        else if (name == "--work-dir")
            o.workDir = value;
        else
            die("usage: attachment_rss --endpoint=URL [--key=K] [--kind=doc|img] [--size-mb=N] [--work-dir=DIR]");
    }
    if (o.endpoint.empty())
        die("--endpoint is required");
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    auto const options = parseOptions(argc, argv);
    std::filesystem::path work = options.workDir;
    bool ownWork = work.empty();
    if (ownWork) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-attach.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            die("mkdtemp failed");
        work = pattern;
    }
    std::filesystem::create_directories(work);
    auto const file = work / (options.kind == "img" ? "photo.png" : "report.pdf");
    writeFile(file, options.sizeBytes, options.kind == "img" ? std::string_view("\x89PNG\r\n\x1a\n", 8) : "%PDF-1.7\n");

    auto store = store::Store::open(work / "data", store::makeMemoryCredentialStore());
    if (!store)
        die("store: " + store.error().message);
    engine::GeminiClient::Options engineOptions;
    engineOptions.defaultEndpoint = options.endpoint;
    engineOptions.requestTimeout = std::chrono::seconds(120);
    engineOptions.headerTimeout = std::chrono::seconds(120); // big uploads under a loaded machine
    auto client = engine::GeminiClient::create(*store, engineOptions);
    auto events = std::make_shared<Events>();
    client->StartUp(events, std::make_shared<Dialog>(file.string()));
    auto dispatcher = engine::makeDispatcher(client, {});

    auto call = [&](char const* method, nlohmann::json args) {
        auto result = dispatcher->call("client", method, args);
        if (!result)
            die(std::string(method) + ": " + result.error().message);
        return *result;
    };
    // Runs the exchange on a thread of its own, as the shell runs bound calls.
    auto exchange = [&](std::string const& prompt) {
        std::thread worker([&] { call("SendMessageStream", nlohmann::json::array({ prompt })); });
        worker.join();
        auto summary = events->take();
        if (!summary.error.empty() || !summary.finished)
            die("the exchange failed: " + (summary.error.empty() ? std::string("no finished event") : summary.error));
        return summary;
    };

    call("SaveOrUpdateConfig",
        nlohmann::json::array({ { { "uuid", "bench-config" }, { "apikey", options.key }, { "endPoint", options.endpoint },
            { "defaultModel", "gemini-2.0-flash" }, { "autoGenSessionName", false }, { "genSessionNameAfter", 0 } } }));
    call("Init", nlohmann::json::array());
    exchange("Warm-up [[text chunks=3]]");

    auto chosen = call("ChooseFile", nlohmann::json::array());
    if (chosen.value("path", "") != file.string())
        die("ChooseFile did not take the file: " + chosen.dump());

    if (!resetPeak())
        die("cannot reset the peak resident set (/proc/self/clear_refs)");
    long const before = statusKb("VmRSS");
    long const hwmBefore = statusKb("VmHWM");
    auto const reply = exchange("Summarise the attached file. [[text chunks=40]]");
    long const peak = statusKb("VmHWM");
    long const after = statusKb("VmRSS");

    // The exchange is stored: two records, the prompt with its attachment.
    auto sessions = (*store)->QueryAllSessions();
    if (!sessions || sessions->size() != 1)
        die("expected one stored session");
    auto history = (*store)->GetHistoryMessage(sessions->front().Uuid);
    if (!history || history->size() != 4)
        die("expected four stored records");
    auto const& prompt = (*history)[2];
    auto files = (*store)->GetExtFiles(prompt.MsgUUID);
    if (!prompt.HasExtFiles || !files || files->size() != 1 || files->front().Path != file.string())
        die("the attachment was not recorded with the prompt");

    nlohmann::json report = {
        { "kind", options.kind },
        { "fileBytes", options.sizeBytes },
        { "rssBeforeKb", before },
        { "hwmResetKb", hwmBefore },
        { "peakKb", peak },
        { "afterKb", after },
        { "growthKb", peak - before },
        { "ratio", double(peak - before) * 1024.0 / double(options.sizeBytes) },
        { "replyPieces", reply.pieces },
        { "replyChars", reply.chars },
    };
    std::cout << "REPORT " << report.dump() << std::endl;

    dispatcher.reset();
    client.reset();
    store->reset();
    if (ownWork) {
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
    }
    return 0;
}
