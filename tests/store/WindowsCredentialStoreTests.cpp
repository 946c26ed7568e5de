// The Credential Manager behind CredentialStore (under Wine, its own prefix's
// store): the keyrings' common cases (support/CredentialStoreContract.h),
// plus the data folder and non-ASCII paths of the Windows build.

#include "support/CredentialStoreContract.h"
#include "core/Utf8Path.h"
#include "core/Uuid.h"
#include "store/DataFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <wincred.h>

#include <cstdlib>

namespace kestrel::store::test {
namespace {

// Runs the shared credential suite against the Windows keyring, then tests the profile folder,
// store paths and uuids. The suite writes through make() and reads back through lookupDirectly(),
// which bypasses the store, so both sides must agree on target and encoding. The plain tests below
// leave the keyring alone; the path test uses in-memory credentials.
struct CredentialManagerKeyring {
    static std::string unavailable() { return ""; }
    static std::shared_ptr<CredentialStore> make() { return makeCredentialManagerStore(); }

    // What another program sees: a generic credential under the documented target.
    static std::optional<std::string> lookupDirectly(std::string const& uuid)
    {
        std::string const target = "io.kestrel.ApiKey/uuid=" + uuid;
        // Widening byte by byte holds only for ASCII, which the prefix and the suite's
        // hex-and-hyphen uuids are.
        std::wstring const wide(target.begin(), target.end());
        PCREDENTIALW raw = nullptr;
        if (!CredReadW(wide.c_str(), CRED_TYPE_GENERIC, 0, &raw))
            return std::nullopt;
        // The blob is sized in bytes and must be copied before CredFree releases it.
        std::string out(reinterpret_cast<char const*>(raw->CredentialBlob), raw->CredentialBlobSize);
        CredFree(raw);
        return out;
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(CredentialManager, CredentialStoreContract, CredentialManagerKeyring);

TEST(WindowsDataFolder, IsInTheProfileFolder)
{
    wchar_t const* saved = _wgetenv(L"USERPROFILE");
    std::wstring const before = saved ? saved : L"";
    _wputenv_s(L"USERPROFILE", L"C:\\Users\\Zo\u00eb");
    auto const folder = getConfigDir();
    // An empty value removes the variable, so an unset one ends up unset again. Restoring comes
    // before ASSERT_TRUE, which returns from the test on failure.
    _wputenv_s(L"USERPROFILE", before.c_str());
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(utf8Of(*folder), "C:\\Users\\Zo\xc3\xab\\.kestrel_talk");
}

TEST(WindowsPaths, AStoreInAFolderWithNonAsciiCharactersOpensAndReopens)
{
    TempDir dir;
    auto const dataDir = dir.path() / pathFromUtf8("Zo\xc3\xab \xe6\x95\xb0\xe6\x8d\xae") / ".kestrel_talk";
    {
        auto opened = Store::open(dataDir, makeMemoryCredentialStore());
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        Session s;
        s.Uuid = "u";
        ASSERT_TRUE((*opened)->SaveSession(s));
    }
    EXPECT_TRUE(std::filesystem::exists(dataDir / "app.db"));
    // The first result has gone out of scope, so the session counted below has to come from the
    // file.
    auto reopened = Store::open(dataDir, makeMemoryCredentialStore());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
    EXPECT_EQ((*reopened)->QueryAllSessions().value().size(), 1u);
}

TEST(WindowsUuid, VersionsAndFormAreThoseOfLibuuid)
{
    for (auto const& [id, version] : { std::pair { uuid::v1(), '1' }, std::pair { uuid::v4(), '4' } }) {
        ASSERT_EQ(id.size(), 36u) << id;
        // In the 8-4-4-4-12 form, index 14 holds the version digit and index 19 the variant.
        EXPECT_EQ(id[14], version) << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << "RFC 4122 variant: " << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    }
    EXPECT_NE(uuid::v4(), uuid::v4());
}

} // namespace
} // namespace kestrel::store::test
