// The start-up notice: its language and texts, and the offer of a recovered
// database.

#include "app/StartupNotice.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace kestrel;

namespace {

// The start-up notice's language comes from the locale the C library reads
// for messages; the page's languages, English for the rest.
TEST(StartupNotice, LanguageFollowsTheSystemLocale)
{
    using app::Language;
    struct Case {
        app::LocaleVariables locale;
        Language expected;
    };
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
    std::vector<store::StoreCheck> const checks {
        { StoreProblem::FolderDanglingLink, "/home/ann/.kestrel_talk", "/media/usb/kestrel" },
        { StoreProblem::FolderNotAFolder, "/home/ann/.kestrel_talk", "file" },
        { StoreProblem::FolderNotAccessible, "/home/ann/.kestrel_talk", "Permission denied" },
        { StoreProblem::DatabaseNotAFile, "/home/ann/.kestrel_talk/app.db", "folder" },
        { StoreProblem::DatabaseNotAccessible, "/home/ann/.kestrel_talk/app.db", "Read-only file system" },
        { StoreProblem::DatabaseLocked, "/home/ann/.kestrel_talk/app.db", "sqlite3, process 4242" },
        { StoreProblem::DatabaseDamaged, "/home/ann/.kestrel_talk/app.db", "file is not a database" },
    };
    auto const withCause = [](StoreProblem p) {
        return p != StoreProblem::FolderNotAFolder && p != StoreProblem::DatabaseNotAFile;
    };
    for (auto const& check : checks) {
        SCOPED_TRACE(check.describe());
        std::set<std::string> messages, titles;
        for (auto language : { app::Language::En, app::Language::ZhCn, app::Language::ZhHant, app::Language::Jp,
                 app::Language::Kr, app::Language::Vn }) {
            auto const notice = app::noticeFor(check, language);
            EXPECT_NE(notice.message.find(check.path.string()), std::string::npos) << notice.message;
            if (withCause(check.problem)) {
                EXPECT_NE(notice.message.find(check.detail), std::string::npos) << notice.message;
            }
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
        auto const notice
            = app::recoveryNotice(damage, "/home/ann/.kestrel_talk/app.db.damaged-20270104-030405", 287, language);
        SCOPED_TRACE(notice.message);
        for (auto const* part : { "database disk image is malformed",
                 "/home/ann/.kestrel_talk/app.db.damaged-20270104-030405", "287" })
            EXPECT_NE(notice.message.find(part), std::string::npos) << part;
        // The damaged file itself, besides its copy.
        auto const first = notice.message.find("/home/ann/.kestrel_talk/app.db");
        ASSERT_NE(first, std::string::npos);
        EXPECT_NE(notice.message.find("/home/ann/.kestrel_talk/app.db", first + 1), std::string::npos);
        EXPECT_NE(notice.message.substr(first, 39), "/home/ann/.kestrel_talk/app.db.damaged-");
        EXPECT_FALSE(notice.quit.empty());
        EXPECT_FALSE(notice.accept.empty());
        EXPECT_NE(notice.quit, notice.accept);
        messages.insert(notice.message);
    }
    EXPECT_EQ(messages.size(), 6u);
}

} // namespace
