#pragma once

#include "core/Result.h"

namespace kestrel::store {

class Database;

// Brings the five tables up to date, in the order sessions, message_records,
// configs, ext_files, inline_data, inside one write transaction: either every
// change is made or the file stays as it was. Missing tables are created,
// missing columns added, and a column whose declared type differs from the
// one below gets that type by rebuilding its table (every row and every
// column, including ones this program does not know, is kept). Then the index
// of a session's messages by time is made when missing. On a file this
// program wrote, nothing changes.
[[nodiscard]] Result<void> migrate(Database& db);

} // namespace kestrel::store
