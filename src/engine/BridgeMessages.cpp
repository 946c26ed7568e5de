/*
 * Turns engine and store records into ordered JSON for the page, and reads two kinds of settings
 * object back. The writers assign keys one by one, and since BridgeJson keeps insertion order, the
 * order of those assignments is the order the page sees. The readers first check that the value is
 * an object, then pull each field through ObjectReader and stop at the first one of the wrong
 * type. Key names are literals in both directions, so the writer and the reader of a record have
 * to change together.
 */
#include "engine/BridgeMessages.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kestrel::engine {

// `data` is nested as JSON, not dumped to text, so an object, an array or a string reaches the
// page as that kind.
BridgeJson toBridge(ReplyExtraEvent const& extra)
{
    BridgeJson out = BridgeJson::object();
    out["id"] = extra.id;
    out["kind"] = extra.kind;
    out["data"] = extra.data;
    return out;
}

BridgeJson toBridge(Message const& m)
{
    BridgeJson j = BridgeJson::object();
    j["role"] = m.role;
    j["message"] = m.message;
    j["isError"] = m.isError;
    j["errInfo"] = m.errInfo;
    j["id"] = m.id;
    j["finished"] = m.finished;
    return j;
}

BridgeJson toBridge(ChatMessageEvent const& e)
{
    BridgeJson j = BridgeJson::object();
    j["action"] = e.action;
    j["message"] = toBridge(e.message);
    return j;
}

BridgeJson toBridge(FileInfo const& f)
{
    BridgeJson j = BridgeJson::object();
    j["path"] = f.path;
    j["fileType"] = f.fileType;
    return j;
}

BridgeJson toBridge(GeminiMessageRecord const& g)
{
    auto const& r = g.record;
    BridgeJson j = BridgeJson::object();
    j["ID"] = r.ID;
    j["Time"] = r.Time;
    j["Role"] = r.Role;
    j["Message"] = r.Message;
    j["IsError"] = r.IsError;
    j["ErrInfo"] = r.ErrInfo;
    j["Uuid"] = r.Uuid;
    j["MsgUUID"] = r.MsgUUID;
    j["HasExtFiles"] = r.HasExtFiles;
    j["ResponseIsError"] = r.ResponseIsError;
    j["Finished"] = r.Finished;
    // No value gives null, while a vector that is present but empty gives []; the two stay
    // distinct for the page.
    if (g.files) {
        BridgeJson files = BridgeJson::array();
        for (auto const& f : *g.files)
            files.push_back(toBridge(f));
        j["files"] = std::move(files);
    } else {
        j["files"] = nullptr;
    }
    return j;
}

BridgeJson floatToBridge(float value)
{
    if (!std::isfinite(value))
        return 0.0; // JSON has no NaN or infinity
    char buffer[64];
    // The float overload picks the digits, so the value must not be widened before this call: 0.7f
    // gives the text "0.7".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        return static_cast<double>(value);
    // to_chars writes no terminating zero; the string built from the used part of the buffer
    // supplies the one strtod needs.
    return std::strtod(std::string(buffer, end).c_str(), nullptr);
}

BridgeJson toBridge(store::Config const& c)
{
    BridgeJson j = BridgeJson::object();
    j["id"] = c.ID;
    j["lastModified"] = c.LastModified;
    j["apikey"] = c.Apikey;
    j["endPoint"] = c.EndPoint;
    j["systemInstruction"] = c.SystemInstruction;
    j["default"] = c.Default;
    j["provider"] = c.Provider;
    j["uuid"] = c.Uuid;
    j["defaultModel"] = c.DefaultModel;
    // configFromBridge spells the key the same way. Changed on one side only, the reader would
    // treat it as missing and the temperature would be lost.
    j["temprature"] = floatToBridge(c.Temperature);
    j["topP"] = floatToBridge(c.TopP);
    j["sessionLoadModel"] = c.SessionLoadModel;
    j["newSessionModelUseDefault"] = c.NewSessionUseDefault;
    j["autoGenSessionName"] = c.GenSessionName;
    j["genSessionNameAfter"] = c.GenSessionAfter;
    j["maxOutputToken"] = c.MaxOutputToken;
    j["Harassment"] = c.Harassment;
    j["HateSpeech"] = c.HateSpeech;
    j["SexuallyExplicit"] = c.SexuallyExplicit;
    j["Dangerous"] = c.Dangerous;
    j["CivicIntegrity"] = c.CivicIntegrity;
    return j;
}

BridgeJson toBridge(store::Session const& s)
{
    BridgeJson j = BridgeJson::object();
    j["id"] = s.ID;
    j["model"] = s.Model;
    j["apikey"] = s.Apikey;
    j["createTime"] = s.CreateTime;
    j["updateTime"] = s.UpdateTime;
    j["sessionName"] = s.SessionName;
    j["uuid"] = s.Uuid;
    j["instruction"] = s.Instruction;
    return j;
}

BridgeJson toBridge(store::MessageHit const& hit)
{
    BridgeJson j = BridgeJson::object();
    j["sessionUUID"] = hit.sessionUuid;
    j["sessionName"] = hit.sessionName;
    j["msgUUID"] = hit.msgUuid;
    j["role"] = hit.role;
    j["time"] = hit.time;
    j["snippet"] = hit.snippet;
    return j;
}

BridgeJson toBridge(store::SearchProgress const& progress)
{
    BridgeJson j = BridgeJson::object();
    j["indexed"] = progress.indexed;
    j["total"] = progress.total;
    j["running"] = progress.running;
    return j;
}

namespace {

// Readers for one key of an object from the page. Missing or null: the field
// keeps its zero value.
class ObjectReader {
public:
    // Keeps only a reference, so the JSON object must outlive the reader.
    explicit ObjectReader(nlohmann::json const& object)
        : m_object(object)
    {
    }

    // An empty result means both "read" and "absent", and a caller cannot tell them apart. `out`
    // is written only once the type check has passed.
    Result<void> string(char const* key, std::string& out)
    {
        auto const* v = find(key);
        if (!v)
            return {};
        if (!v->is_string())
            return wrongType(key, "a string");
        out = v->get<std::string>();
        return {};
    }

    Result<void> boolean(char const* key, bool& out)
    {
        auto const* v = find(key);
        if (!v)
            return {};
        if (!v->is_boolean())
            return wrongType(key, "a boolean");
        out = v->get<bool>();
        return {};
    }

    Result<void> number(char const* key, float& out)
    {
        auto const* v = find(key);
        if (!v)
            return {};
        // JSON integers count as numbers too, so 1 is read as 1.0.
        if (!v->is_number())
            return wrongType(key, "a number");
        double d = v->get<double>();
        // Checked on the double, because converting one outside the range of a float is undefined:
        // 1e39 is refused here, before the cast.
        if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
            return wrongType(key, "a number in the range of a float");
        out = static_cast<float>(d);
        return {};
    }

    // nlohmann::json holds a number as unsigned, signed or floating, and each kind has its own
    // branch. The unsigned test has to come first, because is_number_integer() is true for
    // unsigned values as well and get<int64_t>() would wrap those above its maximum. For a 32-bit
    // signed Int, 3000000000 takes the first branch and is refused, as it exceeds 2147483647.
    template<typename Int>
    Result<void> integer(char const* key, Int& out)
    {
        auto const* v = find(key);
        if (!v)
            return {};
        if (v->is_number_unsigned()) {
            auto u = v->get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
                return wrongType(key, "an integer in range");
            out = static_cast<Int>(u);
            return {};
        }
        if (v->is_number_integer()) {
            auto i = v->get<int64_t>();
            if constexpr (std::is_unsigned_v<Int>) {
                if (i < 0)
                    return wrongType(key, "a non-negative integer");
            } else {
                if (i < static_cast<int64_t>(std::numeric_limits<Int>::min())
                    || i > static_cast<int64_t>(std::numeric_limits<Int>::max()))
                    return wrongType(key, "an integer in range");
            }
            out = static_cast<Int>(i);
            return {};
        }
        if (v->is_number_float()) {
            double d = v->get<double>();
            // A whole number held as a float is accepted: 5.0 becomes 5, while 5.5 differs from
            // its truncated value 5 and is refused.
            if (std::trunc(d) != d || d < static_cast<double>(std::numeric_limits<Int>::min())
                || d > static_cast<double>(std::numeric_limits<Int>::max()))
                return wrongType(key, "an integer");
            out = static_cast<Int>(d);
            return {};
        }
        return wrongType(key, "an integer");
    }

private:
    // Folds a missing key and an explicit null into nullptr, which is how each reader comes to
    // leave its field alone. The pointer leads into m_object and is not a copy.
    nlohmann::json const* find(char const* key) const
    {
        auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    static Unexpected wrongType(char const* key, char const* what)
    {
        return fail(ErrorKind::Invalid, std::string("config: \"") + key + "\" must be " + what);
    }

    nlohmann::json const& m_object;
};

} // namespace

// Builds a fresh Config and hands it over only when all fields have passed, so a caller never gets
// a half-read one. A key the page leaves out does not mean "keep the stored setting": the field
// holds what a new Config starts with.
Result<store::Config> configFromBridge(nlohmann::json const& value)
{
    // Needed before ObjectReader: find() on an array or a string reports each key as missing, and
    // the result would be an untouched Config instead of an error.
    if (!value.is_object())
        return fail(ErrorKind::Invalid, "config: expected a JSON object");
    store::Config c;
    ObjectReader r(value);
    TRY_VOID(r.integer("id", c.ID));
    TRY_VOID(r.integer("lastModified", c.LastModified));
    TRY_VOID(r.string("apikey", c.Apikey));
    TRY_VOID(r.string("endPoint", c.EndPoint));
    TRY_VOID(r.string("systemInstruction", c.SystemInstruction));
    TRY_VOID(r.boolean("default", c.Default));
    TRY_VOID(r.string("provider", c.Provider));
    TRY_VOID(r.string("uuid", c.Uuid));
    TRY_VOID(r.string("defaultModel", c.DefaultModel));
    TRY_VOID(r.number("temprature", c.Temperature));
    TRY_VOID(r.number("topP", c.TopP));
    TRY_VOID(r.integer("sessionLoadModel", c.SessionLoadModel));
    TRY_VOID(r.boolean("newSessionModelUseDefault", c.NewSessionUseDefault));
    TRY_VOID(r.boolean("autoGenSessionName", c.GenSessionName));
    TRY_VOID(r.integer("genSessionNameAfter", c.GenSessionAfter));
    TRY_VOID(r.integer("maxOutputToken", c.MaxOutputToken));
    TRY_VOID(r.integer("Harassment", c.Harassment));
    TRY_VOID(r.integer("HateSpeech", c.HateSpeech));
    TRY_VOID(r.integer("SexuallyExplicit", c.SexuallyExplicit));
    TRY_VOID(r.integer("Dangerous", c.Dangerous));
    TRY_VOID(r.integer("CivicIntegrity", c.CivicIntegrity));
    return c;
}

BridgeJson toBridge(store::RequestSettings const& settings)
{
    BridgeJson j = BridgeJson::object();
    j["uuid"] = settings.Uuid;
    j["temperatureDefault"] = settings.TemperatureDefault;
    j["topPDefault"] = settings.TopPDefault;
    j["letGoogleStore"] = settings.LetGoogleStore;
    j["storeRefused"] = settings.StoreRefused;
    j["storeRefusedEndpoint"] = settings.StoreRefusedEndpoint;
    return j;
}

Result<store::RequestSettings> requestSettingsFromBridge(nlohmann::json const& value)
{
    if (!value.is_object())
        return fail(ErrorKind::Invalid, "request settings: expected a JSON object");
    store::RequestSettings s;
    ObjectReader r(value);
    TRY_VOID(r.string("uuid", s.Uuid));
    TRY_VOID(r.boolean("temperatureDefault", s.TemperatureDefault));
    TRY_VOID(r.boolean("topPDefault", s.TopPDefault));
    TRY_VOID(r.boolean("letGoogleStore", s.LetGoogleStore));
    TRY_VOID(r.boolean("storeRefused", s.StoreRefused));
    TRY_VOID(r.string("storeRefusedEndpoint", s.StoreRefusedEndpoint));
    // Tested after the reads because a missing key, a null and "" all end as an empty string here.
    if (s.Uuid.empty())
        return fail(ErrorKind::Invalid, "request settings: \"uuid\" must not be empty");
    return s;
}

} // namespace kestrel::engine
