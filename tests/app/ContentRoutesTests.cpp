// The content routes of the page's scheme: files on disk, stored images and
// the rest passed on, and what a disk address may reach.

#include "app/ContentRoutes.h"
#include "store/CredentialStore.h"
#include "store/Store.h"
#include "support/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

using kestrel::test::TempDir;
using kestrel::test::writeTextFile;

// Percent-encodes every byte except ASCII letters, digits and . - _ +, the slash included: "/a b"
// becomes "%2Fa%20b". The plus stays literal so that the tests can show it is not decoded to a
// space.
std::string encodePath(std::string const& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes from 0x80 up positive, as isalnum and the table index below
    // require.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '+') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high half of the byte comes first: 0x2F gives '2', then 'F'.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Compares names exactly and returns the first match. An absent header gives "", which fails a
// comparison with the expected value.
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
    explicit StoreSource(std::shared_ptr<store::Store> s)
        : db(std::move(s))
    {
    }
    Result<store::FileType> fileType(std::string_view path) override { return store::GetFileType(path); }
    // Dereferences db, so a source built with a null store can serve tests of the disk route but
    // not of stored images.
    Result<store::InlineBlob> inlineData(std::string const& uuid) override { return db->GetInlineData(uuid); }
    std::shared_ptr<store::Store> db;
};

TEST(ContentRoutes, AnswersDiskFilesStoredImagesAndPassesTheRestOn)
{
    // Declared before the store so that the folder is removed after the store has been destroyed.
    TempDir tmp;
    auto opened = store::Store::open(tmp.path() / "data", store::makeMemoryCredentialStore());
    ASSERT_TRUE(opened) << opened.error().message;
    StoreSource source(*opened);

    // Lengths are given because the data holds a NUL at its ninth byte; a body cut there would not
    // equal these 16 bytes.
    std::string const png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\x01pixels", 8);
    auto pngPath = tmp.path() / "a b+c&'q\".png";
    writeTextFile(pngPath, png);
    // These bytes exist on disk, so the 500 expected for this file comes from its extension and
    // not from a failed lookup.
    writeTextFile(tmp.path() / "anim.gif", "GIF89a");
    writeTextFile(tmp.path() / "plain.png", "png");
    // The accepted extension gets the folder past the type table, leaving the file kind as the
    // reason for its 404.
    fs::create_directory(tmp.path() / "folder.png");
    ASSERT_TRUE(source.db->SaveInlineData("stored-bytes", "image/webp", "s-1", "m-1", "0b8e5f0a-aaaa-4bbb-8ccc-123456789abc"));

    std::vector<shell::ContentRequest> passedOn;
    // Status 299 and this media type mark an answer from the next handler, so a case can tell it
    // from one the routes gave.
    auto next = [&passedOn](shell::ContentRequest const& r) {
        passedOn.push_back(r);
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
    // The disk route answers 500 for a bad escape or an extension outside the table, and 404 when
    // the path names no regular file. The two query cases show that "?" is not split off:
    // "plain.png?x=.png" still ends in .png but names no file, while "plain.png?x=1" has no
    // accepted extension.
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
        // The method makes no difference to the result: both must give the same answer for a
        // target.
        for (auto const* method : { "GET", "POST" }) {
            auto r = app::routeContent(shell::ContentRequest { method, c.target }, source, next);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.contentType, c.contentType);
            EXPECT_EQ(r.body, c.body);
            // Error answers must carry these headers too, not just the ones with a body.
            if (c.status != 299) {
                EXPECT_EQ(headerOf(r, "X-Content-Type-Options"), "nosniff");
                EXPECT_EQ(headerOf(r, "Content-Security-Policy"), "sandbox");
            }
        }
    }
    // Three cases are passed on, each with two methods, which makes 6. Entries 0 and 1 are the
    // page root, 2 and 3 the asset as GET and POST. ASSERT stops the test before a shorter vector
    // is indexed.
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
    // No store is needed because every target below is a disk address.
    StoreSource source(nullptr);
    auto const& dir = tmp.path();
    // A real file, so a path cut at the NUL in the first two cases would find it and return its
    // content.
    writeTextFile(dir / "id_ed25519", "PRIVATE KEY");
    writeTextFile(dir / "empty.png", "");
    writeTextFile(dir / "line\nbreak.png", "png");
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here.
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    // Reading this device never reaches an end, so the kind of the link's target has to be
    // checked, not just its name.
    fs::create_symlink("/dev/zero", dir / "zero.png");
    fs::create_symlink(dir / "pipe.png", dir / "to-pipe.png");
    // gone.png is never created, so this link leads nowhere.
    fs::create_symlink(dir / "gone.png", dir / "dangling.png");
    writeTextFile(dir / "real.png", "real bytes");
    fs::create_symlink(dir / "real.png", dir / "link.png");
    // resize_file needs an existing file, hence the empty one first. It then sets the exact size
    // without the test writing the bytes.
    std::ofstream(dir / "limit.png").close();
    fs::resize_file(dir / "limit.png", app::kMaxDiskFileBytes);
    std::ofstream(dir / "over.png").close();
    fs::resize_file(dir / "over.png", app::kMaxDiskFileBytes + 1);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    auto sockPath = (dir / "sock.png").string();
    // sun_path is a fixed array; the strict comparison leaves room for the terminating NUL copied
    // below.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    // Binding is what creates the socket file in the folder.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        std::string name;
        std::string target;
        int status;
        std::size_t size;
    };
    std::string const disk = "/datainuserdisk/";
    auto at = [&](char const* name) { return disk + encodePath((dir / name).string()); };
    // Names with .png reach the file checks: anything other than a regular file gives 404, a file
    // over the limit 500. The raw NUL suffix needs its length of 5, since a plain literal would
    // end at the NUL. The link to a regular file returns the 10 bytes of "real bytes".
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
        // No next handler is given, since each target has the disk prefix and must be answered by
        // the route itself.
        auto r = app::routeContent(shell::ContentRequest { "GET", c.target }, source, nullptr);
        EXPECT_EQ(r.status, c.status);
        // Sizes are compared instead of contents, which also suits the file at the limit.
        EXPECT_EQ(r.body.size(), c.size);
        EXPECT_EQ(r.contentType, c.status == 200 ? "image/png" : "");
        EXPECT_EQ(headerOf(r, "X-Content-Type-Options"), "nosniff");
    }
    ::close(sock);
}

TEST(ContentRoutes, PercentDecodingKeepsPlusAndRejectsBadEscapes)
{
    // Hex digits may be in either case, and "%2b" and a bare "+" both give a plus. The last three
    // escapes decode to the bytes of a single character.
    EXPECT_EQ(app::percentDecode("%2Fa%20b+c%2b%E4%BD%A0").value(), "/a b+c+\xE4\xBD\xA0");
    // In order: no digits, one digit, a bad first digit, a bad second digit, and a percent sign
    // where a digit belongs.
    for (auto const* bad : { "%", "%2", "%G0", "a%0x", "%%41" })
        EXPECT_FALSE(app::percentDecode(bad)) << bad;
}

} // namespace
