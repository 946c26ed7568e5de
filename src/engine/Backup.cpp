/*
 * Turns the store's conversations into one JSON document and reads such a document back. Sessions
 * and messages are written through toBridge, attachments and images with keys spelled out here,
 * and parseBackup looks the values up under the same names, so both directions must change
 * together. Reading checks the syntax, then the format, then the version, and only then the
 * records. The caller gets the whole set of records or an error.
 */
#include "engine/Backup.h"

#include "engine/BridgeMessages.h"

namespace kestrel::engine {

BridgeJson backupJson(store::Conversations const& c)
{
    BridgeJson doc = BridgeJson::object();
    doc["format"] = kBackupFormat;
    doc["version"] = kBackupVersion;
    // Each list is created before its loop so that an empty store still writes []. parseBackup
    // fetches the four lists with at(), which throws when one is absent.
    doc["sessions"] = BridgeJson::array();
    for (auto const& s : c.sessions)
        doc["sessions"].push_back(toBridge(s));
    doc["messages"] = BridgeJson::array();
    // No files are attached to the record, so the key is written as null; attachments travel in
    // extFiles and name their message by msgUUID.
    for (auto const& m : c.messages)
        doc["messages"].push_back(toBridge(GeminiMessageRecord { m, std::nullopt }));
    doc["extFiles"] = BridgeJson::array();
    for (auto const& f : c.extFiles)
        doc["extFiles"].push_back(BridgeJson { { "path", f.Path }, { "msgUUID", f.MsgUUID }, { "type", f.Type } });
    doc["images"] = BridgeJson::array();
    for (auto const& i : c.images) {
        doc["images"].push_back(BridgeJson { { "uuid", i.UUID }, { "msgUUID", i.MsgUUID },
            { "sessionUUID", i.SessionUUID }, { "mimeType", i.MIMEType }, { "createTime", i.CreateTime },
            { "data", i.Data } });
    }
    return doc;
}

Result<store::Conversations> parseBackup(std::string_view text)
{
    // With exceptions switched off, a syntax error such as a cut-off file gives a discarded value
    // to test for instead of a throw.
    auto const doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded())
        return fail(ErrorKind::Json, "the backup file is damaged or incomplete; nothing was restored");
    if (!doc.is_object() || doc.value("format", std::string()) != kBackupFormat)
        return fail(ErrorKind::Invalid, "not a Kestrel backup file; nothing was restored");
    auto const version = doc.find("version");
    // Only the integer 1 passes: 1.0 and "1" fail the type test, and the message quotes them
    // through dump().
    if (version == doc.end() || !version->is_number_integer() || version->get<int64_t>() != kBackupVersion) {
        return fail(ErrorKind::Invalid,
            "this backup has a format version this Kestrel does not know (" + (version == doc.end() ? std::string("none") : version->dump())
                + "); nothing was restored");
    }
    // at() throws on a missing key and get() on a wrong type, so one bad record lands in the catch
    // below and the half-filled c is dropped.
    try {
        store::Conversations c;
        for (auto const& s : doc.at("sessions")) {
            store::Session session;
            session.Model = s.at("model").get<std::string>();
            session.CreateTime = s.at("createTime").get<int64_t>();
            session.UpdateTime = s.at("updateTime").get<int64_t>();
            session.SessionName = s.at("sessionName").get<std::string>();
            session.Uuid = s.at("uuid").get<std::string>();
            session.Instruction = s.at("instruction").get<std::string>();
            c.sessions.push_back(std::move(session));
        }
        for (auto const& m : doc.at("messages")) {
            store::MessageRecord r;
            r.Time = m.at("Time").get<int64_t>();
            r.Role = m.at("Role").get<std::string>();
            r.Message = m.at("Message").get<std::string>();
            r.IsError = m.at("IsError").get<bool>();
            r.ErrInfo = m.at("ErrInfo").get<std::string>();
            r.Uuid = m.at("Uuid").get<std::string>();
            r.MsgUUID = m.at("MsgUUID").get<std::string>();
            r.HasExtFiles = m.at("HasExtFiles").get<bool>();
            r.ResponseIsError = m.at("ResponseIsError").get<bool>();
            r.Finished = m.at("Finished").get<bool>();
            c.messages.push_back(std::move(r));
        }
        for (auto const& f : doc.at("extFiles")) {
            // The fields are given by position and must follow the order of the struct's
            // declaration. The leading 0 fills a field the backup does not carry.
            c.extFiles.push_back(store::ExtFiles {
                0, f.at("path").get<std::string>(), f.at("msgUUID").get<std::string>(), f.at("type").get<std::string>() });
        }
        for (auto const& i : doc.at("images")) {
            c.images.push_back(store::InlineData { 0, i.at("createTime").get<int64_t>(), i.at("uuid").get<std::string>(),
                i.at("msgUUID").get<std::string>(), i.at("sessionUUID").get<std::string>(),
                i.at("mimeType").get<std::string>(), i.at("data").get<std::string>() });
        }
        return c;
    } catch (nlohmann::json::exception const& e) {
        return fail(ErrorKind::Json, std::string("the backup file is damaged: ") + e.what() + "; nothing was restored");
    }
}

} // namespace kestrel::engine
