// The Windows twin of SecretServiceTests.cpp: the same cases against the
// Credential Manager (under Wine, its own prefix's store), plus the data
// folder and non-ASCII paths of the Windows build.

#include "StoreFixture.h"
#include "core/Utf8Path.h"
#include "core/Uuid.h"
#include "store/DataFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <wincred.h>

#include <cstdlib>

namespace kestrel::store::test {
namespace {

// Runs the cases of this suite on real Credential Manager entries, which outlive the process, so
// the fixture notes the ids it hands out and removes their entries afterwards.
class CredentialManagerTest : public StoreTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp runs, so that the base already finds this credential store in
        // place.
        credentials = makeCredentialManagerStore();
        StoreTest::SetUp();
    }
    void TearDown() override
    {
        for (auto const& uuid : created)
            (void)credentials->remove(uuid);
    }
    std::string freshUuid()
    {
        // Noted before the id is used, so the entry is removed even when a failed ASSERT ends the
        // test early.
        created.push_back(uuid::v4());
        return created.back();
    }
    std::vector<std::string> created;
};

// What another program sees: a generic credential under the documented target.
std::optional<std::string> lookupDirectly(std::string const& uuid)
{
    std::string const target = "io.kestrel.ApiKey/uuid=" + uuid;
    // Widening char by char is right only for ASCII, which the target prefix and the hex digits
    // and dashes of a UUID are.
    std::wstring const wide(target.begin(), target.end());
    PCREDENTIALW raw = nullptr;
    if (!CredReadW(wide.c_str(), CRED_TYPE_GENERIC, 0, &raw))
        return std::nullopt;
    // The blob is counted in bytes and need not end in a zero, so its size is passed along; the
    // copy must be made before CredFree releases the buffer.
    std::string out(reinterpret_cast<char const*>(raw->CredentialBlob), raw->CredentialBlobSize);
    CredFree(raw);
    return out;
}

TEST_F(CredentialManagerTest, StoreReplaceLookupAndRemove)
{
    auto const a = freshUuid();
    auto const b = freshUuid();
    // value() unwraps the outcome of the call; the optional inside tells whether there is an
    // entry. A missing entry is thus a successful lookup of nullopt.
    EXPECT_EQ(credentials->lookup(a).value(), std::nullopt);
    ASSERT_TRUE(credentials->store(a, "first"));
    ASSERT_TRUE(credentials->store(a, "second"));
    ASSERT_TRUE(credentials->store(b, "other"));
    EXPECT_EQ(credentials->lookup(a).value(), std::optional<std::string>("second"));
    EXPECT_EQ(lookupDirectly(a), std::optional<std::string>("second"));
    EXPECT_EQ(credentials->lookup(b).value(), std::optional<std::string>("other"));

    ASSERT_TRUE(credentials->remove(a));
    EXPECT_EQ(credentials->lookup(a).value(), std::nullopt);
    EXPECT_TRUE(credentials->remove(a)) << "removing a missing entry succeeds";
    EXPECT_EQ(credentials->lookup(b).value(), std::optional<std::string>("other"));
}

TEST_F(CredentialManagerTest, SettingsKeyGoesToTheCredentialManagerNotTheFile)
{
    Config config;
    config.Uuid = freshUuid();
    config.Apikey = "AIza-" + config.Uuid;
    ASSERT_TRUE(store->SaveOrUpdateConfig(config));
    EXPECT_EQ(lookupDirectly(config.Uuid), config.Apikey);
    EXPECT_EQ(RawDb(dbPath()).scalar("SELECT apikey FROM configs"), "t:");
    // The whole config must compare equal, so reading has to join the key from the Credential
    // Manager to the row from the database.
    EXPECT_EQ(store->GetConfig(), config);

    config.Apikey = "";
    ASSERT_TRUE(store->SaveOrUpdateConfig(config));
    EXPECT_EQ(lookupDirectly(config.Uuid), std::nullopt);
    EXPECT_EQ(store->GetConfig()->Apikey, "");
}

TEST_F(CredentialManagerTest, LegacyKeyMovesIntoTheCredentialManager)
{
    auto const uuid = freshUuid();
    // Raw SQL bypasses the store, so the key starts out in the database column. GetConfig() has to
    // come before the two checks below, as reading is what moves the key.
    RawDb(dbPath()).exec("INSERT INTO configs (uuid, apikey) VALUES ('" + uuid + "', 'AIza-legacy')");
    EXPECT_EQ(store->GetConfig()->Apikey, "AIza-legacy");
    EXPECT_EQ(lookupDirectly(uuid), std::optional<std::string>("AIza-legacy"));
    EXPECT_EQ(RawDb(dbPath()).scalar("SELECT apikey FROM configs"), "t:");
}

TEST(WindowsDataFolder, IsInTheProfileFolder)
{
    wchar_t const* saved = _wgetenv(L"USERPROFILE");
    // Copied because changing the environment may invalidate the pointer that _wgetenv returned.
    std::wstring const before = saved ? saved : L"";
    _wputenv_s(L"USERPROFILE", L"C:\\Users\\Zo\u00eb");
    auto const folder = getConfigDir();
    // Put back before the first ASSERT, which would otherwise leave the changed profile folder to
    // later tests.
    _wputenv_s(L"USERPROFILE", before.c_str());
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(utf8Of(*folder), "C:\\Users\\Zo\xc3\xab\\.kestrel_talk");
}

TEST(WindowsPaths, AStoreInAFolderWithNonAsciiCharactersOpensAndReopens)
{
    TempDir dir;
    // The name mixes a Latin letter with an accent, a space and two Chinese characters, given as
    // UTF-8 bytes.
    auto const dataDir = dir.path() / pathFromUtf8("Zo\xc3\xab \xe6\x95\xb0\xe6\x8d\xae") / ".kestrel_talk";
    {
        auto opened = Store::open(dataDir, makeMemoryCredentialStore());
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        Session s;
        s.Uuid = "u";
        ASSERT_TRUE((*opened)->SaveSession(s));
    }
    EXPECT_TRUE(std::filesystem::exists(dataDir / "app.db"));
    auto reopened = Store::open(dataDir, makeMemoryCredentialStore());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
    // One session proves that the second open found the first one's database instead of creating
    // another.
    EXPECT_EQ((*reopened)->QueryAllSessions().value().size(), 1u);
}

TEST(WindowsUuid, VersionsAndFormAreThoseOfLibuuid)
{
    for (auto const& [id, version] : { std::pair { uuid::v1(), '1' }, std::pair { uuid::v4(), '4' } }) {
        ASSERT_EQ(id.size(), 36u) << id;
        // The groups have 8, 4, 4, 4 and 12 digits, so the version digit is at 8+1+4+1 = 14 and
        // the variant digit at 19.
        EXPECT_EQ(id[14], version) << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << "RFC 4122 variant: " << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    }
    EXPECT_NE(uuid::v4(), uuid::v4());
}

} // namespace
} // namespace kestrel::store::test
