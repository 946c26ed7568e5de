// Session rows: saving, listing, renaming, touching and deleting them.

#include "store/StoreAccess.h"

#include <cstdio>
#include <string>

namespace kestrel::store {

Result<void> Store::SaveSession(Session const& session)
{
    return m_impl->insertOne(sessionsTable(), session);
}

Result<std::vector<Session>> Store::QueryAllSessions()
{
    // Most recently touched first, so UpdateSessionUpdateTime moves a session to the front of this
    // list.
    return m_impl->readAll(sessionsTable(), " ORDER BY update_time DESC", [](Statement&) {});
}

// If several rows share a uuid, the one with the lowest id is taken, the same choice
// SearchMessages makes for a session's name.
Result<Session> Store::GetSessisonByUUID(std::string const& uuid)
{
    return m_impl->readFirst(sessionsTable(), " WHERE uuid = ?1 ORDER BY id LIMIT 1",
        [&](Statement& s) { s.bind(1, std::string_view(uuid)); });
}

// Matches on uuid alone, so rows sharing a uuid are all renamed together.
Result<void> Store::UpdateSessionTitle(std::string const& uuid, std::string const& title)
{
    return m_impl->writeOne("UPDATE sessions SET session_name = ?1 WHERE uuid = ?2",
        [&](Statement& s) { s.bind(1, std::string_view(title)).bind(2, std::string_view(uuid)); });
}

Result<void> Store::UpdateSessionUpdateTime(std::string const& uuid)
{
    return m_impl->writeOne("UPDATE sessions SET update_time = ?1 WHERE uuid = ?2",
        [&](Statement& s) { s.bind(1, nowSeconds()).bind(2, std::string_view(uuid)); });
}

Result<void> Store::UpdateSessionInstruction(std::string const& uuid, std::string const& instruction)
{
    return m_impl->writeOne("UPDATE sessions SET instruction = ?1 WHERE uuid = ?2",
        [&](Statement& s) { s.bind(1, std::string_view(instruction)).bind(2, std::string_view(uuid)); });
}

Result<void> Store::DeleteSession(std::string const& uuid)
{
    // Five transactions, in this order; attachment rows (ext_files) stay.
    // The reply extras and parts go before the records that name their messages.
    auto const bindUuid = [&](Statement& s) { s.bind(1, std::string_view(uuid)); };
    // The session row goes first. If a later step fails, the function returns that error with the
    // session already out of the list, and SearchMessages skips its hits because the name lookup
    // finds nothing.
    TRY_VOID(m_impl->writeOne("DELETE FROM sessions WHERE uuid = ?1", bindUuid));
    TRY_VOID(m_impl->writeOne(
        "DELETE FROM reply_extras WHERE msg_uuid IN (SELECT msg_uuid FROM message_records WHERE uuid = ?1)", bindUuid));
    // Like the statements around it, this finds its rows through message_records, so it deletes
    // nothing once those records are gone.
    TRY_VOID(m_impl->writeOne(
        "DELETE FROM reply_parts WHERE msg_uuid IN (SELECT msg_uuid FROM message_records WHERE uuid = ?1)", bindUuid));
    TRY_VOID(m_impl->writeOne("DELETE FROM reply_model_versions WHERE msg_uuid IN (SELECT msg_uuid FROM "
                              "message_records WHERE uuid = ?1)",
        bindUuid));
    TRY_VOID(m_impl->writeOne("DELETE FROM message_records WHERE uuid = ?1", bindUuid));
    // An index failure is logged and not returned, so the stored inline data below is still
    // deleted.
    if (m_impl->search) {
        if (auto removed = m_impl->search->removeSession(uuid); !removed)
            fprintf(stderr, "search index: %s\n", removed.error().message.c_str());
    }
    // Selected by session_uuid, not through message_records, so it can run after the records have
    // been deleted.
    return m_impl->writeOne("DELETE FROM inline_data WHERE session_uuid = ?1", bindUuid);
}

} // namespace kestrel::store
