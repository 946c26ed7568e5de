#include "store/RowMapping.h"

namespace kestrel::store {

void bindRowId(Statement& stmt, int index, uint64_t id)
{
    if (id == 0)
        stmt.bindNull(index);
    else
        stmt.bind(index, static_cast<int64_t>(id));
}

Session readSession(Statement const& row)
{
    Session s;
    s.ID = static_cast<uint64_t>(row.columnInt64(0));
    s.Model = row.columnText(1);
    s.Apikey = row.columnText(2);
    s.CreateTime = row.columnInt64(3);
    s.UpdateTime = row.columnInt64(4);
    s.SessionName = row.columnText(5);
    s.Uuid = row.columnText(6);
    s.Instruction = row.columnText(7);
    return s;
}

void bindSession(Statement& stmt, Session const& session)
{
    bindRowId(stmt, 1, session.ID);
    stmt.bind(2, std::string_view(session.Model))
        .bind(3, session.CreateTime)
        .bind(4, session.UpdateTime)
        .bind(5, std::string_view(session.SessionName))
        .bind(6, std::string_view(session.Uuid))
        .bind(7, std::string_view(session.Instruction));
}

MessageRecord readMessage(Statement const& row)
{
    MessageRecord m;
    m.ID = static_cast<uint64_t>(row.columnInt64(0));
    m.Time = row.columnInt64(1);
    m.Role = row.columnText(2);
    m.Message = row.columnText(3);
    m.IsError = row.columnBool(4);
    m.ErrInfo = row.columnText(5);
    m.Uuid = row.columnText(6);
    m.MsgUUID = row.columnText(7);
    m.HasExtFiles = row.columnBool(8);
    m.ResponseIsError = row.columnBool(9);
    m.Finished = row.columnBool(10);
    return m;
}

void bindMessage(Statement& stmt, MessageRecord const& record)
{
    bindRowId(stmt, 1, record.ID);
    stmt.bind(2, record.Time)
        .bind(3, std::string_view(record.Role))
        .bind(4, std::string_view(record.Message))
        .bindBool(5, record.IsError)
        .bind(6, std::string_view(record.ErrInfo))
        .bind(7, std::string_view(record.Uuid))
        .bind(8, std::string_view(record.MsgUUID))
        .bindBool(9, record.HasExtFiles)
        .bindBool(10, record.ResponseIsError)
        .bindBool(11, record.Finished);
}

ExtFiles readExtFile(Statement const& row)
{
    return ExtFiles { static_cast<uint64_t>(row.columnInt64(0)), row.columnText(1), row.columnText(2),
        row.columnText(3) };
}

Result<void> insertReplyParts(Database& db, std::string_view msgUuid, std::string_view parts, int64_t createTime)
{
    auto stmt = TRY(db.prepare("INSERT INTO reply_parts (msg_uuid, parts, create_time) VALUES (?1, ?2, ?3)"));
    stmt.bind(1, msgUuid).bind(2, parts).bind(3, createTime);
    return stmt.run();
}

} // namespace kestrel::store
