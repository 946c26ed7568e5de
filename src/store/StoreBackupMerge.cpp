// Backup and restore: reading every conversation out, and merging a
// backup's conversations in without changing what is stored.

#include "store/StoreAccess.h"

#include <string>
#include <unordered_set>

namespace kestrel::store {

Result<Conversations> Store::ReadAllConversations()
{
    Conversations c;
    auto const none = [](Statement&) {};
    c.sessions = TRY(m_impl->readAll(sessionsTable(), " ORDER BY id", none));
    c.messages = TRY(m_impl->readAll(messagesTable(), " ORDER BY id", none));
    c.extFiles = TRY(m_impl->readAll(extFilesTable(), " ORDER BY id", none));
    c.images = TRY(m_impl->readAll(imagesTable(), " ORDER BY id", none));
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
        auto insertSession = TRY(db.prepare(sessionsTable().insert().c_str()));
        for (auto const& s : c.sessions) {
            if (!sessions.insert(s.Uuid).second)
                continue;
            auto copy = s;
            copy.ID = 0;
            sessionsTable().bind(insertSession, copy);
            TRY_VOID(insertSession.run());
            TRY_VOID(insertSession.reset());
            ++counts.sessions;
        }
        auto insertMessage = TRY(db.prepare(messagesTable().insert().c_str()));
        std::unordered_set<std::string> added;
        for (auto const& m : c.messages) {
            if (!messages.insert(m.MsgUUID).second)
                continue;
            auto copy = m;
            copy.ID = 0;
            messagesTable().bind(insertMessage, copy);
            TRY_VOID(insertMessage.run());
            TRY_VOID(insertMessage.reset());
            added.insert(m.MsgUUID);
            ++counts.messages;
        }
        auto insertFile = TRY(db.prepare(extFilesTable().insert().c_str()));
        for (auto const& f : c.extFiles) {
            if (!added.contains(f.MsgUUID))
                continue;
            extFilesTable().bind(insertFile, f);
            TRY_VOID(insertFile.run());
            TRY_VOID(insertFile.reset());
        }
        auto insertImage = TRY(db.prepare(imagesTable().insert().c_str()));
        for (auto const& i : c.images) {
            if (!images.insert(i.UUID).second)
                continue;
            imagesTable().bind(insertImage, i);
            TRY_VOID(insertImage.run());
            TRY_VOID(insertImage.reset());
        }
        return {};
    }));
    m_impl->indexNewRows();
    return counts;
}

} // namespace kestrel::store
