// Generated images (inline_data): stored as Base64 text, read back decoded.

#include "core/Base64.h"
#include "store/StoreAccess.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace kestrel::store {

namespace {

// The Base64 text of inline_data row `id` decoded through incremental reads,
// or nullopt when that does not work out (the caller then reads it whole).
std::optional<std::string> decodeInPieces(sqlite3* db, int64_t id)
{
    sqlite3_blob* blob = nullptr;
    int const rc = sqlite3_blob_open(db, "main", "inline_data", "data", id, 0, &blob);
    std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> closer(blob, &sqlite3_blob_close);
    if (rc != SQLITE_OK)
        return std::nullopt;
    int const size = sqlite3_blob_bytes(blob);
    if (size % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(static_cast<size_t>(size) / 4 * 3);
    constexpr int kPiece = 64 * 1024; // whole groups of four characters
    std::string piece(static_cast<size_t>(std::min(size, kPiece)), '\0');
    for (int offset = 0; offset < size; offset += kPiece) {
        int const n = std::min(kPiece, size - offset);
        if (sqlite3_blob_read(blob, piece.data(), n, offset) != SQLITE_OK)
            return std::nullopt;
        std::string_view text(piece.data(), static_cast<size_t>(n));
        // Padding may only end the whole text, not a piece of it.
        if (offset + n < size && text.find('=') != std::string_view::npos)
            return std::nullopt;
        auto bytes = base64::decode(text);
        if (!bytes)
            return std::nullopt;
        out += *bytes;
    }
    return out;
}

} // namespace

Result<void> Store::SaveInlineData(std::string const& bytes, std::string const& mimeType,
    std::string const& sessionUuid, std::string const& msgUuid, std::string const& uuid)
{
    return m_impl->insertOne(
        imagesTable(), InlineData { 0, nowSeconds(), uuid, msgUuid, sessionUuid, mimeType, base64::encode(bytes) });
}

Result<InlineBlob> Store::GetInlineData(std::string const& uuid)
{
    std::shared_lock lock(m_impl->access);
    auto db = TRY(m_impl->pool.acquire());
    // typeof() reads only the row's header, not the value.
    auto stmt = TRY(db->prepare(
        "SELECT mime_type, id, typeof(data) = 'text' FROM inline_data WHERE uuid = ?1 ORDER BY id LIMIT 1"));
    stmt.bind(1, std::string_view(uuid));
    if (!TRY(stmt.step()))
        return fail(recordNotFound());
    // Images run to megabytes: the text is read and decoded piece by piece,
    // so no copy of the whole Base64 text is made. The statement keeps the
    // read transaction open meanwhile.
    if (stmt.columnBool(2)) {
        if (auto bytes = decodeInPieces(db->handle(), stmt.columnInt64(1)))
            return InlineBlob { std::move(*bytes), stmt.columnText(0) };
    }
    // Anything else (NULL, another type, text that does not decode) the
    // plain way, which also gives the error with its offset in the whole text.
    auto whole = TRY(db->prepare("SELECT data FROM inline_data WHERE id = ?1"));
    whole.bind(1, stmt.columnInt64(1));
    std::string bytes;
    if (TRY(whole.step()))
        bytes = TRY(base64::decode(whole.columnTextView(0)));
    return InlineBlob { std::move(bytes), stmt.columnText(0) };
}

} // namespace kestrel::store
