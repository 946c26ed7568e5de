/*
 * Exercises the credential store against a running Secret Service, first on its own and then
 * through the settings of a Store. Results are cross-checked from outside: lookupDirectly asks
 * libsecret without going through the credential store, and RawDb shows what the configs table
 * holds. Tests take their uuids from freshUuid, which records them so that TearDown can remove the
 * entries from the keyring.
 */
#include "StoreFixture.h"
#include "core/Uuid.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

namespace kestrel::store::test {
namespace {

// Runs against the session's real Secret Service (a throw-away keyring under
// scripts/with-test-session.sh).
class SecretServiceTest : public StoreTest {
protected:
    void SetUp() override
    {
        // Skipping returns from SetUp at once, so no store is opened. TearDown still runs, but
        // created is empty then and credentials is not touched.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is not set: no Secret Service to test against "
                            "(run under scripts/with-test-session.sh)";
        // Has to come before the base SetUp, so that the store is opened with the keyring.
        credentials = makeSecretServiceStore();
        StoreTest::SetUp();
    }
    void TearDown() override
    {
        // The keyring outlives the test's folder, so entries would stay behind. Uuids without an
        // entry do no harm, as removing a missing one succeeds.
        for (auto const& uuid : created)
            (void)credentials->remove(uuid);
    }
    std::string freshUuid()
    {
        created.push_back(uuid::v4());
        return created.back();
    }
    std::vector<std::string> created;
};

// What another program sees: the entry is filed under the program's schema with the row's uuid.
std::optional<std::string> lookupDirectly(std::string const& uuid)
{
    // The null name ends the attribute list.
    static SecretSchema const schema = { "io.kestrel.ApiKey", SECRET_SCHEMA_NONE,
        { { "uuid", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } }, 0, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    GError* error = nullptr;
    // The null after the uuid pair ends the variable arguments. A missing entry and a failed
    // lookup both come out as nullopt.
    gchar* value = secret_password_lookup_sync(&schema, nullptr, &error, "uuid", uuid.c_str(), nullptr);
    if (error)
        g_error_free(error);
    if (!value)
        return std::nullopt;
    // Copied first, because the buffer belongs to libsecret and is released with its own function.
    std::string out(value);
    secret_password_free(value);
    return out;
}

TEST_F(SecretServiceTest, StoreReplaceLookupAndRemove)
{
    auto const a = freshUuid();
    auto const b = freshUuid();
    // A missing entry is a successful lookup with no value, not an error.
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

// The probe of a first start finds the service and leaves the keyring as it was.
TEST_F(SecretServiceTest, ProbeFindsTheServiceAndWritesNothing)
{
    auto const uuid = freshUuid();
    ASSERT_TRUE(credentials->store(uuid, "kept"));
    EXPECT_TRUE(credentials->probe());
    EXPECT_EQ(lookupDirectly(uuid), std::optional<std::string>("kept"));
    EXPECT_EQ(lookupDirectly("kestrel-keyring-probe"), std::nullopt);
}

TEST_F(SecretServiceTest, SettingsKeyGoesToTheKeyringNotTheFile)
{
    Config config;
    config.Uuid = freshUuid();
    config.Apikey = "AIza-" + config.Uuid;
    ASSERT_TRUE(store->SaveOrUpdateConfig(config));
    EXPECT_EQ(lookupDirectly(config.Uuid), config.Apikey);
    // The column holds empty text, yet GetConfig below returns the full config: it puts the key
    // back in from the keyring.
    EXPECT_EQ(RawDb(dbPath()).scalar("SELECT apikey FROM configs"), "t:");
    EXPECT_EQ(store->GetConfig(), config);

    // Saving an empty key removes the keyring entry instead of storing an empty one.
    config.Apikey = "";
    ASSERT_TRUE(store->SaveOrUpdateConfig(config));
    EXPECT_EQ(lookupDirectly(config.Uuid), std::nullopt);
    EXPECT_EQ(store->GetConfig()->Apikey, "");
}

TEST_F(SecretServiceTest, LegacyKeyMovesIntoTheKeyring)
{
    auto const uuid = freshUuid();
    RawDb(dbPath()).exec("INSERT INTO configs (uuid, apikey) VALUES ('" + uuid + "', 'AIza-legacy')");
    // This read does the moving: it returns the key, files it in the keyring and empties the
    // column, so it must precede the two checks below.
    EXPECT_EQ(store->GetConfig()->Apikey, "AIza-legacy");
    EXPECT_EQ(lookupDirectly(uuid), std::optional<std::string>("AIza-legacy"));
    EXPECT_EQ(RawDb(dbPath()).scalar("SELECT apikey FROM configs"), "t:");
}

} // namespace
} // namespace kestrel::store::test
