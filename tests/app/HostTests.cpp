// The host's own duties without a window: content routes, page assets, the
// minute refresh timing and the launch usage report.

#include "app/App.h"
#include "app/ContentRoutes.h"
#include "app/MinuteRefresh.h"
#include "app/PageAssets.h"
#include "app/StartupNotice.h"
#include "app/UsageReport.h"
#include "store/CredentialStore.h"
#include "store/Store.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

using kestrel::test::TempDir;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are on disk when the function returns. Binary mode keeps NUL and line-end bytes as given. A
// failed open is not reported here; it shows up later as a wrong status in the test that uses the
// file.
void writeFile(fs::path const& p, std::string const& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Percent-encodes a whole path, slashes included, so "/a b" becomes "%2Fa%20b". The plus sign is
// left as it is on purpose: the route must read it as a plus and not as a space, and the cases
// with a literal + depend on that.
std::string encodePath(std::string const& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Reading each byte as unsigned matters twice: std::isalnum is undefined for negative values,
    // and the shift below must give an index from 0 to 15 for bytes above 0x7F too.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '+') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first, then the low half: a space is 0x20, so this appends '2' and the
            // next line '0'.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Returns the first header whose name matches exactly, case included. A missing header and one
// with an empty value both come back as "", so the callers compare with a non-empty value.
std::string headerOf(shell::ContentResponse const& r, std::string const& name)
{
    for (auto const& [key, value] : r.headers)
        if (key == name)
            return value;
    return "";
}

// The real file type table and a real store in a temporary folder.
class StoreSource final : public app::ContentSource {
public:
    // Shares ownership of the store. A null store is accepted for tests that stay on the disk
    // route, because only inlineData goes through db.
    explicit StoreSource(std::shared_ptr<store::Store> s)
        : db(std::move(s))
    {
    }
    Result<store::FileType> fileType(std::string_view path) override { return store::GetFileType(path); }
    // Needs a non-null store, unlike fileType, which asks the free function and no object.
    Result<store::InlineBlob> inlineData(std::string const& uuid) override { return db->GetInlineData(uuid); }
    std::shared_ptr<store::Store> db;
};

TEST(ContentRoutes, AnswersDiskFilesStoredImagesAndPassesTheRestOn)
{
    // Declared before the store and the source, so it is destroyed after them and the folder
    // outlives the database opened inside it.
    TempDir tmp;
    auto opened = store::Store::open(tmp.path() / "data", store::makeMemoryCredentialStore());
    ASSERT_TRUE(opened) << opened.error().message;
    StoreSource source(*opened);

    // The lengths are given because the second half starts with a NUL, which would otherwise end
    // the string at once. The result is 16 bytes, and comparing the whole body later shows that
    // nothing is cut at the NUL.
    std::string const png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\x01pixels", 8);
    // A name with a space, a plus, an ampersand and both kinds of quote, so that a wrong decoding
    // step leads to a file that does not exist.
    auto pngPath = tmp.path() / "a b+c&'q\".png";
    writeFile(pngPath, png);
    writeFile(tmp.path() / "anim.gif", "GIF89a");
    writeFile(tmp.path() / "plain.png", "png");
    // The folder carries an accepted extension, so it passes the table and is turned away for
    // being a folder.
    fs::create_directory(tmp.path() / "folder.png");
    ASSERT_TRUE(source.db->SaveInlineData("stored-bytes", "image/webp", "s-1", "m-1", "0b8e5f0a-aaaa-4bbb-8ccc-123456789abc"));

    // Keeps a copy of each request the route hands on, in order, for the checks after the loop.
    std::vector<shell::ContentRequest> passedOn;
    auto next = [&passedOn](shell::ContentRequest const& r) {
        passedOn.push_back(r);
        // Status 299 is used by no other case, so it marks an answer that came from this handler
        // and not from a route.
        return shell::ContentResponse { 299, "text/x-next", "next", {} };
    };

    struct Case {
        std::string name;
        std::string target;
        int status;
        std::string contentType;
        std::string body;
    };
    std::string const disk = "/datainuserdisk/";
    // The two failure codes tell the stages apart: 500 for a bad escape or an extension outside
    // the table, 404 for an accepted extension with no file behind it. The extension decides
    // first, so anim.gif gives 500 although it exists. A query is not cut off: "plain.png?x=.png"
    // still ends in .png and is merely missing (404), while "plain.png?x=1" has an extension the
    // table does not know (500).
    std::vector<Case> const cases {
        { "existing png, escapes and a literal +", disk + encodePath(pngPath.string()), 200, "image/png", png },
        { "unescaped path works too", disk + (tmp.path() / "plain.png").string(), 200, "image/png", "png" },
        { "missing file", disk + encodePath((tmp.path() / "none.png").string()), 404, "", "" },
        { "extension outside the table", disk + encodePath((tmp.path() / "anim.gif").string()), 500, "", "" },
        { "a directory is not a file", disk + encodePath((tmp.path() / "folder.png").string()), 404, "", "" },
        { "malformed escape", disk + "%2Ftmp%zz.png", 500, "", "" },
        { "truncated escape", disk + encodePath((tmp.path() / "plain.png").string()) + "%4", 500, "", "" },
        { "query is part of the path", disk + encodePath((tmp.path() / "plain.png").string()) + "?x=.png", 404, "", "" },
        { "query is part of the extension", disk + encodePath((tmp.path() / "plain.png").string()) + "?x=1", 500, "", "" },
        { "stored image keeps its media type", "/datainsqlitedb/0b8e5f0a-aaaa-4bbb-8ccc-123456789abc", 200, "image/webp",
            "stored-bytes" },
        { "unknown stored image", "/datainsqlitedb/00000000-0000-4000-8000-000000000000", 500, "", "" },
        { "page root", "/", 299, "text/x-next", "next" },
        { "page asset with escapes", "/assets/index%20x.js?v=1", 299, "text/x-next", "next" },
        { "prefix without the slash", "/datainuserdisk", 299, "text/x-next", "next" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.target);
        // The route does not look at the method, so each case must give the same answer twice.
        // This also doubles the number of requests handed on.
        for (auto const* method : { "GET", "POST" }) {
            auto r = app::routeContent(shell::ContentRequest { method, c.target }, source, next);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.contentType, c.contentType);
            EXPECT_EQ(r.body, c.body);
            // The two headers are demanded of each answer the routes give themselves, errors
            // included. Answers with 299 belong to the next handler, which sets no headers.
            if (c.status != 299) {
                EXPECT_EQ(headerOf(r, "X-Content-Type-Options"), "nosniff");
                EXPECT_EQ(headerOf(r, "Content-Security-Policy"), "sandbox");
            }
        }
    }
    // Three cases are handed on, each with GET and POST, which makes six. The order is root,
    // asset, prefix, so index 2 is the asset's GET and index 3 its POST; a case added before them
    // shifts these indexes. The assertion stops the test before an index could run past the end.
    ASSERT_EQ(passedOn.size(), 6u);
    EXPECT_EQ(passedOn[2].target, "/assets/index%20x.js?v=1") << "the next handler gets the target untouched";
    EXPECT_EQ(passedOn[3].method, "POST");
}

// A disk address comes from message text that a model reply may have
// written. Each of these would have read forever, blocked a worker for good
// or served a file outside the table; each now answers at once.
TEST(ContentRoutes, DiskRouteServesOnlyRegularFilesOfTheTableUpToTheLimit)
{
    TempDir tmp;
    // No store is needed, since each target below starts with the disk prefix and inlineData is
    // never reached.
    StoreSource source(nullptr);
    auto const& dir = tmp.path();
    // The bait for the NUL cases: a path cut at the NUL by a C call would name this existing file
    // and return its content.
    writeFile(dir / "id_ed25519", "PRIVATE KEY");
    writeFile(dir / "empty.png", "");
    // The file really exists under this name, so the 404 expected for it comes from the control
    // byte and not from a missing file.
    writeFile(dir / "line\nbreak.png", "png");
    // Opening a FIFO for reading normally blocks until a writer appears, and here none ever does.
    // A route that opened it in the plain way would hang the test.
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    // Reading /dev/zero never reaches an end, so the kind of file must be judged on what the link
    // points to, not on the link's name.
    fs::create_symlink("/dev/zero", dir / "zero.png");
    fs::create_symlink(dir / "pipe.png", dir / "to-pipe.png");
    // gone.png is never created, so this link leads nowhere.
    fs::create_symlink(dir / "gone.png", dir / "dangling.png");
    writeFile(dir / "real.png", "real bytes");
    fs::create_symlink(dir / "real.png", dir / "link.png");
    std::ofstream(dir / "limit.png").close();
    // Growing the file by resize gives the exact size without writing the content; the added bytes
    // read as zeros. This file sits on the limit and over.png one byte above it, which pins the
    // comparison to "at most".
    fs::resize_file(dir / "limit.png", app::kMaxDiskFileBytes);
    std::ofstream(dir / "over.png").close();
    fs::resize_file(dir / "over.png", app::kMaxDiskFileBytes + 1);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    auto sockPath = (dir / "sock.png").string();
    // Strictly less than, because the copy below takes size() + 1 bytes to include the closing
    // NUL. A very long temporary folder path fails here instead of writing past the array.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    // Binding is what creates the socket's entry in the folder; nothing has to listen on it for
    // the route to meet it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        std::string name;
        std::string target;
        int status;
        std::size_t size;
    };
    std::string const disk = "/datainuserdisk/";
    // Builds the fully escaped target for a name in the temporary folder. Cases that need raw
    // bytes in the target join the strings themselves.
    auto at = [&](char const* name) { return disk + encodePath((dir / name).string()); };
    // Names without an accepted extension give 500 before the file is looked at, as "/dev/zero"
    // does. The others end in .png and reach the file check, where what is not a regular file
    // gives 404. Links are followed, so link.png returns the 10 bytes of "real bytes". The raw NUL
    // needs the explicit length 5, or the literal would be empty.
    std::vector<Case> const cases {
        { "NUL before an accepted extension", at("id_ed25519") + "%00.png", 404, 0 },
        { "raw NUL in the target", disk + (dir / "id_ed25519").string() + std::string("\0.png", 5), 404, 0 },
        { "other control byte", at("line\nbreak.png"), 404, 0 },
        { "a device without an accepted extension", disk + "/dev/zero", 500, 0 },
        { "a link to a device", at("zero.png"), 404, 0 },
        { "a FIFO", at("pipe.png"), 404, 0 },
        { "a link to a FIFO", at("to-pipe.png"), 404, 0 },
        { "a socket", at("sock.png"), 404, 0 },
        { "a dangling link", at("dangling.png"), 404, 0 },
        { "a link to a regular file", at("link.png"), 200, 10 },
        { "an empty file", at("empty.png"), 200, 0 },
        { "exactly the limit", at("limit.png"), 200, app::kMaxDiskFileBytes },
        { "one byte over the limit", at("over.png"), 500, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The next handler may be null here because each target has the disk prefix, so nothing is
        // handed on.
        auto r = app::routeContent(shell::ContentRequest { "GET", c.target }, source, nullptr);
        EXPECT_EQ(r.status, c.status);
        // Sizes are compared instead of contents, which keeps a failure at the size limit from
        // printing the whole file.
        EXPECT_EQ(r.body.size(), c.size);
        EXPECT_EQ(r.contentType, c.status == 200 ? "image/png" : "");
        EXPECT_EQ(headerOf(r, "X-Content-Type-Options"), "nosniff");
    }
    ::close(sock);
}

// Stands in for the window's side: it reports success for each request to open a path or set a
// scheme and keeps the arguments in order, so a test can see what got through App and what was
// held back.
class RecordingContext final : public shell::ShellContext {
public:
    void emit(std::string const&, engine::BridgeJson) override { }
    Result<std::string> openFileDialog(std::string const&, std::string const&, std::vector<engine::FileFilter> const&) override
    {
        return std::string();
    }
    std::string homeDirectory() override { return "/home/u"; }
    Result<void> openWithDefaultApplication(std::string const& path) override
    {
        opened.push_back(path);
        return {};
    }
    Result<void> setColorScheme(shell::ColorScheme scheme) override
    {
        schemes.push_back(scheme);
        return {};
    }
    // Filled only by calls that reached the shell; a path App refuses must leave no entry.
    std::vector<std::string> opened;
    std::vector<shell::ColorScheme> schemes;
};

// A reply can make the page ask to open any path; only attachments open.
TEST(App, OpenFileOpensAttachmentsOnly)
{
    // One context serves both App objects below, so its list of opened paths carries over from the
    // first to the second.
    auto context = std::make_shared<RecordingContext>();
    std::ostringstream out;
    // The third argument is the check that decides whether a path is an attachment. This one
    // accepts a single exact path.
    app::App host(app::systemClock(), &out, [](std::string const& path) { return path == "/home/u/a b.png"; });
    host.startup(context);
    EXPECT_TRUE(host.OpenFile("/home/u/a b.png"));
    // The second path differs from the accepted one only by a trailing space, so the path must
    // reach the check without being trimmed.
    for (auto const* other : { "/usr/bin/xterm", "/home/u/a b.png ", "/home/u/evil.desktop", "" }) {
        auto r = host.OpenFile(other);
        // An assertion and not an expectation, because the next line reads the error, which exists
        // only when the call failed.
        ASSERT_FALSE(r) << other;
        EXPECT_EQ(r.error().message, app::kNotAnAttachment);
    }
    EXPECT_EQ(context->opened, std::vector<std::string> { "/home/u/a b.png" });

    // Without the third argument the refusal is the default, even for the path that opened a
    // moment ago.
    app::App unchecked(app::systemClock(), &out);
    unchecked.startup(context);
    EXPECT_FALSE(unchecked.OpenFile("/home/u/a b.png")) << "without a check nothing opens";
    // Still the one entry from the first host, so the second never reached the shell.
    EXPECT_EQ(context->opened.size(), 1u);
}

// The page's theme names map to the toolkit's schemes; before the window
// exists there is nobody to tell.
TEST(App, SetColorSchemeTellsTheShell)
{
    std::ostringstream out;
    app::App host(app::systemClock(), &out);
    // Fails because startup has not yet handed over a context. The attempt is not kept for later
    // either: the list checked at the end starts with the "dark" set after startup.
    EXPECT_FALSE(host.SetColorScheme("dark")) << "no window yet";
    auto context = std::make_shared<RecordingContext>();
    host.startup(context);
    EXPECT_TRUE(host.SetColorScheme("dark"));
    EXPECT_TRUE(host.SetColorScheme("light"));
    EXPECT_TRUE(host.SetColorScheme("system"));
    EXPECT_FALSE(host.SetColorScheme("sepia"));
    // Three entries for five calls: neither the early call nor the unknown name "sepia" reached
    // the shell.
    EXPECT_EQ(context->schemes,
        (std::vector<shell::ColorScheme> { shell::ColorScheme::Dark, shell::ColorScheme::Light, shell::ColorScheme::System }));
}

TEST(ContentRoutes, PercentDecodingKeepsPlusAndRejectsBadEscapes)
{
    // Upper and lower case hex digits both count, so "%2b" gives a plus, and a literal plus stays
    // a plus. The last three escapes are the bytes of one UTF-8 character and come out unchanged.
    EXPECT_EQ(app::percentDecode("%2Fa%20b+c%2b%E4%BD%A0").value(), "/a b+c+\xE4\xBD\xA0");
    // Covers an escape cut short after no digit or one, and a non-digit in either place. "%%41" is
    // refused as a whole: the first percent sign is followed by "%4", and the decoder does not
    // skip it to read "%41" as "A".
    for (auto const* bad : { "%", "%2", "%G0", "a%0x", "%%41" })
        EXPECT_FALSE(app::percentDecode(bad)) << bad;
}

TEST(PageAssets, ServesByPathWithTypeAndPolicy)
{
    // A small table in place of the built-in page. The targets below are looked up by path: "/"
    // means "/index.html", and a query is dropped, unlike on the disk route, where it counts as
    // part of the name.
    std::vector<app::EmbeddedAsset> assets { { "/index.html", "<html>" }, { "/assets/index.js", "js" },
        { "/assets/style.css", "css" }, { "/icon.svg", "<svg/>" } };
    struct Case {
        std::string target;
        int status;
        std::string type;
        std::string body;
    };
    for (auto const& c : std::vector<Case> {
             { "/", 200, "text/html; charset=utf-8", "<html>" },
             { "/index.html?x", 200, "text/html; charset=utf-8", "<html>" },
             { "/assets/index.js", 200, "text/javascript; charset=utf-8", "js" },
             { "/assets/style.css", 200, "text/css; charset=utf-8", "css" },
             { "/icon.svg", 200, "image/svg+xml", "<svg/>" },
             { "/missing.js", 404, "", "" },
         }) {
        SCOPED_TRACE(c.target);
        auto r = app::serveAsset({ "GET", c.target }, assets);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.contentType, c.type);
        EXPECT_EQ(r.body, c.body);
        // The policy is the only header, and the 404 carries it too. The assertion protects the
        // index 0 used next.
        ASSERT_EQ(r.headers.size(), 1u);
        EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
        auto const& policy = r.headers[0].second;
        // The closing semicolon is part of the search: it shows that this one script address is
        // the whole list, with no further source behind it.
        EXPECT_NE(policy.find("script-src app://localhost/assets/index.js;"), std::string::npos) << policy;
        EXPECT_NE(policy.find("img-src 'self' data: blob: https:;"), std::string::npos) << policy;
        // "https:" does not contain "http:", because the s comes before the colon, so the image
        // rule above does not trip this search.
        EXPECT_EQ(policy.find("http:"), std::string::npos) << "no cleartext images: " << policy;
    }
}

// A clock that jumps to each wait's target, then lags a little as a real
// emission would, and stops after a number of waits.
class FakeClock final : public app::Clock {
public:
    // The number of waits is how many calls to sleepUntil succeed; the one after them returns
    // false and ends the loop under test.
    FakeClock(app::TimePoint start, int waits)
        : m_now(start)
        , m_waitsLeft(waits)
    {
    }
    app::TimePoint now() override { return m_now; }
    bool sleepUntil(app::TimePoint target, std::stop_token const&) override
    {
        // Recorded before the count is checked, so the refused wait leaves a target too: 3 waits
        // give 4 targets.
        targets.push_back(target);
        // With 3 waits the count is compared as 3, 2, 1 and then 0, where the call is refused. It
        // goes on to -1 after that, so the caller has to stop at the first false.
        if (m_waitsLeft-- == 0)
            return false;
        // Waking 350 ms late shows whether the next target is worked out from the minute and not
        // by adding 60 seconds: from 10:16:00.350 it must be 10:17:00.000.
        m_now = target + std::chrono::milliseconds(350);
        return true;
    }
    std::vector<app::TimePoint> targets;

private:
    app::TimePoint m_now;
    int m_waitsLeft;
};

// Gives the moment of a wall-clock time on a fixed day, 14 June 2024. It is read in the time zone
// in force at the call, so TZ has to be set before the expected values are built.
app::TimePoint localTime(int hour, int minute, int second, int millis)
{
    std::tm tm {};
    // The C structure counts years from 1900 and months from 0, so the 5 below is June.
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 14;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime find out for itself whether summer time applies.
    tm.tm_isdst = -1;
    // time_t holds whole seconds here, so the milliseconds are added afterwards.
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
}

TEST(MinuteRefresh, EmitsAtEveryMinuteStartOfLocalTime)
{
    // A zone whose offset is not a whole hour, so UTC arithmetic would not do.
    std::string const saved = std::getenv("TZ") ? std::getenv("TZ") : "";
    // This changes the whole process, not just this test, which is why the old value is put back
    // at the end. It must come before the cases, whose times are computed by localTime.
    setenv("TZ", "Asia/Kathmandu", 1);
    tzset();
    struct Case {
        std::string name;
        app::TimePoint start;
        std::vector<app::TimePoint> emissions;
    };
    // A start exactly on a minute waits for the following one: 10:15:00.000 leads to 10:16, not to
    // an event at once. From 10:59:59.999 the wait is a single millisecond and the hour changes
    // with it.
    std::vector<Case> const cases {
        { "10:15:42.5", localTime(10, 15, 42, 500),
            { localTime(10, 16, 0, 0), localTime(10, 17, 0, 0), localTime(10, 18, 0, 0) } },
        { "exactly 10:15:00.000", localTime(10, 15, 0, 0),
            { localTime(10, 16, 0, 0), localTime(10, 17, 0, 0), localTime(10, 18, 0, 0) } },
        { "10:59:59.999 crosses the hour", localTime(10, 59, 59, 999),
            { localTime(11, 0, 0, 0), localTime(11, 1, 0, 0), localTime(11, 2, 0, 0) } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(c.start, 3);
        std::vector<app::TimePoint> emitted;
        std::ostringstream out;
        std::stop_source stop;
        // Runs on this thread and returns when the clock refuses the fourth wait; the stop token
        // is never used. The callback notes the clock's time, which is the target plus the lag.
        app::runMinuteRefresh(
            clock, stop.get_token(), [&] { emitted.push_back(clock.now()); }, out);
        std::vector<app::TimePoint> expectedAtEmission;
        for (auto t : c.emissions)
            expectedAtEmission.push_back(t + std::chrono::milliseconds(350));
        EXPECT_EQ(emitted, expectedAtEmission) << "nothing at start-up, then one per minute start";
        // Three granted waits and the refused one. The comparison below leaves out the last
        // target, since no event followed it.
        ASSERT_EQ(clock.targets.size(), 4u);
        EXPECT_EQ(std::vector<app::TimePoint>(clock.targets.begin(), clock.targets.begin() + 3), c.emissions);
        EXPECT_EQ(out.str(), "emit update session list event\nemit update session list event\n"
                             "emit update session list event\n");
    }
    // An unset TZ was saved as an empty string, so it is removed again instead of being set to
    // nothing.
    if (saved.empty())
        unsetenv("TZ");
    else
        setenv("TZ", saved.c_str(), 1);
    tzset();
}

TEST(MinuteRefresh, StopsWhenAskedWhileWaiting)
{
    auto clock = app::systemClock();
    std::stop_source stop;
    std::ostringstream out;
    // The thread uses the clock, the stop source and the stream by reference, so it must be joined
    // before they go out of scope.
    std::thread task([&] { app::runMinuteRefresh(
                               *clock, stop.get_token(), [] {}, out); });
    // Gives the thread time to reach its wait, so that the request arrives during the wait and not
    // before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    task.join();
    // The next minute start can be almost 60 seconds away, so returning within 5 normally means
    // the request cut the wait short. The wide bound leaves room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
}

TEST(UsageReport, BodyHasTheSixFieldsInKeyOrder)
{
    // Sorted by key: cid, ea, ec, t, tid, v. The comparison is on the full text, so a change of
    // order fails as well as a missing field.
    EXPECT_EQ(app::usageReportBody("11111111-2222-4333-8444-555555555555", "G-ABCDEFGH12"),
        "cid=11111111-2222-4333-8444-555555555555&ea=program_open&ec=program&t=event&tid=G-ABCDEFGH12&v=1");
}

TEST(UsageReport, PostsToTheCollectorWithAFreshClientIdEachTime)
{
    httplib::Server collector;
    // The handler runs on the server's threads, so the list is filled under this lock. The test
    // reads it without the lock only after the serving thread has been joined.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> received; // content type, body
    collector.Post("/collect", [&](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        received.emplace_back(req.get_header_value("Content-Type"), req.body);
        res.set_content("collected", "text/plain");
    });
    // Binding before the thread starts lets the system pick a free port and makes its number known
    // here.
    int port = collector.bind_to_any_port("127.0.0.1");
    // Checked before the thread exists: leaving the test with a thread still to be joined would
    // end the whole program.
    ASSERT_GT(port, 0);
    std::thread serving([&] { collector.listen_after_bind(); });

    app::UsageReportTarget target { "http://127.0.0.1:" + std::to_string(port), "G-TEST000001" };
    std::ostringstream out, err;
    app::sendUsageReport(target, out, err);
    app::sendUsageReport(target, out, err);
    // listen_after_bind returns only once the server is stopped, so joining first would wait
    // forever.
    collector.stop();
    serving.join();

    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(out.str(), "resp: collected\ncode:200 OK\nresp: collected\ncode:200 OK\n");
    ASSERT_EQ(received.size(), 2u);
    // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b. The group in parentheses catches the client id for the comparison
    // below.
    std::regex const shape(
        "cid=([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})&ea=program_open&ec=program&t=event"
        "&tid=G-TEST000001&v=1");
    // The matches point into the received strings, so the list must not change while they are in
    // use.
    std::smatch first, second;
    ASSERT_TRUE(std::regex_match(received[0].second, first, shape)) << received[0].second;
    ASSERT_TRUE(std::regex_match(received[1].second, second, shape)) << received[1].second;
    // Both reports went to the same target, so the differing id shows it is made anew for each
    // report.
    EXPECT_NE(first[1].str(), second[1].str());
    EXPECT_EQ(received[0].first, "application/x-www-form-urlencoded");
}

TEST(UsageReport, SilentOrOversizedCollectorIsGivenUp)
{
    // One collector that never answers in time, one whose reply is too long.
    std::atomic<bool> release { false };
    httplib::Server collector;
    collector.Post("/slow/collect", [&](httplib::Request const&, httplib::Response& res) {
        // Holds the reply back for up to 500 times 10 ms, about 5 seconds, far beyond the 300 ms
        // the sender is given. The flag lets the handler finish early once the test is done with
        // it.
        for (int i = 0; i < 500 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("late", "text/plain");
    });
    collector.Post("/big/collect", [&](httplib::Request const&, httplib::Response& res) {
        // One byte too many here and exactly the limit in the handler below, so the two cases fix
        // the border from both sides.
        res.set_content(std::string(app::kUsageReplyLimit + 1, 'x'), "text/plain");
    });
    collector.Post("/fits/collect", [&](httplib::Request const&, httplib::Response& res) {
        res.set_content(std::string(app::kUsageReplyLimit, 'y'), "text/plain");
    });
    int port = collector.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { collector.listen_after_bind(); });
    auto base = "http://127.0.0.1:" + std::to_string(port);

    struct Case {
        std::string path;
        char const* err; // prefix after the URL; nullptr: the reply is read
    };
    Case const cases[] = {
        { "/slow", "Operation timed out" },
        { "/big", "reply larger than 64 KiB" },
        { "/fits", nullptr },
    };
    for (auto const& c : cases) {
        // The path goes into the base address, and the sender adds "/collect", so "/slow" reaches
        // the handler for "/slow/collect". The short timeout keeps the silent case brief.
        app::UsageReportTarget target { base + c.path, "G-TEST000001", std::chrono::milliseconds(300) };
        std::ostringstream out, err;
        app::sendUsageReport(target, out, err);
        auto const prefix = "Error sending event to Google Analytics: Post \"" + base + c.path + "/collect\": ";
        // A report ends in one of two ways: an error line with nothing on the output stream, or
        // the reply on the output stream with no error. Each branch checks both streams.
        if (c.err) {
            EXPECT_EQ(out.str(), "") << c.path;
            // Only the start is compared, because the error text may go on after the part named in
            // the case.
            EXPECT_TRUE(err.str().starts_with(prefix + c.err)) << err.str();
        } else {
            EXPECT_EQ(err.str(), "") << c.path;
            EXPECT_EQ(out.str(), "resp: " + std::string(app::kUsageReplyLimit, 'y') + "\ncode:200 OK\n");
        }
    }
    // Must come before the stop: the slow handler may still be sleeping after its sender gave up,
    // and the join would have to wait for it.
    release = true;
    collector.stop();
    serving.join();
    // Checks the default as a plain value, so the test need not wait ten seconds to see it.
    EXPECT_EQ(app::UsageReportTarget {}.timeout, std::chrono::seconds(10));
}

TEST(UsageReport, UnreachableCollectorWritesOneErrorLine)
{
    std::ostringstream out, err;
    // Relies on nothing listening on port 1 of this machine, so the connection fails at once
    // without any outside network.
    app::sendUsageReport({ "http://127.0.0.1:1", "G-TEST000001" }, out, err);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(err.str().starts_with("Error sending event to Google Analytics: Post \"http://127.0.0.1:1/collect\": "))
        << err.str();
    auto const text = err.str();
    // The system's error text is part of the message, so the count makes sure that the report
    // still takes exactly one line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// The start-up notice's language comes from the locale the C library reads
// for messages; the page's languages, English for the rest.
TEST(StartupNotice, LanguageFollowsTheSystemLocale)
{
    using app::Language;
    struct Case {
        app::LocaleVariables locale;
        Language expected;
    };
    // The four values are LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order. For Chinese the
    // region decides: CN and SG give the simplified text, TW and HK the traditional one. In the
    // last case LC_ALL is "C", which overrules both the "ja" in LANGUAGE and the Japanese LANG.
    for (auto const& c : std::vector<Case> {
             { {}, Language::En },
             { { std::nullopt, std::nullopt, std::nullopt, "zh_CN.UTF-8" }, Language::ZhCn },
             { { std::nullopt, std::nullopt, std::nullopt, "zh_SG" }, Language::ZhCn },
             { { std::nullopt, std::nullopt, std::nullopt, "zh_TW.UTF-8" }, Language::ZhHant },
             { { std::nullopt, std::nullopt, std::nullopt, "zh_HK.UTF-8" }, Language::ZhHant },
             { { std::nullopt, std::nullopt, std::nullopt, "ja_JP.UTF-8" }, Language::Jp },
             { { std::nullopt, std::nullopt, std::nullopt, "ko_KR.UTF-8" }, Language::Kr },
             { { std::nullopt, std::nullopt, std::nullopt, "vi_VN" }, Language::Vn },
             { { std::nullopt, std::nullopt, std::nullopt, "de_DE.UTF-8" }, Language::En },
             { { std::nullopt, std::nullopt, std::nullopt, "C.UTF-8" }, Language::En },
             // LC_ALL before LC_MESSAGES before LANG; an empty one does not count.
             { { std::nullopt, "ja_JP.UTF-8", "ko_KR.UTF-8", "zh_CN.UTF-8" }, Language::Jp },
             { { std::nullopt, "", "ko_KR.UTF-8", "zh_CN.UTF-8" }, Language::Kr },
             // LANGUAGE's first entry wins, unless the locale is C.
             { { "zh_TW:en", std::nullopt, std::nullopt, "en_US.UTF-8" }, Language::ZhHant },
             { { "ja", "C", std::nullopt, "ja_JP.UTF-8" }, Language::En },
         }) {
        // A dash marks a variable that is not set, which keeps it apart from an empty one in a
        // failure message.
        SCOPED_TRACE(c.locale.lang.value_or("-") + " " + c.locale.lcAll.value_or("-") + " "
            + c.locale.language.value_or("-"));
        EXPECT_EQ(app::languageFor(c.locale), c.expected);
    }
}

// Every notice, in every language, names the path at fault and (where the
// cause is the system's own text) the cause, and reads differently per
// language.
TEST(StartupNotice, EveryTextNamesThePathAndTheCauseInEachLanguage)
{
    using store::StoreProblem;
    // What the third value holds depends on the problem: the link's target, the kind of thing
    // found, the system's error text or the program holding the lock. The last check of this test
    // picks the locked database by its index 5, so the order matters.
    std::vector<store::StoreCheck> const checks {
        { StoreProblem::FolderDanglingLink, "/home/ann/.kestrel_talk", "/media/usb/kestrel" },
        { StoreProblem::FolderNotAFolder, "/home/ann/.kestrel_talk", "file" },
        { StoreProblem::FolderNotAccessible, "/home/ann/.kestrel_talk", "Permission denied" },
        { StoreProblem::DatabaseNotAFile, "/home/ann/.kestrel_talk/app.db", "folder" },
        { StoreProblem::DatabaseNotAccessible, "/home/ann/.kestrel_talk/app.db", "Read-only file system" },
        { StoreProblem::DatabaseLocked, "/home/ann/.kestrel_talk/app.db", "sqlite3, process 4242" },
        { StoreProblem::DatabaseDamaged, "/home/ann/.kestrel_talk/app.db", "file is not a database" },
    };
    // For these two problems the detail is only the word "file" or "folder", which is not expected
    // word for word in a translated message.
    auto const withCause = [](StoreProblem p) {
        return p != StoreProblem::FolderNotAFolder && p != StoreProblem::DatabaseNotAFile;
    };
    for (auto const& check : checks) {
        SCOPED_TRACE(check.describe());
        // Sets drop duplicates, so six entries at the end mean that no two languages share a text.
        // A translation left in English would make the count five.
        std::set<std::string> messages, titles;
        for (auto language : { app::Language::En, app::Language::ZhCn, app::Language::ZhHant, app::Language::Jp,
                 app::Language::Kr, app::Language::Vn }) {
            auto const notice = app::noticeFor(check, language);
            EXPECT_NE(notice.message.find(check.path.string()), std::string::npos) << notice.message;
            if (withCause(check.problem)) {
                EXPECT_NE(notice.message.find(check.detail), std::string::npos) << notice.message;
            }
            // A brace left in the text would mean that a placeholder was not filled in.
            EXPECT_EQ(notice.message.find('{'), std::string::npos) << notice.message;
            EXPECT_FALSE(notice.quit.empty());
            messages.insert(notice.message);
            titles.insert(notice.title);
        }
        EXPECT_EQ(messages.size(), 6u);
        EXPECT_EQ(titles.size(), 6u);
    }
    auto const other = app::noticeForError("/home/ann/.kestrel_talk", "disk I/O error", app::Language::Kr);
    EXPECT_NE(other.message.find("/home/ann/.kestrel_talk"), std::string::npos);
    EXPECT_NE(other.message.find("disk I/O error"), std::string::npos);
    // One message is compared in full, to fix how the path, the cause and the advice are put
    // together.
    EXPECT_EQ(app::noticeFor(checks[5], app::Language::En).message,
        "/home/ann/.kestrel_talk/app.db is locked by another program (sqlite3, process 4242).\n\nClose that program, "
        "then start Kestrel again.");
}

// The offer of a recovered database names the damaged file, the cause, the
// copy kept and how many conversations were recovered, with both buttons.
TEST(StartupNotice, RecoveryOfferNamesTheCopyAndTheCountInEachLanguage)
{
    store::StoreCheck const damage { store::StoreProblem::DatabaseDamaged, "/home/ann/.kestrel_talk/app.db",
        "database disk image is malformed" };
    std::set<std::string> messages;
    for (auto language : { app::Language::En, app::Language::ZhCn, app::Language::ZhHant, app::Language::Jp,
             app::Language::Kr, app::Language::Vn }) {
        // The copy's path begins with the damaged file's own path, which is why the search for the
        // latter below takes more than one step.
        auto const notice
            = app::recoveryNotice(damage, "/home/ann/.kestrel_talk/app.db.damaged-20270104-030405", 287, language);
        SCOPED_TRACE(notice.message);
        // The number 287 does not occur in the date and time of the copy's name, so finding it
        // means the count itself is in the text.
        for (auto const* part : { "database disk image is malformed",
                 "/home/ann/.kestrel_talk/app.db.damaged-20270104-030405", "287" })
            EXPECT_NE(notice.message.find(part), std::string::npos) << part;
        // The damaged file itself, besides its copy.
        auto const first = notice.message.find("/home/ann/.kestrel_talk/app.db");
        ASSERT_NE(first, std::string::npos);
        // One hit could be just the start of the copy's path, so a second one is required further
        // on.
        EXPECT_NE(notice.message.find("/home/ann/.kestrel_talk/app.db", first + 1), std::string::npos);
        // The compared text is 39 characters long, up to and including "damaged-". If the first
        // hit went on like this it would be the copy; the damaged file has to be named first.
        EXPECT_NE(notice.message.substr(first, 39), "/home/ann/.kestrel_talk/app.db.damaged-");
        EXPECT_FALSE(notice.quit.empty());
        EXPECT_FALSE(notice.accept.empty());
        // Two buttons with the same words would leave the user unable to tell them apart.
        EXPECT_NE(notice.quit, notice.accept);
        messages.insert(notice.message);
    }
    EXPECT_EQ(messages.size(), 6u);
}

} // namespace
