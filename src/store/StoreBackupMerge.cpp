// Backup and restore: reading every conversation out, and merging a
// backup's conversations in without changing what is stored.

#include "store/RowMapping.h"
#include "store/StoreAccess.h"

#include <string>
#include <unordered_set>

namespace kestrel::store {

Result<Conversations> Store::ReadAllConversations()
{
    Conversations c;
    auto const none = [](Statement&) {};
    static std::string const sessions = std::string(kSelectSessions) + " ORDER BY id";
    static std::string const messages = std::string(kSelectMessages) + " ORDER BY id";
    static std::string const files = std::string(kSelectExtFiles) + " ORDER BY id";
    c.sessions = TRY(m_impl->readAll<Session>(sessions.c_str(), none, readSession));
    c.messages = TRY(m_impl->readAll<MessageRecord>(messages.c_str(), none, readMessage));
    c.extFiles = TRY(m_impl->readAll<ExtFiles>(files.c_str(), none, readExtFile));
    c.images = TRY(m_impl->readAll<InlineData>(
        "SELECT id, create_time, uuid, msg_uuid, session_uuid, mime_type, data FROM inline_data ORDER BY id", none,
        +[](Statement const& row) {
            return InlineData { static_cast<uint64_t>(row.columnInt64(0)), row.columnInt64(1), row.columnText(2),
                row.columnText(3), row.columnText(4), row.columnText(5), row.columnText(6) };
        }));
    return c;
}

Result<MergeCounts> Store::MergeConversations(Conversations const& c)
{
    MergeCounts counts;
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        counts = {};
        // What is stored already, read once (app.db has no index on these).
        auto const keys = [&](char const* sql) -> Result<std::unordered_set<std::string>> {
            std::unordered_set<std::string> set;
            auto stmt = TRY(db.prepare(sql));
            while (TRY(stmt.step()))
                set.insert(stmt.columnText(0));
            return set;
        };
        auto sessions = TRY(keys("SELECT uuid FROM sessions"));
        auto messages = TRY(keys("SELECT msg_uuid FROM message_records"));
        auto images = TRY(keys("SELECT uuid FROM inline_data"));

        // Rows added get ids of the store's own.
        auto insertSession = TRY(db.prepare(kInsertSession));
        for (auto const& s : c.sessions) {
            if (!sessions.insert(s.Uuid).second)
                continue;
            auto copy = s;
            copy.ID = 0;
            bindSession(insertSession, copy);
            TRY_VOID(insertSession.run());
            TRY_VOID(insertSession.reset());
            ++counts.sessions;
        }
        auto insertMessage = TRY(db.prepare(kInsertMessage));
        std::unordered_set<std::string> added;
        for (auto const& m : c.messages) {
            if (!messages.insert(m.MsgUUID).second)
                continue;
            auto copy = m;
            copy.ID = 0;
            bindMessage(insertMessage, copy);
            TRY_VOID(insertMessage.run());
            TRY_VOID(insertMessage.reset());
            added.insert(m.MsgUUID);
            ++counts.messages;
        }
        auto insertFile = TRY(db.prepare(kInsertExtFile));
        for (auto const& f : c.extFiles) {
            if (!added.contains(f.MsgUUID))
                continue;
            insertFile.bind(1, std::string_view(f.Path))
                .bind(2, std::string_view(f.MsgUUID))
                .bind(3, std::string_view(f.Type));
            TRY_VOID(insertFile.run());
            TRY_VOID(insertFile.reset());
        }
        auto insertImage = TRY(db.prepare(kInsertImage));
        for (auto const& i : c.images) {
            if (!images.insert(i.UUID).second)
                continue;
            insertImage.bind(1, i.CreateTime)
                .bind(2, std::string_view(i.UUID))
                .bind(3, std::string_view(i.MsgUUID))
                .bind(4, std::string_view(i.SessionUUID))
                .bind(5, std::string_view(i.MIMEType))
                .bindNoCopy(6, i.Data);
            TRY_VOID(insertImage.run());
            TRY_VOID(insertImage.reset());
        }
        return {};
    }));
    m_impl->indexNewRows();
    return counts;
}

} // namespace kestrel::store
