// Attachment rows (ext_files) and the paths this installation sent itself.

#include "store/StoreAccess.h"

#include <string>

namespace kestrel::store {

// Adds an attachment row on each call, but keeps a path in own_attachments only once. Both inserts
// run in a single write, and a failed first insert returns before the second.
Result<void> Store::RecordExtFile(std::string const& path, std::string const& msgUuid, std::string const& fileType)
{
    return m_impl->write([&](Database& db) -> Result<void> {
        auto row = TRY(db.prepare(extFilesTable().insert().c_str()));
        extFilesTable().bind(row, ExtFiles { 0, path, msgUuid, fileType });
        TRY_VOID(row.run());
        // Sending /tmp/a.png with two messages gives two ext_files rows but one own_attachments
        // row, as the second SELECT yields nothing to insert.
        auto own = TRY(db.prepare("INSERT INTO own_attachments (path) SELECT ?1 WHERE NOT EXISTS "
                                  "(SELECT 1 FROM own_attachments WHERE path = ?1)"));
        own.bind(1, std::string_view(path));
        return own.run();
    });
}

Result<std::vector<ExtFiles>> Store::GetExtFiles(std::string const& msgUuid)
{
    return m_impl->readAll(
        extFilesTable(), " WHERE msg_uuid = ?1 ORDER BY id ASC", [&](Statement& s) { s.bind(1, std::string_view(msgUuid)); });
}

Result<bool> Store::HasOwnAttachmentPath(std::string const& path)
{
    // The row's content does not matter: a stored path gives one element, any other path an empty
    // vector.
    auto rows = TRY(m_impl->readAll<bool>(
        "SELECT 1 FROM own_attachments WHERE path = ?1 LIMIT 1", [&](Statement& s) { s.bind(1, std::string_view(path)); },
        +[](Statement const&) { return true; }));
    return !rows.empty();
}

} // namespace kestrel::store
