/*
 * Turns the conversations of a store into one JSON document and reads such a document back.
 * Reading runs on nlohmann's SAX parser: a handler receives each event, builds one list element at
 * a time, hands it to the function for its list and drops it, so memory holds the records but not
 * the document. Text in memory and a stream share the same handler and the same closing checks;
 * the stream also passes through a buffer that stops when the format does not turn up early. The
 * records are returned only after the whole input has parsed and the format, the version and all
 * four lists were met.
 */
#include "engine/Backup.h"

#include "engine/BridgeMessages.h"

#include <algorithm>
#include <istream>
#include <memory>
#include <streambuf>
#include <optional>
#include <vector>

namespace kestrel::engine {

BridgeJson backupJson(store::Conversations const& c)
{
    BridgeJson doc = BridgeJson::object();
    // The format has to come out ahead of the lists: readBackup gives up on a file whose first 64
    // KiB do not show it.
    doc["format"] = kBackupFormat;
    doc["version"] = kBackupVersion;
    doc["sessions"] = BridgeJson::array();
    for (auto const& s : c.sessions)
        doc["sessions"].push_back(toBridge(s));
    doc["messages"] = BridgeJson::array();
    // The record's optional part stays empty, and addMessage reads nothing for it. Files and
    // images go into lists of their own below, tied to their message by msgUUID.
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

namespace {

constexpr char const* kDamaged = "the backup file is damaged or incomplete; nothing was restored";
constexpr char const* kNotBackup = "not a Kestrel backup file; nothing was restored";

// `shown` is the version as JSON text, so a string keeps its quotes, or "none" when the file had
// no usable version.
std::string versionRefusal(std::string const& shown)
{
    return "this backup has a format version this Kestrel does not know (" + shown + "); nothing was restored";
}

// One element of a list, turned into its record (nlohmann's exceptions for a
// missing field or a wrong type).
void addSession(store::Conversations& c, nlohmann::json const& s)
{
    // The keys here must match, letter for letter, what toBridge writes for a session. at() throws
    // on a missing key and get() on a wrong type; BackupReader::close catches both.
    store::Session session;
    session.Model = s.at("model").get<std::string>();
    session.CreateTime = s.at("createTime").get<int64_t>();
    session.UpdateTime = s.at("updateTime").get<int64_t>();
    session.SessionName = s.at("sessionName").get<std::string>();
    session.Uuid = s.at("uuid").get<std::string>();
    session.Instruction = s.at("instruction").get<std::string>();
    c.sessions.push_back(std::move(session));
}

// The message keys begin with capitals, unlike those of the other three lists. All ten are
// required, so a new one read with at() would make existing backups fail.
void addMessage(store::Conversations& c, nlohmann::json const& m)
{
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

void addExtFile(store::Conversations& c, nlohmann::json const& f)
{
    // The leading 0 fills a field that the backup does not carry; the same goes for images.
    c.extFiles.push_back(store::ExtFiles {
        0, f.at("path").get<std::string>(), f.at("msgUUID").get<std::string>(), f.at("type").get<std::string>() });
}

void addImage(store::Conversations& c, nlohmann::json const& i)
{
    c.images.push_back(store::InlineData { 0, i.at("createTime").get<int64_t>(), i.at("uuid").get<std::string>(),
        i.at("msgUUID").get<std::string>(), i.at("sessionUUID").get<std::string>(),
        i.at("mimeType").get<std::string>(), i.at("data").get<std::string>() });
}

using Adder = void (*)(store::Conversations&, nlohmann::json const&);

// Doubles as the test for whether a member is one of the four lists: null means it is not. A
// further list needs an entry here, a writer in backupJson and, if it is to be mandatory, its name
// in readWith.
Adder adderFor(std::string_view key)
{
    if (key == "sessions")
        return addSession;
    if (key == "messages")
        return addMessage;
    if (key == "extFiles")
        return addExtFile;
    if (key == "images")
        return addImage;
    return nullptr;
}

// Reads a backup as the parser goes, never holding the document: each element
// of the four lists is built alone, turned into its record and dropped. A file
// that cannot be a backup (not an object, a first member that is none of the
// backup's, another format, another version) is refused at that point.
class BackupReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    store::Conversations conversations;
    // Set when a handler stops the parse; readWith reports it in preference to the general text
    // for damage.
    std::optional<Error> refusal;
    bool sawFormat { false };
    bool sawVersion { false };
    std::vector<std::string> lists; // the lists read, in order

    bool null() override { return value(nlohmann::json(nullptr)); }
    bool boolean(bool v) override { return value(nlohmann::json(v)); }
    bool number_integer(number_integer_t v) override { return value(nlohmann::json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(nlohmann::json(v)); }
    bool number_float(number_float_t v, string_t const&) override { return value(nlohmann::json(v)); }
    // The parser lets a handler take the string, so long image data is moved and not copied.
    bool string(string_t& v) override { return value(nlohmann::json(std::move(v))); }
    // JSON text has no binary values; the override is there because the base class demands it.
    bool binary(binary_t&) override { return refuse(ErrorKind::Json, kDamaged); }

    bool start_object(std::size_t) override
    {
        // The document's own object is counted but not put on m_stack, so an empty stack means
        // that no list element is open.
        if (m_depth == 0) {
            ++m_depth;
            return true;
        }
        // Has to come before open(), which would take the object for a list element: "sessions":
        // {} is refused here.
        if (m_depth == 1 && adderFor(m_member))
            return refuse(ErrorKind::Json, "the backup file is damaged: \"" + m_member + "\" is not a list; nothing was restored");
        if (skipping())
            return true;
        if (!open(nlohmann::json::object()))
            return false;
        ++m_depth;
        return true;
    }

    bool key(string_t& k) override
    {
        if (m_depth == 1) {
            m_member = k;
            // Lists may precede the format, but an unknown member may not: {"name": 1} is refused
            // at its first key, while the same member after a valid format is passed over.
            if (!sawFormat && m_member != "format" && m_member != "version" && !adderFor(m_member))
                return refuse(ErrorKind::Invalid, kNotBackup); // the first members say what the file is
            return true;
        }
        // With nothing on the stack the key lies inside a skipped member and is not needed.
        if (!m_stack.empty())
            m_key = std::move(k);
        return true;
    }

    bool end_object() override
    {
        --m_depth;
        if (m_skip > 0) {
            --m_skip;
            return true;
        }
        return close();
    }

    bool start_array(std::size_t) override
    {
        if (m_depth == 0)
            return refuse(ErrorKind::Invalid, kNotBackup);
        if (m_depth == 1 && adderFor(m_member)) {
            m_adder = adderFor(m_member);
            // Recorded at the opening bracket, so an empty list counts as present. A list that
            // appears twice adds its elements to the same records.
            lists.push_back(m_member);
            ++m_depth;
            return true;
        }
        if (skipping())
            return true;
        if (!open(nlohmann::json::array()))
            return false;
        ++m_depth;
        return true;
    }

    bool end_array() override
    {
        --m_depth;
        if (m_skip > 0) {
            --m_skip;
            return true;
        }
        // The level has already been taken off, so depth 1 here means that the list itself has
        // ended, not an array inside an element.
        if (m_depth == 1 && m_adder) {
            m_adder = nullptr;
            return true;
        }
        return close();
    }

    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) override
    {
        // Truncated input ends up here. The parser's own message is replaced by the fixed text.
        if (!refusal)
            refusal = Error::make(ErrorKind::Json, kDamaged);
        return false;
    }

private:
    bool refuse(ErrorKind kind, std::string text)
    {
        refusal = Error::make(kind, std::move(text));
        return false;
    }

    // An object or array that is (or lies inside) a member the backup does
    // not know: passed over without being built.
    bool skipping()
    {
        // Skipping starts at a container directly under an unknown member and then takes in
        // everything nested in it. For "extra": {"a": [1]} m_skip goes 1, 2, 1, 0, and the scalar
        // is ignored on the way.
        if (m_skip == 0 && !(m_depth == 1 && !adderFor(m_member)))
            return false;
        ++m_skip;
        ++m_depth;
        return true;
    }

    // A scalar: a member of the document itself, or part of an element.
    bool value(nlohmann::json v)
    {
        if (m_skip > 0)
            return true;
        if (m_depth == 0)
            return refuse(ErrorKind::Invalid, kNotBackup);
        if (m_depth == 1 && m_stack.empty())
            return member(v);
        if (m_depth == 2 && m_adder)
            return refuse(ErrorKind::Json, "the backup file is damaged: a list element of \"" + m_member + "\" is not an object; nothing was restored");
        return place(std::move(v));
    }

    // A direct member of the document that is no list: the format, the version,
    // or another member, skipped.
    bool member(nlohmann::json const& v)
    {
        if (m_member == "format") {
            if (!v.is_string() || v.get<std::string>() != kBackupFormat)
                return refuse(ErrorKind::Invalid, kNotBackup);
            sawFormat = true;
        } else if (m_member == "version") {
            // The parser delivers 1 as unsigned, which is_number_integer also accepts; 1.0 and "1"
            // are refused.
            if (!v.is_number_integer() || v.get<int64_t>() != kBackupVersion)
                return refuse(ErrorKind::Invalid, versionRefusal(v.dump()));
            sawVersion = true;
        } else if (adderFor(m_member)) {
            return refuse(ErrorKind::Json, "the backup file is damaged: \"" + m_member + "\" is not a list; nothing was restored");
        }
        return true;
    }

    // Starts an object or array: an element of a list, or a value inside one
    // (members the backup does not know are built too, then dropped).
    bool open(nlohmann::json container)
    {
        if (m_stack.empty()) {
            m_element = std::move(container);
            m_stack.push_back(&m_element);
            return true;
        }
        // Only the innermost open container grows, so the pointers further down the stack stay
        // valid: an array can move its elements only when none of them is still open.
        auto* top = m_stack.back();
        nlohmann::json* placed;
        if (top->is_object())
            placed = &((*top)[m_key] = std::move(container));
        else {
            top->push_back(std::move(container));
            placed = &top->back();
        }
        m_stack.push_back(placed);
        return true;
    }

    bool place(nlohmann::json v)
    {
        if (m_stack.empty())
            return true; // inside a member the backup does not know
        auto* top = m_stack.back();
        if (top->is_object())
            (*top)[m_key] = std::move(v);
        else
            top->push_back(std::move(v));
        return true;
    }

    // Called after m_depth was lowered. For {"sessions": [{...}]} the element's end brings the
    // depth from 3 to 2 and empties the stack, and the finished element goes to addSession.
    bool close()
    {
        if (m_stack.empty())
            return true; // the document's own end
        m_stack.pop_back();
        if (!m_stack.empty())
            return true;
        if (m_depth == 2 && m_adder) {
            // Catches an element that is an array; a scalar was already refused in value().
            if (!m_element.is_object())
                return refuse(ErrorKind::Json, "the backup file is damaged: a list element of \"" + m_member + "\" is not an object; nothing was restored");
            try {
                m_adder(conversations, m_element);
            } catch (nlohmann::json::exception const& e) {
                return refuse(ErrorKind::Json, std::string("the backup file is damaged: ") + e.what() + "; nothing was restored");
            }
        }
        // Frees the element's tree before the next one is built.
        m_element = nullptr;
        return true;
    }

    // All open levels, skipped ones included: 1 in the document, 2 in a list, 3 in an element.
    int m_depth { 0 };
    int m_skip { 0 };     // levels open inside a member passed over
    std::string m_member; // the document's member being read
    std::string m_key;    // the key of the next value inside an element
    Adder m_adder { nullptr };
    nlohmann::json m_element;
    // The open containers of the current element, outermost first. They point into m_element,
    // which must not be replaced while any are left.
    std::vector<nlohmann::json*> m_stack;
};

// A backup names its format first: a file that has not within its first
// kFormatWithin bytes (one long string, say) is no backup, and is not read on.
constexpr std::streamsize kFormatWithin = 64 * 1024;

// Sits between the source and the parser and looks at the reader's progress on every refill, so
// `reader` must be the handler that this very stream feeds, and both must outlive it.
class FormatFirst final : public std::streambuf {
public:
    FormatFirst(std::streambuf* source, BackupReader const& reader)
        : m_source(source)
        , m_reader(reader)
    {
    }
    bool capped() const { return m_capped; }

protected:
    int_type underflow() override
    {
        std::streamsize want = sizeof m_buffer;
        if (!m_reader.sawFormat) {
            // With full reads of 16 KiB, four refills make 65536 bytes and the fifth ends the
            // input if the format is still unseen. Once it is seen, there is no limit.
            if (m_read >= kFormatWithin) {
                m_capped = true;
                return traits_type::eof();
            }
            // Matters after short reads: with 60000 bytes read, at most 5536 more are asked for.
            want = std::min(want, kFormatWithin - m_read);
        }
        auto const n = m_source->sgetn(m_buffer, want);
        if (n <= 0)
            return traits_type::eof();
        m_read += n;
        setg(m_buffer, m_buffer, m_buffer + n);
        return traits_type::to_int_type(m_buffer[0]);
    }

private:
    std::streambuf* m_source;
    BackupReader const& m_reader;
    std::streamsize m_read { 0 };
    // Tells this imposed end from the real end of the source.
    bool m_capped { false };
    char m_buffer[16 * 1024];
};

template<typename Input>
Result<store::Conversations> readWith(Input&& input, BackupReader& reader, FormatFirst const* limit = nullptr)
{
    bool const parsed = nlohmann::json::sax_parse(std::forward<Input>(input), &reader);
    // Must be asked first: to the parser the imposed end looks like truncated JSON, so the reader
    // already holds the text for damage.
    if (limit && limit->capped())
        return fail(ErrorKind::Invalid, kNotBackup);
    if (reader.refusal)
        return fail(*reader.refusal);
    if (!parsed)
        return fail(ErrorKind::Json, kDamaged);
    if (!reader.sawFormat)
        return fail(ErrorKind::Invalid, kNotBackup);
    if (!reader.sawVersion)
        return fail(ErrorKind::Invalid, versionRefusal("none"));
    // A list that was never opened means damage, even if there was nothing to put in it;
    // backupJson writes all four every time.
    for (char const* list : { "sessions", "messages", "extFiles", "images" }) {
        if (std::find(reader.lists.begin(), reader.lists.end(), list) == reader.lists.end())
            return fail(ErrorKind::Json, std::string("the backup file is damaged: no \"") + list + "\" list; nothing was restored");
    }
    return std::move(reader.conversations);
}

} // namespace

Result<store::Conversations> parseBackup(std::string_view text)
{
    // The text is already in memory, so the limit on finding the format is not applied.
    BackupReader reader;
    return readWith(text, reader);
}

Result<store::Conversations> readBackup(std::istream& in)
{
    BackupReader reader;
    // Reads the stream's buffer directly, in blocks, so `in` may be left past the point where the
    // parser stopped, and its state flags do not report the end.
    auto limit = std::make_unique<FormatFirst>(in.rdbuf(), reader);
    std::istream limited(limit.get());
    return readWith(limited, reader, limit.get());
}

} // namespace kestrel::engine
