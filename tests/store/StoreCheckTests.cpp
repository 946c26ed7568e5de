// checkDataFolder: broken data folders are named with their cause before
// SQLite is asked (which says only "unable to open database file" for most
// of them, and "database is locked" after five seconds for a lock); folders
// the store opens pass.

#include "store/CredentialStore.h"
#include "store/Store.h"
#include "store/StoreCheck.h"
#include "support/RawDb.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrel::store {
namespace {

namespace fs = std::filesystem;
using test::RawDb;
using test::TempDir;

// Each case builds its own home in a fresh temporary folder, then puts the same data folder to
// both checkDataFolder and Store::open. The two must agree: a folder with a named problem must
// fail to open, and one without must open.
TEST(StoreCheck, NamesWhatIsWrongWithTheDataFolderOrItsDatabase)
{
    struct Case {
        char const* name;
        // Prepares home; the data folder is home / ".kestrel_talk".
        std::function<void(fs::path const& home)> make;
        // Empty means that the check must find nothing and the store must open.
        std::optional<StoreProblem> problem;
        char const* at; // relative to home
        // Left empty, the detail is not compared, as for a home that is itself a dangling link.
        std::string detail {};
        bool onlyWithoutRoot { false };
    };
    auto const data = [](fs::path const& home) { return home / ".kestrel_talk"; };
    std::vector<Case> const cases {
        { "first start", [](fs::path const&) {}, std::nullopt, "" },
        { "a store from before",
            [&](fs::path const& home) {
                fs::create_directories(data(home));
                // The temporary RawDb makes a real database file here, and its connection ends
                // with the statement, so nothing holds the file when the check runs.
                RawDb(data(home) / "app.db").exec("CREATE TABLE t (x)");
            },
            std::nullopt, "" },
        { "data folder linked to a folder",
            [&](fs::path const& home) {
                fs::create_directories(home / "elsewhere");
                fs::create_directory_symlink(home / "elsewhere", data(home));
            },
            std::nullopt, "" },
        { "app.db is a folder", [&](fs::path const& home) { fs::create_directories(data(home) / "app.db"); },
            StoreProblem::DatabaseNotAFile, ".kestrel_talk/app.db", "folder" },
        { "app.db is a pipe",
            [&](fs::path const& home) {
                fs::create_directories(data(home));
                // A fatal assertion returns only from this lambda, which is why the lambda must
                // return void. The loop below goes on with the case.
                ASSERT_EQ(mkfifo((data(home) / "app.db").c_str(), 0600), 0);
            },
            StoreProblem::DatabaseNotAFile, ".kestrel_talk/app.db", "pipe" },
        { "data folder is a dangling link",
            [&](fs::path const& home) {
                fs::create_directories(home);
                fs::create_directory_symlink("/nonexistent/usb-disk/kestrel", data(home));
            },
            StoreProblem::FolderDanglingLink, ".kestrel_talk", "/nonexistent/usb-disk/kestrel" },
        { "home is a dangling link",
            [&](fs::path const& home) { fs::create_directory_symlink(home.parent_path() / "gone", home); },
            StoreProblem::FolderDanglingLink, "", "" },
        { "data folder is a file",
            [&](fs::path const& home) {
                fs::create_directories(home);
                std::ofstream(data(home)) << "x";
            },
            StoreProblem::FolderNotAFolder, ".kestrel_talk", "file" },
        { "home is a file", [&](fs::path const& home) { std::ofstream(home) << "x"; }, StoreProblem::FolderNotAFolder,
            "", "file" },
        { "data folder linked to a file",
            [&](fs::path const& home) {
                fs::create_directories(home);
                std::ofstream(home / "note.txt") << "x";
                fs::create_symlink(home / "note.txt", data(home));
            },
            StoreProblem::FolderNotAFolder, ".kestrel_talk", "file" },
        { "data folder not writable",
            [&](fs::path const& home) {
                fs::create_directories(data(home));
                // Read and search permission stay, so the folder can still be listed and entered;
                // only creating files in it is refused.
                fs::permissions(data(home), fs::perms::owner_read | fs::perms::owner_exec);
            },
            StoreProblem::FolderNotAccessible, ".kestrel_talk", "Permission denied", true },
        { "app.db read only",
            [&](fs::path const& home) {
                fs::create_directories(data(home));
                RawDb(data(home) / "app.db").exec("CREATE TABLE t (x)");
                // The table is written first, as the file could not be filled once it is read
                // only.
                fs::permissions(data(home) / "app.db", fs::perms::owner_read);
            },
            StoreProblem::DatabaseNotAccessible, ".kestrel_talk/app.db", "Permission denied", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.onlyWithoutRoot && geteuid() == 0)
            continue; // permissions do not hold back root
        TempDir tmp;
        auto const home = tmp.path() / "home";
        c.make(home);
        // The check runs before the open because opening creates missing folders. In the other
        // order "first start" would no longer test a missing folder.
        auto const found = checkDataFolder(data(home));
        auto const opened = Store::open(data(home), makeMemoryCredentialStore());
        if (!c.problem) {
            EXPECT_FALSE(found.has_value()) << found->describe();
            EXPECT_TRUE(opened.has_value()) << opened.error().message;
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->problem, *c.problem);
        // An empty `at` stands for home itself. It cannot simply be joined, because home / "" ends
        // in a separator and compares unequal to home.
        EXPECT_EQ(found->path, *c.at ? home / c.at : home);
        if (!c.detail.empty()) {
            EXPECT_EQ(found->detail, c.detail);
        }
        EXPECT_NE(found->describe().find(found->path.string()), std::string::npos) << found->describe();
        // The store itself fails there too: the check never stops a start
        // that would have worked.
        EXPECT_FALSE(opened.has_value());
        // A case may have taken write permission from a folder, and then its entries cannot be
        // removed. The top folder comes first so that the walk can enter it; nofollow keeps the
        // walk from changing what a link points to.
        fs::permissions(tmp.path(), fs::perms::owner_all, fs::perm_options::add);
        std::error_code ignored;
        for (auto const& entry : fs::recursive_directory_iterator(tmp.path(), ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    }
}

// Another process holding app.db with `sql`, until the returned function is
// called (which ends it). The child is forked before it opens anything.
class Holder {
public:
    // Returns only after the child has reported that its SQL succeeded, so the lock is in place
    // when the caller goes on. With releaseAfterMs at 0 or more the child commits by itself after
    // that time; with -1 it holds on until the destructor runs.
    Holder(fs::path const& file, std::string sql, int releaseAfterMs = -1)
    {
        // Two pipes, one for each direction: the child answers on `ready`, and the parent ends the
        // child through `release`.
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            // The child must give up its copy of the write end. While any copy is open, its read
            // below would never see the end of the pipe, and it would wait for ever.
            close(release[1]);
            sqlite3* db = nullptr;
            sqlite3_open(file.c_str(), &db);
            // Runs both statements of `sql`; the result is SQLITE_OK only if the last one worked
            // too.
            bool const ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
            char const answer = ok ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            if (releaseAfterMs >= 0) {
                usleep(static_cast<useconds_t>(releaseAfterMs) * 1000);
                // The lock goes here but the process lives on, so what the check sees is a lock
                // that ended and not a holder that exited.
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }
            // Blocks until the parent closes its write end. Nothing is ever sent; the end of the
            // pipe is the signal.
            char byte;
            (void)!read(release[0], &byte, 1);
            // _exit skips the exit handlers and static destructors copied from the test process,
            // which must not run twice.
            _exit(0);
        }
        // Without this close the read below would hang if the child died before answering, as the
        // parent itself would keep the pipe open.
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char answer = 0;
        if (read(ready[0], &answer, 1) != 1 || answer != 'y')
            throw std::runtime_error("the holder could not take its lock");
        close(ready[0]);
    }
    ~Holder()
    {
        // Closing comes first because it is what lets the child finish; waiting first would block
        // both processes. The wait then collects the child, so no zombie is left.
        close(m_release);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid { -1 };
    int m_release { -1 };
};

// A lock counts as a problem only if it outlasts the time the check is given. Here that is 1000
// ms: the write that commits after 200 ms passes, while the two held with -1 are reported.
TEST(StoreCheck, NamesTheProcessThatKeepsTheDatabaseLockedAndIgnoresReadersAndBriefWrites)
{
    struct Case {
        char const* name;
        char const* sql;
        int releaseAfterMs;
        bool locked;
    };
    for (auto const& c : std::vector<Case> {
             { "held exclusively", "BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)", -1, true },
             { "in the middle of a write", "BEGIN IMMEDIATE; INSERT INTO t VALUES (1)", -1, true },
             { "reading", "BEGIN; SELECT count(*) FROM t", -1, false },
             { "a write that ends soon", "BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)", 200, false },
         }) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        auto const data = tmp.path() / ".kestrel_talk";
        fs::create_directories(data);
        // The table has to exist before the holder starts, since each case's SQL reads or writes
        // it.
        RawDb(data / "app.db").exec("CREATE TABLE t (x)");
        Holder holder(data / "app.db", c.sql, c.releaseAfterMs);
        auto const found = checkDataFolder(data, std::chrono::milliseconds(1000));
        if (!c.locked) {
            EXPECT_FALSE(found.has_value()) << found->describe();
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->problem, StoreProblem::DatabaseLocked);
        EXPECT_EQ(found->path, data / "app.db");
        // The child's own pid must appear. Its connection was opened after the fork, so the lock
        // belongs to the child and not to the test process.
        EXPECT_NE(found->detail.find("process " + std::to_string(holder.pid())), std::string::npos) << found->detail;
    }
}

} // namespace
} // namespace kestrel::store
