#include "app/KeyringWarmup.h"

#include <libsecret/secret.h>

#include <thread>

namespace kestrel::app {

void warmUpSecretService()
{
    std::thread([] {
        GError* error = nullptr;
        // Failure is not an error here: the lookup that needs the service
        // reports it when it happens.
        if (SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error))
            g_object_unref(service);
        g_clear_error(&error);
    }).detach();
}

} // namespace kestrel::app
