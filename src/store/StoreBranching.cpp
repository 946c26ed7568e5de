// Branching: a new session holding a copy of another up to one of its
// messages, with everything stored beside the copied records.

#include "core/Uuid.h"
#include "store/StoreAccess.h"

#include <string>
#include <utility>
#include <vector>

namespace kestrel::store {

namespace {

// Every occurrence of `from` in `text` replaced by `to`.
void replaceAll(std::string& text, std::string const& from, std::string const& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The records of session `sourceUuid` in time order up to the message
// `msgUuid` (with it when `includeMessage`); "record not found" when the
// session does not hold it.
Result<std::vector<MessageRecord>> recordsUpTo(
    Database& db, std::string const& sourceUuid, std::string const& msgUuid, bool includeMessage)
{
    std::vector<MessageRecord> records;
    auto const& table = messagesTable();
    auto messages = TRY(db.prepare((table.select() + " WHERE uuid = ?1 ORDER BY time ASC").c_str()));
    messages.bind(1, std::string_view(sourceUuid));
    while (TRY(messages.step())) {
        auto record = table.read(messages);
        if (record.MsgUUID == msgUuid) {
            if (includeMessage)
                records.push_back(std::move(record));
            return records;
        }
        records.push_back(std::move(record));
    }
    return fail(recordNotFound());
}

// Copies the rows stored beside message `oldMsg` to `record` (already given
// its new ids, its text still the old one's): attachment rows, generated
// images under new ids (copied as stored, no decoding) with the links in the
// text and the image parts naming them following them, reply parts, extras
// and answering model; then the record itself.
Result<void> copyMessage(Database& db, MessageRecord record, std::string const& oldMsg)
{
    auto files = TRY(db.prepare("INSERT INTO ext_files (path, msg_uuid, type) SELECT path, ?1, type FROM ext_files "
                                "WHERE msg_uuid = ?2 ORDER BY id"));
    files.bind(1, std::string_view(record.MsgUUID)).bind(2, std::string_view(oldMsg));
    TRY_VOID(files.run());

    std::string parts;
    bool hasParts = false;
    auto partsRow = TRY(db.prepare("SELECT parts FROM reply_parts WHERE msg_uuid = ?1 ORDER BY id LIMIT 1"));
    partsRow.bind(1, std::string_view(oldMsg));
    if (TRY(partsRow.step())) {
        parts = partsRow.columnText(0);
        hasParts = true;
    }

    std::vector<std::pair<int64_t, std::string>> images;
    auto list = TRY(db.prepare("SELECT id, uuid FROM inline_data WHERE msg_uuid = ?1 ORDER BY id"));
    list.bind(1, std::string_view(oldMsg));
    while (TRY(list.step()))
        images.emplace_back(list.columnInt64(0), list.columnText(1));
    for (auto const& [rowId, oldImage] : images) {
        auto newImage = uuid::v1();
        auto copy = TRY(db.prepare("INSERT INTO inline_data (create_time, uuid, msg_uuid, session_uuid, mime_type, "
                                   "data) SELECT create_time, ?1, ?2, ?3, mime_type, data FROM inline_data WHERE id = ?4"));
        copy.bind(1, std::string_view(newImage))
            .bind(2, std::string_view(record.MsgUUID))
            .bind(3, std::string_view(record.Uuid))
            .bind(4, rowId);
        TRY_VOID(copy.run());
        replaceAll(record.Message, "/datainsqlitedb/" + oldImage, "/datainsqlitedb/" + newImage);
        replaceAll(parts, "\"" + oldImage + "\"", "\"" + newImage + "\"");
    }
    if (hasParts)
        TRY_VOID(insertReplyParts(db, record.MsgUUID, parts, record.Time));

    auto extras = TRY(db.prepare("INSERT INTO reply_extras (msg_uuid, kind, data, create_time) SELECT ?1, kind, data, "
                                 "create_time FROM reply_extras WHERE msg_uuid = ?2 ORDER BY id"));
    extras.bind(1, std::string_view(record.MsgUUID)).bind(2, std::string_view(oldMsg));
    TRY_VOID(extras.run());
    auto versions = TRY(db.prepare("INSERT INTO reply_model_versions (msg_uuid, model_version, create_time) SELECT ?1, "
                                   "model_version, create_time FROM reply_model_versions WHERE msg_uuid = ?2 ORDER BY id"));
    versions.bind(1, std::string_view(record.MsgUUID)).bind(2, std::string_view(oldMsg));
    TRY_VOID(versions.run());

    auto insert = TRY(db.prepare(messagesTable().insert().c_str()));
    messagesTable().bind(insert, record);
    return insert.run();
}

} // namespace

Result<void> Store::BranchSession(
    std::string const& sourceUuid, std::string const& msgUuid, bool includeMessage, std::string const& newUuid)
{
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        auto const& sessions = sessionsTable();
        auto query = TRY(db.prepare((sessions.select() + " WHERE uuid = ?1 ORDER BY id LIMIT 1").c_str()));
        query.bind(1, std::string_view(sourceUuid));
        if (!TRY(query.step()))
            return fail(recordNotFound());
        auto session = sessions.read(query);
        auto records = TRY(recordsUpTo(db, sourceUuid, msgUuid, includeMessage));

        // The copy's row: the source's model, name and instruction, made now.
        session.ID = 0;
        session.CreateTime = session.UpdateTime = nowSeconds();
        session.Uuid = newUuid;
        auto insertSession = TRY(db.prepare(sessions.insert().c_str()));
        sessions.bind(insertSession, session);
        TRY_VOID(insertSession.run());

        for (auto& record : records) {
            auto const oldMsg = record.MsgUUID;
            record.ID = 0;
            record.Uuid = newUuid;
            record.MsgUUID = uuid::v1();
            TRY_VOID(copyMessage(db, std::move(record), oldMsg));
        }
        return {};
    }));
    m_impl->indexNewRows();
    return {};
}

} // namespace kestrel::store
