// Settings: the configs row (its API key kept in the credential store) and
// the request settings beside it.

#include "store/StoreAccess.h"

#include <string>

namespace kestrel::store {

Result<Config> Store::GetConfig()
{
    auto config = TRY(m_impl->readFirst(configsTable(), " ORDER BY uuid LIMIT 1", [](Statement&) {}));

    if (!config.Apikey.empty()) {
        // A file from before keys moved out of it: move the key now. When the
        // credential store cannot take it, the column stays as it is.
        if (m_impl->credentials->store(config.Uuid, config.Apikey)) {
            // Clearing is retried on the next read if it fails; the key is
            // still right for this call.
            (void)m_impl->writeOne("UPDATE configs SET apikey = '' WHERE uuid = ?1",
                [&](Statement& s) { s.bind(1, std::string_view(config.Uuid)); });
        }
        return config;
    }

    auto key = TRY(m_impl->credentials->lookup(config.Uuid));
    config.Apikey = key.value_or(std::string {});
    return config;
}

Result<bool> Store::HasSavedConfig()
{
    std::shared_lock lock(m_impl->access);
    auto db = TRY(m_impl->pool.acquire());
    auto stmt = TRY(db->prepare("SELECT EXISTS (SELECT 1 FROM configs)"));
    TRY(stmt.step());
    return stmt.columnBool(0);
}

Result<void> Store::SaveOrUpdateConfig(Config const& config)
{
    if (!config.Apikey.empty())
        TRY_VOID(m_impl->credentials->store(config.Uuid, config.Apikey));
    else
        TRY_VOID(m_impl->credentials->remove(config.Uuid));

    return m_impl->write([&](Database& db) -> Result<void> {
        // Counted inside the write transaction, so two writers cannot both
        // decide to insert. A failed count counts as zero.
        int64_t count = 0;
        if (auto counter = db.prepare("SELECT count(*) FROM configs WHERE uuid = ?1")) {
            counter->bind(1, std::string_view(config.Uuid));
            if (auto row = counter->step(); row && *row)
                count = counter->columnInt64(0);
        }
        // The key column is always written as '' (the key is in the credential store).
        auto const& table = configsTable();
        auto const sql = count > 0 ? table.update("uuid") : table.insert();
        auto stmt = TRY(db.prepare(sql.c_str()));
        table.bind(stmt, config);
        return stmt.run();
    });
}

Result<RequestSettings> Store::GetRequestSettings(std::string const& configUuid)
{
    return m_impl->readFirst(
        requestSettingsTable(), " WHERE uuid = ?1", [&](Statement& s) { s.bind(1, std::string_view(configUuid)); });
}

Result<void> Store::SaveRequestSettings(RequestSettings const& settings)
{
    auto const& table = requestSettingsTable();
    return m_impl->writeOne(table.insertOrReplace().c_str(), [&](Statement& s) { table.bind(s, settings); });
}

} // namespace kestrel::store
