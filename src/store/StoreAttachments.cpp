// Attachment rows (ext_files) and the paths this installation sent itself.

#include "store/RowMapping.h"
#include "store/StoreAccess.h"

#include <string>

namespace kestrel::store {

Result<void> Store::RecordExtFile(std::string const& path, std::string const& msgUuid, std::string const& fileType)
{
    return m_impl->write([&](Database& db) -> Result<void> {
        auto row = TRY(db.prepare(kInsertExtFile));
        row.bind(1, std::string_view(path)).bind(2, std::string_view(msgUuid)).bind(3, std::string_view(fileType));
        TRY_VOID(row.run());
        auto own = TRY(db.prepare("INSERT INTO own_attachments (path) SELECT ?1 WHERE NOT EXISTS "
                                  "(SELECT 1 FROM own_attachments WHERE path = ?1)"));
        own.bind(1, std::string_view(path));
        return own.run();
    });
}

Result<std::vector<ExtFiles>> Store::GetExtFiles(std::string const& msgUuid)
{
    static std::string const sql = std::string(kSelectExtFiles) + " WHERE msg_uuid = ?1 ORDER BY id ASC";
    return m_impl->readAll<ExtFiles>(
        sql.c_str(), [&](Statement& s) { s.bind(1, std::string_view(msgUuid)); }, readExtFile);
}

Result<bool> Store::HasOwnAttachmentPath(std::string const& path)
{
    auto rows = TRY(m_impl->readAll<bool>(
        "SELECT 1 FROM own_attachments WHERE path = ?1 LIMIT 1", [&](Statement& s) { s.bind(1, std::string_view(path)); },
        +[](Statement const&) { return true; }));
    return !rows.empty();
}

} // namespace kestrel::store
