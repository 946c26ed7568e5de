#pragma once

#include "core/Result.h"

#include <memory>
#include <optional>
#include <string>

namespace kestrel::store {

// The fixed beginnings of a credential store's failures that callers tell
// apart; the page maps them to its own messages. Anything else is a failure
// of the store itself, with the library's text.
// No keyring service answers on the session bus (no Secret Service running).
inline constexpr char const* kKeyringUnavailable = "the Secret Service is not reachable";
// The keyring holding the key is locked and its unlock prompt was dismissed.
inline constexpr char const* kKeyringPromptDismissed = "the keyring stayed locked: the unlock prompt was dismissed";

// Where API keys live: one entry per settings row, named by the row's uuid.
// The database file never holds a key.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Replaces any earlier value for the row.
    [[nodiscard]] virtual Result<void> store(std::string const& configUuid, std::string const& secret) = 0;
    // nullopt when the row has no entry.
    [[nodiscard]] virtual Result<std::optional<std::string>> lookup(std::string const& configUuid) = 0;
    // Removing a missing entry succeeds.
    [[nodiscard]] virtual Result<void> remove(std::string const& configUuid) = 0;
    // Whether the store can be reached, told before anything is stored (a
    // first start): writes nothing, reads no key and shows no unlock prompt.
    // Fails with the same texts as the calls above would. Stores that are
    // always there (process memory, the Credential Manager) succeed.
    [[nodiscard]] virtual Result<void> probe() { return {}; }
};

#ifdef _WIN32
// The Windows Credential Manager: one generic credential per row, its target
// "io.kestrel.ApiKey/uuid=<row uuid>" (the Secret Service schema and attribute).
std::shared_ptr<CredentialStore> makeCredentialManagerStore();

// The target name of a row's entry.
std::string credentialTarget(std::string const& configUuid);
#else
// The desktop's Secret Service (gnome-keyring, KWallet, ...) through libsecret.
std::shared_ptr<CredentialStore> makeSecretServiceStore();
#endif

// A process-local store for tests and the headless driver.
std::shared_ptr<CredentialStore> makeMemoryCredentialStore();

} // namespace kestrel::store
