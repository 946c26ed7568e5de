// Kestrel's process entry: open the store, create the host object and the
// engine, and run the desktop shell until the window closes.
//
// The order of a start: the data folder and app.db are checked
// (StoreCheck, StoreRecovery) and the store opened first; a failure is one
// line on standard error, a dialog when a display is there, and exit
// status 2, with no window. Then the Secret Service is warmed up, the
// engine and the dispatcher are made and the shell runs: the window is
// created hidden, the start-up hook gives App and the engine the shell
// context before the page loads, and the page shows the window
// (WindowShow). Closing the window or runtime.Quit() ends the process.

#include "app/App.h"
#include "app/ContentRoutes.h"
#include "app/KeyringWarmup.h"
#include "app/PageAssets.h"
#include "app/StartupNotice.h"
#include "app/UsageReport.h"
#include "core/Utf8Path.h"
#include "core/Version.h"
#include "engine/Dispatch.h"
#include "engine/GeminiClient.h"
#include "shell/DesktopProxy.h"
#include "shell/Shell.h"
#include "shell/StartupDialog.h"
#include "shell/StartupTrace.h"
#include "store/CredentialStore.h"
#include "store/FileType.h"
#include "store/Store.h"
#include "store/StoreCheck.h"
#include "store/StoreRecovery.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using namespace kestrel;

class StoreContentSource final : public app::ContentSource {
public:
    explicit StoreContentSource(std::shared_ptr<store::Store> store)
        : m_store(std::move(store))
    {
    }
    Result<store::FileType> fileType(std::string_view path) override { return store::GetFileType(path); }
    Result<store::InlineBlob> inlineData(std::string const& uuid) override { return m_store->GetInlineData(uuid); }

private:
    std::shared_ptr<store::Store> m_store;
};

// Ends the process without running destructors: bound calls may still be
// running on workers. Everything is stored as it is made, except an exchange
// still streaming, which Shutdown has stored (or given up on) by then.
[[noreturn]] void finish(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

// The store cannot be opened: the reason on standard error and, when there
// is a display, in a dialog (there is no window yet, and a program started
// from the desktop's menu has no terminal); then exit status 2.
[[noreturn]] void refuseStart(std::string const& line, app::StartupNotice const& notice)
{
    std::cerr << "cannot open the store: " << line << '\n';
    std::fflush(nullptr);
    (void)shell::runStartupDialog({ "io.kestrel.Kestrel", "Kestrel", notice.title, notice.message, { notice.quit } });
    finish(2);
}

// app.db is damaged: it is copied aside and a database recovered from the
// copy is offered. Returns when the user took it (it is app.db now); ends the
// process with status 2 otherwise, app.db untouched.
void offerRecovery(std::filesystem::path const& dataDir, store::StoreCheck const& damage, app::Language language)
{
    auto offer = store::prepareRecovery(dataDir, std::time(nullptr));
    if (!offer) {
        auto failed = damage;
        failed.detail += "; recovering it failed: " + offer.error().message;
        refuseStart(failed.describe(), app::noticeFor(failed, language));
    }
    std::cerr << "the store is damaged: " << damage.describe() << "; copied to " << kestrel::utf8Of(offer->damagedCopy)
              << ", " << offer->sessions << " sessions recovered into " << kestrel::utf8Of(offer->recovered) << '\n';
    auto const notice = app::recoveryNotice(damage, kestrel::utf8Of(offer->damagedCopy), offer->sessions, language);
    auto const choice = shell::runStartupDialog(
        { "io.kestrel.Kestrel", "Kestrel", notice.title, notice.message, { notice.quit, notice.accept } });
    if (choice == 1) {
        if (auto taken = store::acceptRecovery(dataDir, *offer); !taken)
            refuseStart(taken.error().message, app::noticeForError(kestrel::utf8Of(dataDir), taken.error().message, language));
        std::cerr << "started with the recovered database\n";
        return;
    }
    store::declineRecovery(*offer);
    std::cerr << "cannot open the store: " << damage.describe() << " (recovery not chosen)\n";
    finish(2);
}

struct CommandLine {
    bool automation { false };
    bool traceStartup { false };
    std::string webExtensions;
};

void printHelp(std::ostream& out)
{
    out << "usage: kestrel [OPTION...]\n"
           "A desktop chat client for Google's Gemini models.\n"
           "\n"
           "  --help            show this help and exit\n"
           "  --version         print the version and exit\n"
           "  --trace-startup   print start-up timing marks on standard error\n"
#ifdef KESTREL_AUTOMATION
           "  --automation      let WebKitWebDriver drive the window (test builds)\n"
           "  --web-extensions=DIR  load the page's web extensions from DIR (test builds)\n"
#endif
        ;
}

// --help and --version answer on standard output and end the process at
// once. --trace-startup prints timing marks on standard error. End-to-end
// builds also take --automation, with which WebKitWebDriver starts the
// program, and --web-extensions=DIR (the benchmarks' diagnostics for the
// page). Anything else is refused with the help text on standard error and
// exit status 2.
CommandLine readCommandLine(int argc, char** argv)
{
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printHelp(std::cout);
            finish(0);
        }
        if (arg == "--version") {
            std::cout << "kestrel " << kVersion << '\n';
            finish(0);
        }
        if (arg == "--trace-startup") {
            line.traceStartup = true;
            continue;
        }
#ifdef KESTREL_AUTOMATION
        if (arg == "--automation") {
            line.automation = true;
            continue;
        }
        if (arg.starts_with("--web-extensions=")) {
            line.webExtensions = arg.substr(std::string_view("--web-extensions=").size());
            continue;
        }
#endif
        std::cerr << "kestrel: unknown option " << arg << '\n';
        printHelp(std::cerr);
        finish(2);
    }
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    auto commandLine = readCommandLine(argc, argv);
    if (commandLine.traceStartup)
        shell::trace::enable();
    shell::trace::mark("main");
    curl_global_init(CURL_GLOBAL_DEFAULT);

    auto const language = app::languageFor(app::LocaleVariables::fromEnvironment());
    auto dataDir = store::getConfigDir();
    if (!dataDir)
        refuseStart(dataDir.error().message, app::noticeForError("", dataDir.error().message, language));
    // Looked at before SQLite opens the file: SQLite's own texts name neither
    // the path nor the cause, and a lock costs its whole busy timeout.
    if (auto problem = store::checkDataFolder(*dataDir))
        refuseStart(problem->describe(), app::noticeFor(*problem, language));
    if (auto damage = store::checkDatabaseIntact(*dataDir))
        offerRecovery(*dataDir, *damage, language);
    auto keyring = store::makeSecretServiceStore();
    auto opened = store::Store::open(*dataDir, keyring);
    if (!opened)
        refuseStart(opened.error().message, app::noticeForError(kestrel::utf8Of(*dataDir), opened.error().message, language));
    std::shared_ptr<store::Store> db = *opened;
    shell::trace::mark("store opened");
    app::warmUpSecretService();

    engine::GeminiClient::Options clientOptions;
    clientOptions.proxyResolver = shell::makeDesktopProxyResolver();
    auto client = engine::GeminiClient::create(db, std::move(clientOptions));
    auto host = std::make_shared<app::App>(app::systemClock(), nullptr,
        [client](std::string const& path) { return client->IsKnownAttachment(path); });
    std::shared_ptr<engine::Dispatcher> dispatcher = engine::makeDispatcher(client,
        engine::HostObject { [host](std::string const& path) { return host->OpenFile(path); },
            [host](std::string const& scheme) { return host->SetColorScheme(scheme); },
            [keyring] { return keyring->probe(); } });

    auto source = std::make_shared<StoreContentSource>(db);
    shell::ShellHooks hooks;
    hooks.dispatcher = dispatcher;
    hooks.startup = [host, client](std::shared_ptr<shell::ShellContext> context) {
        host->startup(context);
        client->StartUp(context, context);
    };
    hooks.pageLoaded = [](std::shared_ptr<shell::ShellContext>) {
        app::sendUsageReport({ KESTREL_ANALYTICS_HOST, KESTREL_ANALYTICS_ID }, std::cout, std::cerr);
    };
    hooks.content = [source](shell::ContentRequest const& request) {
        return app::routeContent(request, *source, [](shell::ContentRequest const& r) {
            return app::serveAsset(r, app::embeddedAssets());
        });
    };

    shell::WindowOptions window;
    window.title = "Kestrel";
    window.applicationId = "io.kestrel.Kestrel";
    window.width = 960;
    window.height = 720;
    window.minWidth = 800;
    window.minHeight = 600;
    window.background = { 27, 38, 54, 1 };
    window.automation = commandLine.automation;
    window.webExtensionsDir = commandLine.webExtensions;

    auto desktop = shell::makeDesktopShell();
    if (auto ran = desktop->run(window, std::move(hooks)); !ran)
        std::cerr << "Error: " << ran.error().message << '\n';
    // The window is gone. A reply still streaming is cut where it is and
    // stored with its prompt; the process waits at most this long for that.
    if (!client->Shutdown(std::chrono::seconds(2)))
        std::cerr << "exiting before every exchange was stored\n";
    finish(0);
}
