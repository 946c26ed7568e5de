#pragma once

// What every keyring behind CredentialStore must do, as one typed suite run
// against each implementation (the Secret Service on Linux, the Credential
// Manager on Windows). An implementation's test file supplies a Keyring type:
//
//   struct Keyring {
//       // Why the suite cannot run here (no service to talk to), or "".
//       static std::string unavailable();
//       static std::shared_ptr<kestrel::store::CredentialStore> make();
//       // What another program sees under the row's uuid, read with the
//       // platform's own API rather than through the store.
//       static std::optional<std::string> lookupDirectly(std::string const& uuid);
//   };
//
// and instantiates the suite:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, CredentialStoreContract, Keyring);

#include "core/Uuid.h"
#include "support/StoreFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrel::store::test {

template<typename Keyring>
class CredentialStoreContract : public StoreTest {
protected:
    void SetUp() override
    {
        if (auto const why = Keyring::unavailable(); !why.empty())
            GTEST_SKIP() << why;
        credentials = Keyring::make();
        StoreTest::SetUp();
    }
    void TearDown() override
    {
        for (auto const& uuid : created)
            (void)credentials->remove(uuid);
    }
    // A uuid of this test's own, whose entry is removed afterwards.
    std::string freshUuid()
    {
        created.push_back(uuid::v4());
        return created.back();
    }
    static std::optional<std::string> lookupDirectly(std::string const& uuid) { return Keyring::lookupDirectly(uuid); }

    std::vector<std::string> created;
};

TYPED_TEST_SUITE_P(CredentialStoreContract);

TYPED_TEST_P(CredentialStoreContract, StoreReplaceLookupAndRemove)
{
    auto& credentials = this->credentials;
    auto const a = this->freshUuid();
    auto const b = this->freshUuid();
    EXPECT_EQ(credentials->lookup(a).value(), std::nullopt);
    ASSERT_TRUE(credentials->store(a, "first"));
    ASSERT_TRUE(credentials->store(a, "second"));
    ASSERT_TRUE(credentials->store(b, "other"));
    EXPECT_EQ(credentials->lookup(a).value(), std::optional<std::string>("second"));
    EXPECT_EQ(this->lookupDirectly(a), std::optional<std::string>("second"));
    EXPECT_EQ(credentials->lookup(b).value(), std::optional<std::string>("other"));

    ASSERT_TRUE(credentials->remove(a));
    EXPECT_EQ(credentials->lookup(a).value(), std::nullopt);
    EXPECT_TRUE(credentials->remove(a)) << "removing a missing entry succeeds";
    EXPECT_EQ(credentials->lookup(b).value(), std::optional<std::string>("other"));
}

TYPED_TEST_P(CredentialStoreContract, SettingsKeyGoesToTheKeyringNotTheFile)
{
    auto& store = this->store;
    Config config;
    config.Uuid = this->freshUuid();
    config.Apikey = "AIza-" + config.Uuid;
    ASSERT_TRUE(store->SaveOrUpdateConfig(config));
    EXPECT_EQ(this->lookupDirectly(config.Uuid), config.Apikey);
    EXPECT_EQ(RawDb(this->dbPath()).scalar("SELECT apikey FROM configs"), "t:");
    EXPECT_EQ(store->GetConfig(), config);

    config.Apikey = "";
    ASSERT_TRUE(store->SaveOrUpdateConfig(config));
    EXPECT_EQ(this->lookupDirectly(config.Uuid), std::nullopt);
    EXPECT_EQ(store->GetConfig()->Apikey, "");
}

TYPED_TEST_P(CredentialStoreContract, LegacyKeyMovesIntoTheKeyring)
{
    auto const uuid = this->freshUuid();
    RawDb(this->dbPath()).exec("INSERT INTO configs (uuid, apikey) VALUES ('" + uuid + "', 'AIza-legacy')");
    EXPECT_EQ(this->store->GetConfig()->Apikey, "AIza-legacy");
    EXPECT_EQ(this->lookupDirectly(uuid), std::optional<std::string>("AIza-legacy"));
    EXPECT_EQ(RawDb(this->dbPath()).scalar("SELECT apikey FROM configs"), "t:");
}

REGISTER_TYPED_TEST_SUITE_P(
    CredentialStoreContract, StoreReplaceLookupAndRemove, SettingsKeyGoesToTheKeyringNotTheFile, LegacyKeyMovesIntoTheKeyring);

} // namespace kestrel::store::test
