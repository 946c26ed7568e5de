// Settings: the configs row (its API key kept in the credential store) and
// the request settings beside it.

#include "store/StoreAccess.h"

#include <string>

namespace kestrel::store {

namespace {

Config readConfig(Statement const& row)
{
    Config c;
    c.ID = static_cast<uint64_t>(row.columnInt64(0));
    c.LastModified = row.columnInt64(1);
    c.Apikey = row.columnText(2);
    c.EndPoint = row.columnText(3);
    c.SystemInstruction = row.columnText(4);
    c.Default = row.columnBool(5);
    c.Provider = row.columnText(6);
    c.Uuid = row.columnText(7);
    c.DefaultModel = row.columnText(8);
    c.Temperature = static_cast<float>(row.columnDouble(9));
    c.TopP = static_cast<float>(row.columnDouble(10));
    c.SessionLoadModel = row.columnInt64(11);
    c.NewSessionUseDefault = row.columnBool(12);
    c.GenSessionName = row.columnBool(13);
    c.GenSessionAfter = row.columnInt64(14);
    c.MaxOutputToken = static_cast<int32_t>(row.columnInt64(15));
    c.Harassment = row.columnInt64(16);
    c.HateSpeech = row.columnInt64(17);
    c.SexuallyExplicit = row.columnInt64(18);
    c.Dangerous = row.columnInt64(19);
    c.CivicIntegrity = row.columnInt64(20);
    return c;
}

// Parameters ?1..?20 of both the insert and the update of a settings row. The
// key column is always written as the literal '' and never bound.
void bindConfig(Statement& stmt, Config const& c)
{
    stmt.bind(1, static_cast<int64_t>(c.ID))
        .bind(2, c.LastModified)
        .bind(3, std::string_view(c.EndPoint))
        .bind(4, std::string_view(c.SystemInstruction))
        .bindBool(5, c.Default)
        .bind(6, std::string_view(c.Provider))
        .bind(7, std::string_view(c.Uuid))
        .bind(8, std::string_view(c.DefaultModel))
        .bind(9, static_cast<double>(c.Temperature))
        .bind(10, static_cast<double>(c.TopP))
        .bind(11, c.SessionLoadModel)
        .bindBool(12, c.NewSessionUseDefault)
        .bindBool(13, c.GenSessionName)
        .bind(14, c.GenSessionAfter)
        .bind(15, int64_t { c.MaxOutputToken })
        .bind(16, c.Harassment)
        .bind(17, c.HateSpeech)
        .bind(18, c.SexuallyExplicit)
        .bind(19, c.Dangerous)
        .bind(20, c.CivicIntegrity);
}

} // namespace

Result<Config> Store::GetConfig()
{
    auto config = TRY(m_impl->readFirst<Config>(
        "SELECT id, last_modified, apikey, end_point, system_instruction, \"default\", provider, uuid, default_model, "
        "temperature, top_p, session_load_model, new_session_use_default, gen_session_name, gen_session_after, "
        "max_output_token, harassment, hate_speech, sexually_explicit, dangerous, civic_integrity "
        "FROM configs ORDER BY uuid LIMIT 1",
        [](Statement&) {}, readConfig));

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
        if (count > 0) {
            auto update = TRY(db.prepare(
                "UPDATE configs SET id = ?1, last_modified = ?2, apikey = '', end_point = ?3, system_instruction = ?4, "
                "\"default\" = ?5, provider = ?6, default_model = ?8, temperature = ?9, top_p = ?10, "
                "session_load_model = ?11, new_session_use_default = ?12, gen_session_name = ?13, "
                "gen_session_after = ?14, max_output_token = ?15, harassment = ?16, hate_speech = ?17, "
                "sexually_explicit = ?18, dangerous = ?19, civic_integrity = ?20 WHERE uuid = ?7"));
            bindConfig(update, config);
            return update.run();
        }
        auto insert = TRY(db.prepare(
            "INSERT INTO configs (id, last_modified, apikey, end_point, system_instruction, \"default\", provider, uuid, "
            "default_model, temperature, top_p, session_load_model, new_session_use_default, gen_session_name, "
            "gen_session_after, max_output_token, harassment, hate_speech, sexually_explicit, dangerous, "
            "civic_integrity) VALUES (?1, ?2, '', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
            "?18, ?19, ?20)"));
        bindConfig(insert, config);
        return insert.run();
    });
}

Result<RequestSettings> Store::GetRequestSettings(std::string const& configUuid)
{
    return m_impl->readFirst<RequestSettings>(
        "SELECT uuid, temperature_default, top_p_default, let_google_store, store_refused, store_refused_endpoint "
        "FROM request_settings WHERE uuid = ?1",
        [&](Statement& s) { s.bind(1, std::string_view(configUuid)); },
        +[](Statement const& row) {
            return RequestSettings { row.columnText(0), row.columnBool(1), row.columnBool(2), row.columnBool(3),
                row.columnBool(4), row.columnText(5) };
        });
}

Result<void> Store::SaveRequestSettings(RequestSettings const& settings)
{
    return m_impl->writeOne("INSERT OR REPLACE INTO request_settings (uuid, temperature_default, top_p_default, "
                            "let_google_store, store_refused, store_refused_endpoint) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        [&](Statement& s) {
            s.bind(1, std::string_view(settings.Uuid))
                .bindBool(2, settings.TemperatureDefault)
                .bindBool(3, settings.TopPDefault)
                .bindBool(4, settings.LetGoogleStore)
                .bindBool(5, settings.StoreRefused)
                .bind(6, std::string_view(settings.StoreRefusedEndpoint));
        });
}

} // namespace kestrel::store
