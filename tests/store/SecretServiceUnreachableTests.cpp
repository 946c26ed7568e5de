// A process of its own whose session bus address leads nowhere, so that the
// Secret Service cannot be reached.

#include "support/RawDb.h"
#include "store/Store.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrel::store::test {
namespace {

// The suite hook runs once, ahead of the first test, so no credential store has been made in this
// process when the address changes. The tests need no mock.
class UnreachableSecretService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrel-no-bus", 1);
    }
};

TEST_F(UnreachableSecretService, EveryCallFailsNamingTheService)
{
    auto const keys = makeSecretServiceStore();
    // One error is taken from each of the four calls, so that the same checks run on all of them.
    std::vector<Error> const errors = {
        keys->store("u", "AIza-unreachable-value").error(),
        keys->lookup("u").error(),
        keys->remove("u").error(),
        keys->probe().error(),
    };
    for (auto const& error : errors) {
        EXPECT_EQ(error.kind, ErrorKind::Credential);
        auto const prefix = std::string("the Secret Service is not reachable: ");
        // rfind with start position 0 can match only at the very beginning, which makes this a
        // starts-with test.
        ASSERT_EQ(error.message.rfind(prefix, 0), 0u) << error.message;
        EXPECT_GT(error.message.size(), prefix.size()) << "the library's own reason follows";
        EXPECT_EQ(error.message.find("AIza-unreachable-value"), std::string::npos) << error.message;
    }
}

TEST_F(UnreachableSecretService, SettingsAreNotSavedWithoutTheKeyring)
{
    TempDir dir;
    // Opening works without the keyring; the failure has to come from saving the key.
    auto store = Store::open(dir.path(), makeSecretServiceStore()).value();
    Config config;
    config.Uuid = "u";
    config.Apikey = "AIza-key";
    auto const saved = store->SaveOrUpdateConfig(config);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message.rfind("the Secret Service is not reachable: ", 0), 0u) << saved.error().message;
    // The failed save must leave no settings row behind.
    EXPECT_FALSE(store->HasSavedConfig().value());
}

} // namespace
} // namespace kestrel::store::test
