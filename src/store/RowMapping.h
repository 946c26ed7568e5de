#pragma once

// Private to the Store's own files: each table's column list, written once,
// and the mapping between its rows and the records of Records.h.

#include "store/Database.h"
#include "store/Records.h"
#include "store/Statement.h"

#include <cstdint>
#include <string_view>

namespace kestrel::store {

// The id of a new row: NULL (id 0) lets SQLite assign the next one.
void bindRowId(Statement& stmt, int index, uint64_t id);

// sessions. `apikey` is never written: the key lives in the credential store
// only.
inline constexpr char const* kSelectSessions
    = "SELECT id, model, apikey, create_time, update_time, session_name, uuid, instruction FROM sessions";
inline constexpr char const* kInsertSession = "INSERT INTO sessions (id, model, apikey, create_time, update_time, "
                                              "session_name, uuid, instruction) VALUES (?1, ?2, '', ?3, ?4, ?5, ?6, ?7)";
Session readSession(Statement const& row);
void bindSession(Statement& stmt, Session const& session);

// message_records.
inline constexpr char const* kSelectMessages
    = "SELECT id, time, role, message, is_error, err_info, uuid, msg_uuid, has_ext_files, response_is_error, "
      "finished FROM message_records";
inline constexpr char const* kInsertMessage
    = "INSERT INTO message_records (id, time, role, message, is_error, err_info, uuid, msg_uuid, has_ext_files, "
      "response_is_error, finished) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
MessageRecord readMessage(Statement const& row);
void bindMessage(Statement& stmt, MessageRecord const& record);

// ext_files.
inline constexpr char const* kSelectExtFiles = "SELECT id, path, msg_uuid, type FROM ext_files";
inline constexpr char const* kInsertExtFile = "INSERT INTO ext_files (path, msg_uuid, type) VALUES (?1, ?2, ?3)";
ExtFiles readExtFile(Statement const& row);

// inline_data.
inline constexpr char const* kInsertImage = "INSERT INTO inline_data (create_time, uuid, msg_uuid, session_uuid, "
                                            "mime_type, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// A reply_parts row, inside the caller's transaction.
Result<void> insertReplyParts(Database& db, std::string_view msgUuid, std::string_view parts, int64_t createTime);

} // namespace kestrel::store
