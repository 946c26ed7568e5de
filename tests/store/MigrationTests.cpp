#include "support/StoreFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrel::store::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct Column {
    char const* name;
    char const* type;
    int pk; // position in the primary key, 0 when not part of it
};

struct TableSchema {
    char const* name;
    bool autoIncrement;
    std::vector<Column> columns;
};

std::vector<TableSchema> const kSchema = {
    { "sessions", true,
        { { "id", "integer", 1 }, { "model", "text", 0 }, { "apikey", "text", 0 }, { "create_time", "integer", 0 },
            { "update_time", "integer", 0 }, { "session_name", "text", 0 }, { "uuid", "text", 0 },
            { "instruction", "text", 0 } } },
    { "message_records", true,
        { { "id", "integer", 1 }, { "time", "integer", 0 }, { "role", "text", 0 }, { "message", "text", 0 },
            { "is_error", "numeric", 0 }, { "err_info", "text", 0 }, { "uuid", "text", 0 }, { "msg_uuid", "text", 0 },
            { "has_ext_files", "numeric", 0 }, { "response_is_error", "numeric", 0 }, { "finished", "numeric", 0 } } },
    { "configs", false,
        { { "id", "integer", 0 }, { "last_modified", "integer", 0 }, { "apikey", "text", 0 },
            { "end_point", "text", 0 }, { "system_instruction", "text", 0 }, { "default", "numeric", 0 },
            { "provider", "text", 0 }, { "uuid", "text", 1 }, { "default_model", "text", 0 },
            { "temperature", "real", 0 }, { "top_p", "real", 0 }, { "session_load_model", "integer", 0 },
            { "new_session_use_default", "numeric", 0 }, { "gen_session_name", "numeric", 0 },
            { "gen_session_after", "integer", 0 }, { "max_output_token", "integer", 0 }, { "harassment", "integer", 0 },
            { "hate_speech", "integer", 0 }, { "sexually_explicit", "integer", 0 }, { "dangerous", "integer", 0 },
            { "civic_integrity", "integer", 0 } } },
    { "ext_files", true,
        { { "id", "integer", 1 }, { "path", "text", 0 }, { "msg_uuid", "text", 0 }, { "type", "text", 0 } } },
    { "inline_data", true,
        { { "id", "integer", 1 }, { "create_time", "integer", 0 }, { "uuid", "text", 0 }, { "msg_uuid", "text", 0 },
            { "session_uuid", "text", 0 }, { "mime_type", "text", 0 }, { "data", "text", 0 } } },
    // Beside the five: what replies carried besides their text.
    { "reply_extras", true,
        { { "id", "integer", 1 }, { "msg_uuid", "text", 0 }, { "kind", "text", 0 }, { "data", "text", 0 },
            { "create_time", "integer", 0 } } },
    // Beside configs: a config's request settings.
    { "request_settings", false,
        { { "uuid", "text", 1 }, { "temperature_default", "numeric", 0 }, { "top_p_default", "numeric", 0 },
            { "let_google_store", "numeric", 0 }, { "store_refused", "numeric", 0 },
            { "store_refused_endpoint", "text", 0 } } },
    // And the attachment paths this installation's exchanges sent.
    { "own_attachments", true, { { "id", "integer", 1 }, { "path", "text", 0 } } },
    // And the parts of model turns with their thought signatures.
    { "reply_parts", true,
        { { "id", "integer", 1 }, { "msg_uuid", "text", 0 }, { "parts", "text", 0 }, { "create_time", "integer", 0 } } },
};

// The five tables (and reply_extras, reply_parts) hold exactly these columns, in this order, with these
// declared types (SQLite reports standard type names in upper case) and keys and no other constraint; extra columns a table had
// before may follow.
void expectSchema(RawDb& raw, std::map<std::string, Rows> const& extras = {})
{
    for (auto const& table : kSchema) {
        SCOPED_TRACE(table.name);
        Rows expected;
        for (auto const& c : table.columns)
            expected.push_back({ std::string("t:") + c.name, std::string("t:") + c.type, "i:0", "NULL",
                "i:" + std::to_string(c.pk) });
        if (auto it = extras.find(table.name); it != extras.end())
            expected.insert(expected.end(), it->second.begin(), it->second.end());
        EXPECT_EQ(raw.rows(std::string("SELECT name, lower(type), \"notnull\", dflt_value, pk FROM pragma_table_info('")
                      + table.name + "')"),
            expected);
        auto const sql = raw.scalar(std::string("SELECT sql FROM sqlite_master WHERE name = '") + table.name + "'");
        EXPECT_EQ(sql.find("PRIMARY KEY AUTOINCREMENT") != std::string::npos, table.autoIncrement) << sql;
        EXPECT_EQ(sql.find("UNIQUE"), std::string::npos) << sql;
    }
    // Besides the ones SQLite makes for the text primary keys of configs and
    // request_settings, one
    // index: a session's messages by time.
    EXPECT_EQ(raw.rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
        (Rows { { "t:message_records_session_time", "t:message_records" },
            { "t:sqlite_autoindex_configs_1", "t:configs" },
            { "t:sqlite_autoindex_request_settings_1", "t:request_settings" } }));
    EXPECT_EQ(raw.rows("SELECT name FROM pragma_index_info('message_records_session_time') ORDER BY seqno"),
        (Rows { { "t:uuid" }, { "t:time" } }));
}

TEST_F(StoreTest, NewFileHasTheExactSchema)
{
    RawDb raw(dbPath());
    expectSchema(raw);
    // The declared types as written (the pragma above upper-cases standard names).
    EXPECT_EQ(raw.scalar("SELECT sql FROM sqlite_master WHERE name = 'configs'"),
        "t:CREATE TABLE \"configs\" (\"id\" integer,\"last_modified\" integer,\"apikey\" text,\"end_point\" text,"
        "\"system_instruction\" text,\"default\" numeric,\"provider\" text,\"uuid\" text,\"default_model\" text,"
        "\"temperature\" real,\"top_p\" real,\"session_load_model\" integer,\"new_session_use_default\" numeric,"
        "\"gen_session_name\" numeric,\"gen_session_after\" integer,\"max_output_token\" integer,"
        "\"harassment\" integer,\"hate_speech\" integer,\"sexually_explicit\" integer,\"dangerous\" integer,"
        "\"civic_integrity\" integer,PRIMARY KEY (\"uuid\"))");
    EXPECT_EQ(raw.scalar("SELECT sql FROM sqlite_master WHERE name = 'sessions'"),
        "t:CREATE TABLE \"sessions\" (\"id\" integer PRIMARY KEY AUTOINCREMENT,\"model\" text,\"apikey\" text,"
        "\"create_time\" integer,\"update_time\" integer,\"session_name\" text,\"uuid\" text,\"instruction\" text)");
}

// A file from an older version: a table missing entirely, columns missing,
// columns declared with other types, a column this version does not know, a
// key still in the file, and deleted rows whose ids must not come back.
constexpr char const* kOlderFile = R"sql(
CREATE TABLE sessions (id integer PRIMARY KEY AUTOINCREMENT, model text, apikey text, create_time integer,
  update_time integer, session_name text, uuid text);
CREATE TABLE message_records (id integer PRIMARY KEY AUTOINCREMENT, time text, role text, message text,
  is_error numeric, err_info text, uuid text, msg_uuid text, has_ext_files numeric, response_is_error numeric,
  finished numeric);
CREATE TABLE configs (id integer, last_modified integer, apikey text, end_point text, system_instruction text,
  "default" numeric, provider text, uuid text, default_model text, temperature text, top_p real,
  session_load_model integer, new_session_use_default numeric, gen_session_name numeric, gen_session_after text,
  max_output_token integer, harassment integer, hate_speech integer, sexually_explicit integer, dangerous integer,
  theme text, PRIMARY KEY (uuid));
INSERT INTO sessions (model, apikey, create_time, update_time, session_name, uuid)
  VALUES ('gemini-pro', '', 100, 300, 'old chat', 's1'), ('gemini-pro', '', 200, 200, '', 's2');
INSERT INTO message_records (id, time, role, message, is_error, err_info, uuid, msg_uuid, has_ext_files,
  response_is_error, finished) VALUES
  (1, '10', 'user', 'hi', 0, '', 's1', 'm1', 1, 0, 0),
  (2, '9', 'model', 'hello', 0, '', 's1', 'm2', 0, 0, 1),
  (3, '11', 'user', 'bye', 0, '', 's1', 'm3', 0, 1, 0),
  (9, '12', 'model', 'gone', 0, '', 's1', 'm9', 0, 0, 1);
DELETE FROM message_records WHERE id = 9;
INSERT INTO configs VALUES (0, 1700000000000, 'AIza-legacy-key', '', 'be kind', 1, 'google', 'cfg', 'gemini-pro',
  '0.7', 0.9, 1, 1, 1, '3', 2048, 1, 2, 3, 4, 'dark');
)sql";

class MigrationTest : public ::testing::Test {
protected:
    std::filesystem::path dbPath() const { return dir.path() / "app.db"; }
    TempDir dir;
    std::shared_ptr<CredentialStore> credentials = makeMemoryCredentialStore();
};

TEST_F(MigrationTest, OlderFileIsBroughtUpToDateWithoutLosingARow)
{
    RawDb(dbPath()).exec(kOlderFile);
    auto opened = Store::open(dir.path(), credentials);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto store = *opened;

    RawDb raw(dbPath());
    expectSchema(raw, { { "configs", { { "t:theme", "t:text", "i:0", "NULL", "i:0" } } } });

    // Sessions: the added column reads as "".
    auto const sessions = store->QueryAllSessions().value();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0], (Session { 1, "gemini-pro", "", 100, 300, "old chat", "s1", "" }));
    EXPECT_EQ(sessions[1].Uuid, "s2");

    // Messages: times became integers, so they now sort as numbers.
    EXPECT_EQ(raw.rows("SELECT id, time FROM message_records ORDER BY id"),
        (Rows { { "i:1", "i:10" }, { "i:2", "i:9" }, { "i:3", "i:11" } }));
    std::string order;
    auto const history = store->GetHistoryMessage("s1").value();
    for (auto const& m : history)
        order += m.MsgUUID + " ";
    EXPECT_EQ(order, "m2 m1 m3 ");
    MessageRecord next;
    next.Uuid = "s1";
    next.MsgUUID = "m10";
    ASSERT_TRUE(store->SaveMessageRecord(next));
    EXPECT_EQ(raw.scalar("SELECT max(id) FROM message_records"), "i:10"); // id 9 is not reused

    // Settings: converted values, the new column reads 0, the unknown column
    // keeps its value, and the key moves out of the file on the first read.
    Config expected;
    expected.LastModified = 1700000000000;
    expected.Apikey = "AIza-legacy-key";
    expected.SystemInstruction = "be kind";
    expected.Default = true;
    expected.Provider = "google";
    expected.Uuid = "cfg";
    expected.DefaultModel = "gemini-pro";
    expected.Temperature = 0.7f;
    expected.TopP = 0.9f;
    expected.SessionLoadModel = 1;
    expected.NewSessionUseDefault = true;
    expected.GenSessionName = true;
    expected.GenSessionAfter = 3;
    expected.MaxOutputToken = 2048;
    expected.Harassment = 1;
    expected.HateSpeech = 2;
    expected.SexuallyExplicit = 3;
    expected.Dangerous = 4;
    expected.CivicIntegrity = 0;
    EXPECT_EQ(raw.rows("SELECT typeof(temperature), typeof(gen_session_after), civic_integrity, theme FROM configs"),
        (Rows { { "t:real", "t:integer", "NULL", "t:dark" } }));
    EXPECT_EQ(store->GetConfig(), expected);
    EXPECT_EQ(raw.scalar("SELECT apikey FROM configs"), "t:");
    EXPECT_EQ(credentials->lookup("cfg").value(), std::optional<std::string>("AIza-legacy-key"));
    EXPECT_EQ(store->GetConfig(), expected);

    // The two missing tables exist and are empty.
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM ext_files"), "i:0");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM inline_data"), "i:0");

    // A second start on the migrated file changes nothing.
    auto const before = raw.dump();
    store.reset();
    ASSERT_TRUE(Store::open(dir.path(), credentials).has_value());
    EXPECT_EQ(RawDb(dbPath()).dump(), before);
}

TEST_F(MigrationTest, OnlyMissingColumnsAreAddedWhenTypesMatch)
{
    RawDb raw(dbPath());
    raw.exec("CREATE TABLE configs (id INTEGER, last_modified INTEGER, apikey TEXT, end_point text, "
             "system_instruction text, \"default\" NUMERIC, provider text, uuid text, default_model text, "
             "temperature REAL, top_p real, session_load_model integer, new_session_use_default numeric, "
             "gen_session_name numeric, gen_session_after integer, max_output_token integer, harassment integer, "
             "hate_speech integer, sexually_explicit integer, dangerous integer, PRIMARY KEY (uuid))");
    raw.exec("INSERT INTO configs (uuid, temperature, dangerous) VALUES ('c', 0.5, 4)");
    auto const original = raw.scalar("SELECT sql FROM sqlite_master WHERE name = 'configs'");

    ASSERT_TRUE(Store::open(dir.path(), credentials).has_value());
    // Upper-case type names are the same types: the table is altered in place, not rebuilt.
    auto expected = original;
    expected.insert(expected.find(", PRIMARY KEY (uuid)"), ", \"civic_integrity\" integer");
    EXPECT_EQ(raw.scalar("SELECT sql FROM sqlite_master WHERE name = 'configs'"), expected);
    EXPECT_EQ(raw.rows("SELECT uuid, temperature, dangerous, civic_integrity FROM configs"),
        (Rows { { "t:c", "f:0.5", "i:4", "NULL" } }));
}

TEST_F(MigrationTest, AFailedMigrationLeavesTheFileAsItWas)
{
    RawDb raw(dbPath());
    // No key on uuid and a duplicate: rebuilding configs with its primary key cannot copy the rows.
    raw.exec("CREATE TABLE configs (id integer, uuid text, temperature text)");
    raw.exec("INSERT INTO configs VALUES (1, 'same', '0.5'), (2, 'same', '0.6')");
    raw.exec("CREATE TABLE message_records (id integer PRIMARY KEY AUTOINCREMENT, uuid text)");
    raw.exec("INSERT INTO message_records (uuid) VALUES ('s')");
    auto const before = raw.dump();

    auto opened = Store::open(dir.path(), credentials);
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(opened.error().message.find("UNIQUE constraint failed"), std::string::npos) << opened.error().message;
    // Tables made or altered before the failure are gone again.
    EXPECT_EQ(raw.dump(), before);
}

} // namespace
} // namespace kestrel::store::test
