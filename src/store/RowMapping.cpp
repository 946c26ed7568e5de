/*
 * Ties the record structs to their SQLite tables: each accessor builds one Table on its first call
 * and hands out the same const object afterwards. Callers take SQL text from that object, prepare
 * it on a Database, then use its bind() or read() on the Statement, so text and parameter numbers
 * must come from the same Table. Reply parts have no record struct, so their row is written by
 * hand at the end.
 */
#include "store/RowMapping.h"

namespace kestrel::store {

Table<Session> const& sessionsTable()
{
    using R = Session;
    // Write::Empty puts '' in the text and uses up no parameter: id is ?1, model ?2, and
    // create_time is ?3, not ?4.
    static Table<R> const table("sessions",
        { { "id", &R::ID, Write::RowId }, { "model", &R::Model }, { "apikey", &R::Apikey, Write::Empty },
            { "create_time", &R::CreateTime }, { "update_time", &R::UpdateTime }, { "session_name", &R::SessionName },
            { "uuid", &R::Uuid }, { "instruction", &R::Instruction } });
    return table;
}

Table<MessageRecord> const& messagesTable()
{
    using R = MessageRecord;
    static Table<R> const table("message_records",
        { { "id", &R::ID, Write::RowId }, { "time", &R::Time }, { "role", &R::Role }, { "message", &R::Message },
            { "is_error", &R::IsError }, { "err_info", &R::ErrInfo }, { "uuid", &R::Uuid }, { "msg_uuid", &R::MsgUUID },
            { "has_ext_files", &R::HasExtFiles }, { "response_is_error", &R::ResponseIsError },
            { "finished", &R::Finished } });
    return table;
}

Table<Config> const& configsTable()
{
    using R = Config;
    // The key here is uuid, so id is bound as an ordinary value and an ID of 0 is stored as 0. The
    // name "default" carries its own quotes because it is an SQL keyword and Table pastes names in
    // unquoted.
    static Table<R> const table("configs",
        { { "id", &R::ID }, { "last_modified", &R::LastModified }, { "apikey", &R::Apikey, Write::Empty },
            { "end_point", &R::EndPoint }, { "system_instruction", &R::SystemInstruction },
            { "\"default\"", &R::Default }, { "provider", &R::Provider }, { "uuid", &R::Uuid },
            { "default_model", &R::DefaultModel }, { "temperature", &R::Temperature }, { "top_p", &R::TopP },
            { "session_load_model", &R::SessionLoadModel }, { "new_session_use_default", &R::NewSessionUseDefault },
            { "gen_session_name", &R::GenSessionName }, { "gen_session_after", &R::GenSessionAfter },
            { "max_output_token", &R::MaxOutputToken }, { "harassment", &R::Harassment },
            { "hate_speech", &R::HateSpeech }, { "sexually_explicit", &R::SexuallyExplicit },
            { "dangerous", &R::Dangerous }, { "civic_integrity", &R::CivicIntegrity } });
    return table;
}

Table<ExtFiles> const& extFilesTable()
{
    using R = ExtFiles;
    // id is still read back as column 0, but INSERT omits it, so path is ?1.
    static Table<R> const table("ext_files",
        { { "id", &R::ID, Write::Never }, { "path", &R::Path }, { "msg_uuid", &R::MsgUUID }, { "type", &R::Type } });
    return table;
}

Table<InlineData> const& imagesTable()
{
    using R = InlineData;
    // Data is bound without a copy, so the record must stay alive and unchanged until the
    // statement has run.
    static Table<R> const table("inline_data",
        { { "id", &R::ID, Write::Never }, { "create_time", &R::CreateTime }, { "uuid", &R::UUID },
            { "msg_uuid", &R::MsgUUID }, { "session_uuid", &R::SessionUUID }, { "mime_type", &R::MIMEType },
            { "data", &R::Data, Write::Large } });
    return table;
}

Table<RequestSettings> const& requestSettingsTable()
{
    using R = RequestSettings;
    static Table<R> const table("request_settings",
        { { "uuid", &R::Uuid }, { "temperature_default", &R::TemperatureDefault }, { "top_p_default", &R::TopPDefault },
            { "let_google_store", &R::LetGoogleStore }, { "store_refused", &R::StoreRefused },
            { "store_refused_endpoint", &R::StoreRefusedEndpoint } });
    return table;
}

Result<void> insertReplyParts(Database& db, std::string_view msgUuid, std::string_view parts, int64_t createTime)
{
    // id is left out, so SQLite assigns it.
    auto stmt = TRY(db.prepare("INSERT INTO reply_parts (msg_uuid, parts, create_time) VALUES (?1, ?2, ?3)"));
    stmt.bind(1, msgUuid).bind(2, parts).bind(3, createTime);
    return stmt.run();
}

} // namespace kestrel::store
