#include "store/Migrations.h"

#include "store/Database.h"
#include "store/Transaction.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrel::store {

namespace {

// Column types: a boolean is `numeric` (0 or 1), any integer `integer`, a float
// `real`, a string `text`. No NOT NULL, UNIQUE or DEFAULT. The one index
// besides the primary keys is kSessionMessagesIndex.
struct ColumnDef {
    char const* name;
    char const* type;
};

enum class Key {
    AutoIncrementId, // first column `id integer PRIMARY KEY AUTOINCREMENT`
    Uuid,            // `PRIMARY KEY (uuid)` after the columns
};

struct TableDef {
    char const* name;
    Key key;
    std::span<ColumnDef const> columns;
};

constexpr ColumnDef kSessions[] = {
    { "id", "integer" },
    { "model", "text" },
    { "apikey", "text" },
    { "create_time", "integer" },
    { "update_time", "integer" },
    { "session_name", "text" },
    { "uuid", "text" },
    { "instruction", "text" },
};

constexpr ColumnDef kMessageRecords[] = {
    { "id", "integer" },
    { "time", "integer" },
    { "role", "text" },
    { "message", "text" },
    { "is_error", "numeric" },
    { "err_info", "text" },
    { "uuid", "text" },
    { "msg_uuid", "text" },
    { "has_ext_files", "numeric" },
    { "response_is_error", "numeric" },
    { "finished", "numeric" },
};

constexpr ColumnDef kConfigs[] = {
    { "id", "integer" },
    { "last_modified", "integer" },
    { "apikey", "text" },
    { "end_point", "text" },
    { "system_instruction", "text" },
    { "default", "numeric" },
    { "provider", "text" },
    { "uuid", "text" },
    { "default_model", "text" },
    { "temperature", "real" },
    { "top_p", "real" },
    { "session_load_model", "integer" },
    { "new_session_use_default", "numeric" },
    { "gen_session_name", "numeric" },
    { "gen_session_after", "integer" },
    { "max_output_token", "integer" },
    { "harassment", "integer" },
    { "hate_speech", "integer" },
    { "sexually_explicit", "integer" },
    { "dangerous", "integer" },
    { "civic_integrity", "integer" },
};

constexpr ColumnDef kExtFiles[] = {
    { "id", "integer" },
    { "path", "text" },
    { "msg_uuid", "text" },
    { "type", "text" },
};

constexpr ColumnDef kInlineData[] = {
    { "id", "integer" },
    { "create_time", "integer" },
    { "uuid", "text" },
    { "msg_uuid", "text" },
    { "session_uuid", "text" },
    { "mime_type", "text" },
    { "data", "text" },
};

// Beside the five tables above: what a reply carried besides its text
// (thinking, token usage, Search Suggestions, URL context), by message.
constexpr ColumnDef kReplyExtras[] = {
    { "id", "integer" },
    { "msg_uuid", "text" },
    { "kind", "text" },
    { "data", "text" },
    { "create_time", "integer" },
};

// Beside configs: the request settings of a config (its uuid), see
// RequestSettings in Records.h.
constexpr ColumnDef kRequestSettings[] = {
    { "uuid", "text" },
    { "temperature_default", "numeric" },
    { "top_p_default", "numeric" },
    { "let_google_store", "numeric" },
    { "store_refused", "numeric" },
    { "store_refused_endpoint", "text" },
};

// Beside them: the attachment paths this installation's own exchanges sent.
// A path that only a restored backup names is shown, never attached again
// or opened on the page's word.
constexpr ColumnDef kOwnAttachments[] = {
    { "id", "integer" },
    { "path", "text" },
};

// Beside them too: the parts of a model turn as they are sent back in later
// requests, with the thoughtSignature each part arrived with; a JSON array,
// a generated image named by its inline_data uuid. One row per reply.
constexpr ColumnDef kReplyParts[] = {
    { "id", "integer" },
    { "msg_uuid", "text" },
    { "parts", "text" },
    { "create_time", "integer" },
};

// Beside those: the model that answered each reply (the response's
// modelVersion), by message.
constexpr ColumnDef kReplyModelVersions[] = {
    { "id", "integer" },
    { "msg_uuid", "text" },
    { "model_version", "text" },
    { "create_time", "integer" },
};

constexpr TableDef kTables[] = {
    { "sessions", Key::AutoIncrementId, kSessions },
    { "message_records", Key::AutoIncrementId, kMessageRecords },
    { "configs", Key::Uuid, kConfigs },
    { "ext_files", Key::AutoIncrementId, kExtFiles },
    { "inline_data", Key::AutoIncrementId, kInlineData },
    { "reply_extras", Key::AutoIncrementId, kReplyExtras },
    { "request_settings", Key::Uuid, kRequestSettings },
    { "own_attachments", Key::AutoIncrementId, kOwnAttachments },
    { "reply_parts", Key::AutoIncrementId, kReplyParts },
    { "reply_model_versions", Key::AutoIncrementId, kReplyModelVersions },
};

// A session's messages in time order: reading a session's history (or the
// extras of its replies) otherwise scans every message of every session, and
// a long conversation is read twice as it opens. Made after the tables, so a
// table rebuilt above gets it again.
constexpr char const* kSessionMessagesIndex
    = "CREATE INDEX IF NOT EXISTS message_records_session_time ON message_records (uuid, time)";

struct ExistingColumn {
    std::string name;
    std::string type;
};

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trimmedLower(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    auto const last = text.find_last_not_of(" \t\r\n");
    return lower(text.substr(first, last - first + 1));
}

// Identifiers in the statements below are the constants above, except the
// names of columns this program does not know, which come from the file
// itself when a table is rebuilt; every identifier is quoted, doubling quotes.
std::string quote(std::string_view identifier)
{
    std::string out = "\"";
    for (char c : identifier) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

// A declared type copied from the file into a rebuilt table must be a plain
// type name such as `varchar(255)` or `unsigned big int`.
bool isPlainTypeName(std::string_view type)
{
    return std::all_of(type.begin(), type.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == ' ' || c == '(' || c == ')' || c == ',' || c == '.' || c == '+'
            || c == '-';
    });
}

std::string columnDefinition(TableDef const& table, ColumnDef const& column)
{
    std::string out = quote(column.name) + " " + column.type;
    if (table.key == Key::AutoIncrementId && std::string_view(column.name) == "id")
        out += " PRIMARY KEY AUTOINCREMENT";
    return out;
}

std::string createStatement(TableDef const& table, std::string_view name, std::span<ExistingColumn const> extras)
{
    std::string sql = "CREATE TABLE " + quote(name) + " (";
    bool first = true;
    for (auto const& column : table.columns) {
        if (!first)
            sql += ",";
        first = false;
        sql += columnDefinition(table, column);
    }
    for (auto const& extra : extras) {
        sql += ',';
        sql += quote(extra.name);
        if (!extra.type.empty()) {
            sql += ' ';
            sql += extra.type;
        }
    }
    if (table.key == Key::Uuid)
        sql += ",PRIMARY KEY (\"uuid\")";
    sql += ")";
    return sql;
}

Result<std::vector<ExistingColumn>> existingColumns(Database& db, char const* table)
{
    auto stmt = TRY(db.prepare("SELECT name, type FROM pragma_table_info(?1)"));
    stmt.bind(1, std::string_view(table));
    std::vector<ExistingColumn> columns;
    while (TRY(stmt.step()))
        columns.push_back({ stmt.columnText(0), stmt.columnText(1) });
    return columns;
}

Result<std::optional<int64_t>> sequenceOf(Database& db, std::string_view table)
{
    auto probe = TRY(db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'"));
    if (!TRY(probe.step()))
        return std::optional<int64_t> {};
    auto stmt = TRY(db.prepare("SELECT seq FROM sqlite_sequence WHERE name = ?1"));
    stmt.bind(1, table);
    if (!TRY(stmt.step()))
        return std::optional<int64_t> {};
    return std::optional<int64_t> { stmt.columnInt64(0) };
}

// SQLite cannot change a column's declared type in place: create the table
// anew under a temporary name, copy every row, drop the old one and rename.
// Runs inside the caller's transaction.
Result<void> rebuild(Database& db, TableDef const& table, std::vector<ExistingColumn> const& existing)
{
    std::vector<ExistingColumn> extras;
    std::string copied;
    for (auto const& column : existing) {
        auto const known = std::any_of(table.columns.begin(), table.columns.end(),
            [&](ColumnDef const& def) { return lower(def.name) == lower(column.name); });
        if (!known) {
            if (!isPlainTypeName(column.type))
                return fail(ErrorKind::Storage,
                    "cannot convert table " + std::string(table.name) + ": column " + column.name
                        + " has an unusual declared type");
            extras.push_back(column);
        }
        if (!copied.empty())
            copied += ",";
        copied += quote(column.name);
    }

    std::string const temporary = std::string(table.name) + "__kestrel_rebuild";
    auto const oldSequence = TRY(sequenceOf(db, table.name));

    TRY_VOID(db.exec(createStatement(table, temporary, extras).c_str()));
    auto const copy = "INSERT INTO " + quote(temporary) + " (" + copied + ") SELECT " + copied + " FROM "
        + quote(table.name);
    TRY_VOID(db.exec(copy.c_str()));
    TRY_VOID(db.exec(("DROP TABLE " + quote(table.name)).c_str()));
    TRY_VOID(db.exec(("ALTER TABLE " + quote(temporary) + " RENAME TO " + quote(table.name)).c_str()));

    // Keep the auto-increment counter where it was, so ids of deleted rows are
    // not handed out again.
    if (table.key == Key::AutoIncrementId && oldSequence && *oldSequence > 0) {
        auto const current = TRY(sequenceOf(db, table.name));
        if (!current) {
            auto insert = TRY(db.prepare("INSERT INTO sqlite_sequence (name, seq) VALUES (?1, ?2)"));
            TRY_VOID(insert.bind(1, std::string_view(table.name)).bind(2, *oldSequence).run());
        } else if (*current < *oldSequence) {
            auto update = TRY(db.prepare("UPDATE sqlite_sequence SET seq = ?2 WHERE name = ?1"));
            TRY_VOID(update.bind(1, std::string_view(table.name)).bind(2, *oldSequence).run());
        }
    }
    return {};
}

Result<void> migrateTable(Database& db, TableDef const& table)
{
    auto const existing = TRY(existingColumns(db, table.name));
    if (existing.empty())
        return db.exec(createStatement(table, table.name, {}).c_str());

    std::vector<ColumnDef> missing;
    bool typeDiffers = false;
    for (auto const& def : table.columns) {
        auto const it = std::find_if(existing.begin(), existing.end(),
            [&](ExistingColumn const& column) { return lower(column.name) == def.name; });
        if (it == existing.end())
            missing.push_back(def);
        else if (trimmedLower(it->type) != def.type)
            typeDiffers = true;
    }

    if (typeDiffers)
        return rebuild(db, table, existing); // also creates the missing columns
    for (auto const& def : missing) {
        auto const add = "ALTER TABLE " + quote(table.name) + " ADD COLUMN " + quote(def.name) + " " + def.type;
        TRY_VOID(db.exec(add.c_str()));
    }
    return {};
}

} // namespace

Result<void> migrate(Database& db)
{
    auto transaction = TRY(Transaction::begin(db));
    for (auto const& table : kTables)
        TRY_VOID(migrateTable(db, table));
    TRY_VOID(db.exec(kSessionMessagesIndex));
    return transaction.commit();
}

} // namespace kestrel::store
