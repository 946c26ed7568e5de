// Message rows: the records of an exchange (as it runs and once it ends),
// with the reply's extras, parts and answering model beside them; reading a
// session's history back; removing one record.

#include "store/StoreAccess.h"

#include <initializer_list>
#include <iterator>

namespace kestrel::store {

namespace {

// The records, then the reply's extras, on one connection inside the
// caller's transaction.
Result<void> insertRecords(Database& db, std::initializer_list<MessageRecord const*> records,
    std::vector<ReplyExtra> const& extras, MessageRecord const& reply, std::string const& replyParts)
{
    // Parts belong to the reply alone, and an empty string means there are none, so no row is
    // written.
    if (!replyParts.empty())
        TRY_VOID(insertReplyParts(db, reply.MsgUUID, replyParts, reply.Time));
    for (auto const* record : records) {
        // A record stored while its exchange ran (the prompt, the reply so
        // far) is replaced by this one.
        auto gone = TRY(db.prepare("DELETE FROM message_records WHERE msg_uuid = ?1"));
        // Matching on msg_uuid makes repeated saves of a record leave one row; on a first save
        // nothing matches. Rows in other tables that name the message, such as its images, are not
        // touched.
        gone.bind(1, std::string_view(record->MsgUUID));
        TRY_VOID(gone.run());
        auto stmt = TRY(db.prepare(messagesTable().insert().c_str()));
        messagesTable().bind(stmt, *record);
        TRY_VOID(stmt.run());
    }
    for (auto const& extra : extras) {
        // The answering model travels among the extras but goes to a table of its own, which has
        // no kind column; GetReplyExtras puts the kind back when reading.
        if (extra.Kind == kModelVersionKind) {
            auto stmt = TRY(db.prepare(
                "INSERT INTO reply_model_versions (msg_uuid, model_version, create_time) VALUES (?1, ?2, ?3)"));
            stmt.bind(1, std::string_view(extra.MsgUUID)).bind(2, std::string_view(extra.Data)).bind(3, extra.CreateTime);
            TRY_VOID(stmt.run());
            continue;
        }
        auto stmt
            = TRY(db.prepare("INSERT INTO reply_extras (msg_uuid, kind, data, create_time) VALUES (?1, ?2, ?3, ?4)"));
        stmt.bind(1, std::string_view(extra.MsgUUID))
            .bind(2, std::string_view(extra.Kind))
            .bind(3, std::string_view(extra.Data))
            .bind(4, extra.CreateTime);
        TRY_VOID(stmt.run());
    }
    return {};
}

// Inside the caller's transaction: the session row is still there. Another
// process (or this one) may have deleted it while the reply streamed.
Result<void> requireSession(Database& db, std::string const& uuid)
{
    // Sharing the transaction with the inserts matters: checked earlier, the session could be
    // deleted in between, and records would be stored for a session that no longer exists.
    auto stmt = TRY(db.prepare("SELECT 1 FROM sessions WHERE uuid = ?1 LIMIT 1"));
    stmt.bind(1, std::string_view(uuid));
    if (!TRY(stmt.step()))
        return fail(Error::make(ErrorKind::NotFound, Store::kSessionGone));
    return {};
}

// Inside the caller's transaction: the session's update time is now.
Result<void> touchSession(Database& db, std::string const& uuid)
{
    // An UPDATE that matches no row still succeeds, so this cannot show that the session is gone;
    // the callers run requireSession first.
    auto stmt = TRY(db.prepare("UPDATE sessions SET update_time = ?1 WHERE uuid = ?2"));
    stmt.bind(1, nowSeconds()).bind(2, std::string_view(uuid));
    return stmt.run();
}

} // namespace

// A plain insert: it neither checks that the session exists nor replaces an earlier row with the
// same MsgUUID, as the saves going through insertRecords do.
Result<void> Store::SaveMessageRecord(MessageRecord const& record)
{
    TRY_VOID(m_impl->insertOne(messagesTable(), record));
    m_impl->indexNewRows();
    return {};
}

// Stores a finished exchange in an existing session. The session is checked and touched through
// reply.Uuid only, so the caller must give the prompt the same session.
Result<void> Store::SaveExchangeRecords(MessageRecord const& prompt, MessageRecord const& reply,
    std::vector<ReplyExtra> const& extras, std::string const& replyParts)
{
    // The rows replaced here leave the search index first; their new rows
    // are indexed after the commit.
    messageRemoved(prompt.MsgUUID);
    messageRemoved(reply.MsgUUID);
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        TRY_VOID(requireSession(db, reply.Uuid));
        TRY_VOID(insertRecords(db, { &prompt, &reply }, extras, reply, replyParts));
        return touchSession(db, reply.Uuid);
    }));
    // Reached only when the write succeeded; on failure TRY_VOID has already returned the error.
    m_impl->indexNewRows();
    return {};
}

// Does for the reply alone what SaveExchangeRecords does for both records; the prompt's row stays
// as it is.
Result<void> Store::SaveReplyRecord(
    MessageRecord const& reply, std::vector<ReplyExtra> const& extras, std::string const& replyParts)
{
    messageRemoved(reply.MsgUUID);
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        TRY_VOID(requireSession(db, reply.Uuid));
        TRY_VOID(insertRecords(db, { &reply }, extras, reply, replyParts));
        return touchSession(db, reply.Uuid);
    }));
    m_impl->indexNewRows();
    return {};
}

// Can be called again and again for one record while its exchange runs, each call replacing the
// row before. The session's update time is left alone until SaveReplyRecord or SaveExchangeRecords
// sets it.
Result<void> Store::SaveRunningRecord(MessageRecord const& record)
{
    messageRemoved(record.MsgUUID);
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        TRY_VOID(requireSession(db, record.Uuid));
        // The record also fills the reply parameter, which goes unused here because the parts are
        // empty.
        return insertRecords(db, { &record }, {}, record, {});
    }));
    m_impl->indexNewRows();
    return {};
}

Result<void> Store::SaveExchangeInNewSession(Session const& session, MessageRecord prompt, MessageRecord reply,
    std::vector<ReplyExtra> const& extras, std::string const& replyParts)
{
    // Both records are taken by value so that their session can be overwritten here, whatever
    // session they named before.
    prompt.Uuid = reply.Uuid = session.Uuid;
    messageRemoved(prompt.MsgUUID);
    messageRemoved(reply.MsgUUID);
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        // The session row is created in the same transaction as its records, so requireSession is
        // not needed and a failure leaves no empty session behind.
        auto row = TRY(db.prepare(sessionsTable().insert().c_str()));
        sessionsTable().bind(row, session);
        TRY_VOID(row.run());
        TRY_VOID(insertRecords(db, { &prompt, &reply }, extras, reply, replyParts));
        // Images of the reply may have been saved earlier under another session uuid; they follow
        // the reply into the new session. A reply without images matches no row, which is no
        // error.
        auto images = TRY(db.prepare("UPDATE inline_data SET session_uuid = ?1 WHERE msg_uuid = ?2"));
        images.bind(1, std::string_view(session.Uuid)).bind(2, std::string_view(reply.MsgUUID));
        return images.run();
    }));
    m_impl->indexNewRows();
    return {};
}

Result<std::vector<MessageRecord>> Store::GetHistoryMessage(std::string const& sessionUuid)
{
    return m_impl->readAll(messagesTable(), " WHERE uuid = ?1 ORDER BY time ASC",
        [&](Statement& s) { s.bind(1, std::string_view(sessionUuid)); });
}

Result<std::vector<ReplyExtra>> Store::GetReplyExtras(std::string const& sessionUuid)
{
    auto const bindSession = [&](Statement& s) { s.bind(1, std::string_view(sessionUuid)); };
    // The query reaches the session through message_records, so extras whose message has no record
    // there are left out.
    auto extras = TRY(m_impl->readAll<ReplyExtra>(
        "SELECT e.id, e.msg_uuid, e.kind, e.data, e.create_time FROM reply_extras e WHERE e.msg_uuid IN "
        "(SELECT msg_uuid FROM message_records WHERE uuid = ?1) ORDER BY e.id ASC",
        bindSession, +[](Statement const& row) {
            return ReplyExtra { static_cast<uint64_t>(row.columnInt64(0)), row.columnText(1), row.columnText(2),
                row.columnText(3), row.columnInt64(4) };
        }));
    // After them, the answering models, as rows of kind kModelVersionKind.
    auto versions = TRY(m_impl->readAll<ReplyExtra>(
        "SELECT v.id, v.msg_uuid, v.model_version, v.create_time FROM reply_model_versions v WHERE v.msg_uuid IN "
        "(SELECT msg_uuid FROM message_records WHERE uuid = ?1) ORDER BY v.id ASC",
        bindSession, +[](Statement const& row) {
            // This query has no kind column, so the model version is column 2 and the time column
            // 3, one lower than in the query above.
            return ReplyExtra { static_cast<uint64_t>(row.columnInt64(0)), row.columnText(1), kModelVersionKind,
                row.columnText(2), row.columnInt64(3) };
        }));
    // The ids come from two tables, so an extra and a model version may carry the same id; it
    // identifies a row only together with its kind.
    extras.insert(extras.end(), std::make_move_iterator(versions.begin()), std::make_move_iterator(versions.end()));
    return extras;
}

Result<std::vector<std::pair<std::string, std::string>>> Store::GetReplyParts(std::string const& sessionUuid)
{
    return m_impl->readAll<std::pair<std::string, std::string>>(
        "SELECT p.msg_uuid, p.parts FROM reply_parts p WHERE p.msg_uuid IN "
        "(SELECT msg_uuid FROM message_records WHERE uuid = ?1) ORDER BY p.id ASC",
        [&](Statement& s) { s.bind(1, std::string_view(sessionUuid)); },
        +[](Statement const& row) { return std::pair<std::string, std::string> { row.columnText(0), row.columnText(1) }; });
}

Result<void> Store::DeleteMessageRecord(std::string const& msgUuid)
{
    // All five deletes share one transaction, so a message does not lose its record while keeping
    // its extras. An unknown msgUuid deletes nothing and still succeeds.
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        for (char const* sql :
            { "DELETE FROM message_records WHERE msg_uuid = ?1", "DELETE FROM inline_data WHERE msg_uuid = ?1",
                "DELETE FROM reply_extras WHERE msg_uuid = ?1", "DELETE FROM reply_parts WHERE msg_uuid = ?1",
                "DELETE FROM reply_model_versions WHERE msg_uuid = ?1" }) {
            // One bind serves every statement in the list, so a statement added there must take
            // the message's uuid as ?1.
            auto stmt = TRY(db.prepare(sql));
            stmt.bind(1, std::string_view(msgUuid));
            TRY_VOID(stmt.run());
        }
        return {};
    }));
    // Comes after the write, unlike in the saves: if the delete fails, the message is still stored
    // and stays in the search index.
    messageRemoved(msgUuid);
    return {};
}

} // namespace kestrel::store
