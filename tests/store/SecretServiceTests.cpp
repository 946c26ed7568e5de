// The Secret Service behind CredentialStore: the keyrings' common cases
// (support/CredentialStoreContract.h) and its own probe.

#include "support/CredentialStoreContract.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

namespace kestrel::store::test {
namespace {

// Runs against the session's real Secret Service (a throw-away keyring under
// scripts/with-test-session.sh).
struct SecretServiceKeyring {
    static std::string unavailable()
    {
        return std::getenv("DBUS_SESSION_BUS_ADDRESS") ? ""
                                                       : "DBUS_SESSION_BUS_ADDRESS is not set: no Secret Service to test "
                                                         "against (run under scripts/with-test-session.sh)";
    }
    static std::shared_ptr<CredentialStore> make() { return makeSecretServiceStore(); }

    // What another program sees: the entry is filed under the program's schema with the row's uuid.
    static std::optional<std::string> lookupDirectly(std::string const& uuid)
    {
        static SecretSchema const schema = { "io.kestrel.ApiKey", SECRET_SCHEMA_NONE,
            { { "uuid", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } }, 0, nullptr,
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(&schema, nullptr, &error, "uuid", uuid.c_str(), nullptr);
        if (error)
            g_error_free(error);
        if (!value)
            return std::nullopt;
        std::string out(value);
        secret_password_free(value);
        return out;
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(SecretService, CredentialStoreContract, SecretServiceKeyring);

class SecretServiceTest : public CredentialStoreContract<SecretServiceKeyring> { };

// The probe of a first start finds the service and leaves the keyring as it was.
TEST_F(SecretServiceTest, ProbeFindsTheServiceAndWritesNothing)
{
    auto const uuid = freshUuid();
    ASSERT_TRUE(credentials->store(uuid, "kept"));
    EXPECT_TRUE(credentials->probe());
    EXPECT_EQ(lookupDirectly(uuid), std::optional<std::string>("kept"));
    EXPECT_EQ(lookupDirectly("kestrel-keyring-probe"), std::nullopt);
}

} // namespace
} // namespace kestrel::store::test
