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

struct UnrefObject {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, UnrefObject>;
using CollectionPtr = std::unique_ptr<SecretCollection, UnrefObject>;

struct FreeItems {
    void operator()(GList* items) const noexcept { g_list_free_full(items, g_object_unref); }
};
using ItemsPtr = std::unique_ptr<GList, FreeItems>;

struct UnrefTable {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};

struct UnrefValue {
    void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};

Error credentialError(std::string const& prefix, GError const* error)
{
    std::string message = prefix;
    if (error && error->message)
        message += std::string(": ") + error->message;
    return Error::make(ErrorKind::Credential, std::move(message), error ? error->code : 0);
}

// True when the error says nothing on the bus answers for the Secret Service
// (it went away, or was never there), rather than that the service refused.
bool serviceMissing(GError const* error)
{
    if (!error || error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

Error operationError(std::string const& prefix, GError const* error)
{
    return credentialError(serviceMissing(error) ? kKeyringUnavailable : prefix, error);
}

Error promptDismissed() { return Error::make(ErrorKind::Credential, kKeyringPromptDismissed); }

// Unlocks one locked object (an item or a collection) through the service's
// own unlock prompt, which the desktop shows. A dismissed prompt unlocks
// nothing and says so.
Result<void> unlock(SecretService* service, gpointer object, std::string const& prefix)
{
    GList one { object, nullptr, nullptr };
    GList* unlocked = nullptr;
    GError* raw = nullptr;
    int const count = secret_service_unlock_sync(service, &one, nullptr, &unlocked, &raw);
    ErrorPtr error(raw);
    g_list_free_full(unlocked, g_object_unref);
    if (error)
        return fail(operationError(prefix, error.get()));
    if (count < 1)
        return fail(promptDismissed());
    return {};
}

// The desktop's Secret Service through libsecret's synchronous calls, which
// run on worker threads. libsecret keeps one connection to the service per
// process; the calls below are serialised on a mutex so concurrent callers
// never race on it. A locked keyring is unlocked with the service's prompt
// (libsecret hands the prompt's D-Bus object to the service, which shows it),
// so a dismissed prompt can be told from a missing key.
class SecretServiceStore final : public CredentialStore {
public:
    Result<void> store(std::string const& configUuid, std::string const& secret) override
    {
        static char const* const prefix = "could not save the API key in the Secret Service";
        std::lock_guard lock(m_mutex);
        auto service = TRY(connect());
        GError* raw = nullptr;
        // The default collection, unlocked first so that its prompt's answer is
        // known; when there is none the store below lets the service create it.
        CollectionPtr collection(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
        ErrorPtr aliasError(raw);
        if (aliasError)
            return fail(operationError(prefix, aliasError.get()));
        if (collection && secret_collection_get_locked(collection.get()))
            TRY_VOID(unlock(service.get(), collection.get(), prefix));

        raw = nullptr;
        auto const label = "Kestrel Gemini API key (" + configUuid + ")";
        bool const ok = secret_password_store_sync(apiKeySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
            secret.c_str(), nullptr, &raw, "uuid", configUuid.c_str(), nullptr);
        ErrorPtr error(raw);
        if (!ok)
            return fail(operationError(prefix, error.get()));
        return {};
    }

    Result<std::optional<std::string>> lookup(std::string const& configUuid) override
    {
        static char const* const prefix = "could not read the API key from the Secret Service";
        std::lock_guard lock(m_mutex);
        auto service = TRY(connect());
        std::unique_ptr<GHashTable, UnrefTable> attributes(
            secret_attributes_build(apiKeySchema(), "uuid", configUuid.c_str(), nullptr));
        GError* raw = nullptr;
        // Locked items are found too (no SECRET_SEARCH_UNLOCK): unlocking is
        // done below, where a dismissed prompt can be seen. The secrets of
        // unlocked items come with the search.
        auto const flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
        ItemsPtr items(secret_service_search_sync(service.get(), apiKeySchema(), attributes.get(), flags, nullptr, &raw));
        ErrorPtr error(raw);
        if (error)
            return fail(operationError(prefix, error.get()));
        if (!items)
            return std::optional<std::string> {};
        auto* item = SECRET_ITEM(items.get()->data);
        std::unique_ptr<SecretValue, UnrefValue> value(secret_item_get_secret(item));
        if (!value) {
            if (secret_item_get_locked(item))
                TRY_VOID(unlock(service.get(), item, prefix));
            raw = nullptr;
            bool const loaded = secret_item_load_secret_sync(item, nullptr, &raw);
            ErrorPtr loadError(raw);
            if (!loaded)
                return fail(operationError(prefix, loadError.get()));
            value.reset(secret_item_get_secret(item));
        }
        if (!value)
            return fail(promptDismissed()); // still locked: nothing to read
        gchar const* text = secret_value_get_text(value.get());
        if (!text)
            return fail(Error::make(ErrorKind::Credential, std::string(prefix) + ": the stored key is not text"));
        return std::optional<std::string> { std::string(text) };
    }

    Result<void> remove(std::string const& configUuid) override
    {
        std::lock_guard lock(m_mutex);
        auto const service = TRY(connect());
        GError* raw = nullptr;
        // Returns false with no error when there was nothing to remove.
        secret_password_clear_sync(apiKeySchema(), nullptr, &raw, "uuid", configUuid.c_str(), nullptr);
        ErrorPtr error(raw);
        if (error)
            return fail(operationError("could not remove the API key from the Secret Service", error.get()));
        return {};
    }

    Result<void> probe() override
    {
        std::lock_guard lock(m_mutex);
        auto const service = TRY(connect());
        // libsecret keeps the connected service for the process, so a service
        // that has gone since is only seen by a call: a search that matches
        // nothing (no row uuid looks like this), for unlocked items only, so
        // that no unlock prompt is shown and no secret is read.
        std::unique_ptr<GHashTable, UnrefTable> attributes(
            secret_attributes_build(apiKeySchema(), "uuid", "kestrel-keyring-probe", nullptr));
        GError* raw = nullptr;
        ItemsPtr items(
            secret_service_search_sync(service.get(), apiKeySchema(), attributes.get(), SECRET_SEARCH_NONE, nullptr, &raw));
        ErrorPtr error(raw);
        if (error)
            return fail(operationError("could not reach the Secret Service", error.get()));
        return {};
    }

private:
    // Reaches the service and opens its session first, so that "no service"
    // reads as such rather than as a failed store or lookup. Opening the
    // session is a call to the service: a bus without one fails here.
    Result<ServicePtr> connect()
    {
        GError* raw = nullptr;
        ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        ErrorPtr error(raw);
        if (!service)
            return fail(credentialError(kKeyringUnavailable, error.get()));
        return service;
    }

    std::mutex m_mutex;
};

} // namespace

std::shared_ptr<CredentialStore> makeSecretServiceStore() { return std::make_shared<SecretServiceStore>(); }

} // namespace kestrel::store
