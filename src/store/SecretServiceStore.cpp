#include "store/CredentialStore.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace kestrel::store {

namespace {

// Entries are filed under this schema with one attribute, the settings row's
// uuid. The label is what keyring managers show.
SecretSchema const* apiKeySchema()
{
    static SecretSchema const schema = {
        "io.kestrel.ApiKey",
        SECRET_SCHEMA_NONE,
        {
            { "uuid", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

Error credentialError(std::string const& prefix, GError* error)
{
    std::string message = prefix;
    if (error && error->message)
        message += std::string(": ") + error->message;
    return Error::make(ErrorKind::Credential, std::move(message), error ? error->code : 0);
}

// The desktop's Secret Service through libsecret's synchronous calls.
// libsecret keeps one connection to the service per process; the calls below
// are serialised on a mutex so concurrent callers never race on it.
class SecretServiceStore final : public CredentialStore {
public:
    Result<void> store(std::string const& configUuid, std::string const& secret) override
    {
        std::lock_guard lock(m_mutex);
        TRY_VOID(connect());
        GError* raw = nullptr;
        auto const label = "Kestrel Gemini API key (" + configUuid + ")";
        bool const ok = secret_password_store_sync(apiKeySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
            secret.c_str(), nullptr, &raw, "uuid", configUuid.c_str(), nullptr);
        ErrorPtr error(raw);
        if (!ok)
            return fail(credentialError("could not save the API key in the Secret Service", error.get()));
        return {};
    }

    Result<std::optional<std::string>> lookup(std::string const& configUuid) override
    {
        std::lock_guard lock(m_mutex);
        TRY_VOID(connect());
        GError* raw = nullptr;
        gchar* password
            = secret_password_lookup_sync(apiKeySchema(), nullptr, &raw, "uuid", configUuid.c_str(), nullptr);
        ErrorPtr error(raw);
        if (error)
            return fail(credentialError("could not read the API key from the Secret Service", error.get()));
        if (!password)
            return std::optional<std::string> {};
        std::optional<std::string> result { std::string(password) };
        secret_password_free(password); // wipes the copy libsecret made
        return result;
    }

    Result<void> remove(std::string const& configUuid) override
    {
        std::lock_guard lock(m_mutex);
        TRY_VOID(connect());
        GError* raw = nullptr;
        // Returns false with no error when there was nothing to remove.
        secret_password_clear_sync(apiKeySchema(), nullptr, &raw, "uuid", configUuid.c_str(), nullptr);
        ErrorPtr error(raw);
        if (error)
            return fail(credentialError("could not remove the API key from the Secret Service", error.get()));
        return {};
    }

private:
    // Reaches the service first, so that "no service" reads as such rather
    // than as a failed store or lookup.
    Result<void> connect()
    {
        GError* raw = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
        ErrorPtr error(raw);
        if (!service)
            return fail(credentialError("the Secret Service is not reachable", error.get()));
        g_object_unref(service);
        return {};
    }

    std::mutex m_mutex;
};

} // namespace

std::shared_ptr<CredentialStore> makeSecretServiceStore() { return std::make_shared<SecretServiceStore>(); }

} // namespace kestrel::store
