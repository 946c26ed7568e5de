/*
 * Keeps one secret per config uuid in a map whose every access takes the same mutex, so threads
 * can share one store.
 */
#include "store/CredentialStore.h"

#include <map>
#include <mutex>

namespace kestrel::store {

namespace {

// Keys kept in this process only; for tests and the headless driver.
class MemoryCredentialStore final : public CredentialStore {
public:
    Result<void> store(std::string const& configUuid, std::string const& secret) override
    {
        std::lock_guard lock(m_mutex);
        // Inserts or overwrites: a second store for the same uuid replaces the first secret.
        m_entries[configUuid] = secret;
        return {};
    }

    Result<std::optional<std::string>> lookup(std::string const& configUuid) override
    {
        std::lock_guard lock(m_mutex);
        auto const it = m_entries.find(configUuid);
        // An unknown uuid is a successful result holding an empty optional, not an error.
        if (it == m_entries.end())
            return std::optional<std::string> {};
        // Copied while the lock is held, so a later store or remove cannot change the caller's
        // string.
        return std::optional<std::string> { it->second };
    }

    Result<void> remove(std::string const& configUuid) override
    {
        std::lock_guard lock(m_mutex);
        // Erasing an absent uuid does nothing, so removing twice also succeeds.
        m_entries.erase(configUuid);
        return {};
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_entries;
};

} // namespace

std::shared_ptr<CredentialStore> makeMemoryCredentialStore() { return std::make_shared<MemoryCredentialStore>(); }

} // namespace kestrel::store
