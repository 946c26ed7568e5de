/*
 * Routes calls from the page to the client and the host by name, through one table. The
 * constructor registers a row for each (object, method) pair with its argument count and a
 * handler; call() finds the row, checks the shape and count of the arguments, and runs the
 * handler, whose work is to convert the arguments, make the call and turn the outcome into JSON.
 * The count check comes first, which is what lets the argument readers index without looking at
 * the size. methods() walks the same table, so a newly registered method is callable and listed at
 * once.
 */
#include "engine/Dispatch.h"

#include "engine/BridgeMessages.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace kestrel::engine {

namespace {

using Args = nlohmann::json;
using Handler = std::function<Result<BridgeJson>(Args const& args)>;

// `arity` is the exact number of arguments and has to cover the highest index the handler reads:
// indexing a const JSON array past its end is undefined, and call() checks only against this
// number.
struct Entry {
    std::string object;
    std::string method;
    size_t arity;
    Handler handler;
};

std::string callName(std::string_view object, std::string_view method)
{
    return std::string(object) + "." + std::string(method);
}

// `index` counts from 0 and the text from 1, so index 0 gives "client.SelectModel: argument 1 must
// be a string".
Unexpected badArgument(std::string const& name, size_t index, char const* what)
{
    return fail(ErrorKind::Invalid, name + ": argument " + std::to_string(index + 1) + " must be " + what);
}

// The caller guarantees i < args.size(). A null counts as "", so a handler cannot tell it from an
// empty text; other kinds are not converted, and 5 is refused rather than read as "5".
Result<std::string> stringArg(Args const& args, size_t i, std::string const& name)
{
    auto const& v = args[i];
    if (v.is_null())
        return std::string();
    if (!v.is_string())
        return badArgument(name, i, "a string");
    return v.get<std::string>();
}

Result<bool> boolArg(Args const& args, size_t i, std::string const& name)
{
    auto const& v = args[i];
    if (v.is_null())
        return false;
    if (!v.is_boolean())
        return badArgument(name, i, "a boolean");
    return v.get<bool>();
}

Result<std::vector<std::string>> stringListArg(Args const& args, size_t i, std::string const& name)
{
    auto const& v = args[i];
    std::vector<std::string> out;
    if (v.is_null())
        return out;
    if (!v.is_array())
        return badArgument(name, i, "an array of strings");
    // One wrong item refuses the whole list. That includes a null item, although a null in place
    // of the list counts as an empty one.
    for (auto const& item : v) {
        if (!item.is_string())
            return badArgument(name, i, "an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<int64_t> intArg(Args const& args, size_t i, std::string const& name)
{
    auto const& v = args[i];
    if (v.is_null())
        return int64_t { 0 };
    // A float passes when the round trip through int64_t leaves it unchanged: 50.0 comes back as
    // 50.0 and is taken as 50, while 50.5 comes back as 50.0 and is refused.
    if (!v.is_number_integer() && !(v.is_number_float() && v.get<double>() == static_cast<double>(static_cast<int64_t>(v.get<double>()))))
        return badArgument(name, i, "an integer");
    return v.is_number_integer() ? v.get<int64_t>() : static_cast<int64_t>(v.get<double>());
}

// Adapts calls that yield only success or failure: success becomes JSON null, which the promise
// resolves with, and an error is passed on.
Result<BridgeJson> done(Result<void> result)
{
    if (!result)
        return fail(result.error());
    return BridgeJson(nullptr);
}

// The element type selects the toBridge overload at compile time. Starting from array() makes an
// empty vector come out as []; a default BridgeJson would be null.
template<typename T>
BridgeJson list(std::vector<T> const& items)
{
    BridgeJson array = BridgeJson::array();
    for (auto const& item : items)
        array.push_back(toBridge(item));
    return array;
}

// The "main" handlers capture `this`, so the object has to stay where it was built: a copy or a
// move would carry handlers that still point at the old one. makeDispatcher holds it through a
// unique_ptr.
class BridgeDispatcher final : public Dispatcher {
public:
    BridgeDispatcher(std::shared_ptr<GeminiClient> client, HostObject host)
        : m_client(std::move(client))
        , m_host(std::move(host))
    {
        // `c` is a reference, but capturing it by value copies the shared_ptr, so each handler
        // that takes it owns a share of the client.
        auto& c = m_client;
        // The host object first, then the engine: the order they are bound in.
        add("main", "OpenFile", 1, [this](Args const& a) -> Result<BridgeJson> {
            auto path = TRY(stringArg(a, 0, "main.OpenFile"));
            // A host may leave a callback unset; this answers with a State error instead of
            // calling an empty function.
            if (!m_host.OpenFile)
                return fail(ErrorKind::State, "main.OpenFile is not available");
            return done(m_host.OpenFile(path));
        });
        add("main", "SetColorScheme", 1, [this](Args const& a) -> Result<BridgeJson> {
            auto scheme = TRY(stringArg(a, 0, "main.SetColorScheme"));
            // The accepted names come from kColorSchemes while the error text spells them out, so
            // a new scheme needs a change in both.
            if (std::find(std::begin(kColorSchemes), std::end(kColorSchemes), scheme) == std::end(kColorSchemes))
                return badArgument("main.SetColorScheme", 0, "\"system\", \"light\" or \"dark\"");
            if (!m_host.SetColorScheme)
                return fail(ErrorKind::State, "main.SetColorScheme is not available");
            return done(m_host.SetColorScheme(scheme));
        });
        add("main", "ProbeKeyring", 0, [this](Args const&) -> Result<BridgeJson> {
            if (!m_host.ProbeKeyring)
                return fail(ErrorKind::State, "main.ProbeKeyring is not available");
            return done(m_host.ProbeKeyring());
        });

        // Registered although it only refuses: the method still shows up in methods(), and a call
        // gets this text rather than "unknown method". With any other number of arguments than
        // one, the count error comes first.
        add("client", "StartUp", 1, [](Args const&) -> Result<BridgeJson> {
            return fail(ErrorKind::Invalid, "client.StartUp cannot be called from the page");
        });
        add("client", "SetApiKey", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->SetApiKey(TRY(stringArg(a, 0, "client.SetApiKey")));
            return BridgeJson(nullptr);
        });
        // done() already returns Result<BridgeJson>, so the lambda can leave its return type out.
        // Handlers that use TRY or return a bare BridgeJson name it, since their return statements
        // differ in type.
        add("client", "CreateClient", 0, [c](Args const&) { return done(c->CreateClient()); });
        add("client", "GetSavedConfig", 0, [c](Args const&) -> Result<BridgeJson> {
            return toBridge(TRY(c->GetSavedConfig()));
        });
        add("client", "SaveOrUpdateConfig", 1, [c](Args const& a) -> Result<BridgeJson> {
            // The whole argument is the settings object. Unlike the scalar readers,
            // configFromBridge refuses null, and its errors start with "config:" and not with the
            // method's name.
            auto config = TRY(configFromBridge(a[0]));
            return done(c->SaveOrUpdateConfig(config));
        });
        add("client", "HasSavedConfig", 0, [c](Args const&) -> Result<BridgeJson> { return BridgeJson(c->HasSavedConfig()); });
        add("client", "Init", 0, [c](Args const&) { return done(c->Init()); });
        add("client", "ReInit", 0, [c](Args const&) { return done(c->ReInit()); });
        add("client", "SelectModel", 1, [c](Args const& a) -> Result<BridgeJson> {
            return done(c->SelectModel(TRY(stringArg(a, 0, "client.SelectModel"))));
        });
        add("client", "ChangeModelKeepSession", 1, [c](Args const& a) -> Result<BridgeJson> {
            return done(c->ChangeModelKeepSession(TRY(stringArg(a, 0, "client.ChangeModelKeepSession"))));
        });
        add("client", "EnableGoogleSearch", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->EnableGoogleSearch(TRY(boolArg(a, 0, "client.EnableGoogleSearch")));
            return BridgeJson(nullptr);
        });
        add("client", "EnableCodeExec", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->EnableCodeExec(TRY(boolArg(a, 0, "client.EnableCodeExec")));
            return BridgeJson(nullptr);
        });
        add("client", "EnableThinking", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->EnableThinking(TRY(boolArg(a, 0, "client.EnableThinking")));
            return BridgeJson(nullptr);
        });
        add("client", "EnableUrlContext", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->EnableUrlContext(TRY(boolArg(a, 0, "client.EnableUrlContext")));
            return BridgeJson(nullptr);
        });
        add("client", "SetThinkingLevel", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->SetThinkingLevel(TRY(stringArg(a, 0, "client.SetThinkingLevel")));
            return BridgeJson(nullptr);
        });
        add("client", "NotifyChangeModel", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->NotifyChangeModel(TRY(stringArg(a, 0, "client.NotifyChangeModel")));
            return BridgeJson(nullptr);
        });
        add("client", "ListModels", 1, [c](Args const& a) -> Result<BridgeJson> {
            auto names = TRY(c->ListModels(TRY(stringArg(a, 0, "client.ListModels"))));
            BridgeJson array = BridgeJson::array();
            for (auto const& n : names)
                array.push_back(n);
            return array;
        });
        add("client", "ListModelDetails", 1, [c](Args const& a) -> Result<BridgeJson> {
            return c->ListModelDetails(TRY(stringArg(a, 0, "client.ListModelDetails")));
        });
        add("client", "GetRequestSettings", 1, [c](Args const& a) -> Result<BridgeJson> {
            return toBridge(TRY(c->GetRequestSettings(TRY(stringArg(a, 0, "client.GetRequestSettings")))));
        });
        add("client", "SaveRequestSettings", 1, [c](Args const& a) -> Result<BridgeJson> {
            return done(c->SaveRequestSettings(TRY(requestSettingsFromBridge(a[0]))));
        });
        add("client", "SendMessageStream", 1, [c](Args const& a) -> Result<BridgeJson> {
            return done(c->SendMessageStream(TRY(stringArg(a, 0, "client.SendMessageStream"))));
        });
        add("client", "ChooseFile", 0, [c](Args const&) -> Result<BridgeJson> { return toBridge(TRY(c->ChooseFile())); });
        add("client", "DeleteFile", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->DeleteFile(TRY(stringArg(a, 0, "client.DeleteFile")));
            return BridgeJson(nullptr);
        });
        add("client", "CreateNewSession", 0, [c](Args const&) { return done(c->CreateNewSession()); });
        add("client", "SetSessionInstruction", 2, [c](Args const& a) -> Result<BridgeJson> {
            // Read into locals one after the other, since the order in which function arguments
            // are evaluated is not fixed: with both wrong, the error names argument 1.
            auto instruction = TRY(stringArg(a, 0, "client.SetSessionInstruction"));
            auto store = TRY(boolArg(a, 1, "client.SetSessionInstruction"));
            return done(c->SetSessionInstruction(instruction, store));
        });
        add("client", "LoadSavedSession", 1, [c](Args const& a) -> Result<BridgeJson> {
            return done(c->LoadSavedSession(TRY(stringArg(a, 0, "client.LoadSavedSession"))));
        });
        add("client", "GetHistoryMessageRecord", 1, [c](Args const& a) -> Result<BridgeJson> {
            return list(TRY(c->GetHistoryMessageRecord(TRY(stringArg(a, 0, "client.GetHistoryMessageRecord")))));
        });
        add("client", "GetReplyExtras", 1, [c](Args const& a) -> Result<BridgeJson> {
            return c->GetReplyExtras(TRY(stringArg(a, 0, "client.GetReplyExtras")));
        });
        add("client", "ListAllSessions", 0, [c](Args const&) -> Result<BridgeJson> { return list(TRY(c->ListAllSessions())); });
        add("client", "UpdateSessionTitle", 2, [c](Args const& a) -> Result<BridgeJson> {
            auto uuid = TRY(stringArg(a, 0, "client.UpdateSessionTitle"));
            auto title = TRY(stringArg(a, 1, "client.UpdateSessionTitle"));
            return done(c->UpdateSessionTitle(uuid, title));
        });
        add("client", "DeleteSession", 1, [c](Args const& a) -> Result<BridgeJson> {
            return done(c->DeleteSession(TRY(stringArg(a, 0, "client.DeleteSession"))));
        });
        add("client", "SearchMessages", 2, [c](Args const& a) -> Result<BridgeJson> {
            auto query = TRY(stringArg(a, 0, "client.SearchMessages"));
            // A null limit reaches the client as 0.
            auto limit = TRY(intArg(a, 1, "client.SearchMessages"));
            return list(TRY(c->SearchMessages(query, limit)));
        });
        add("client", "SearchIndexProgress", 0, [c](Args const&) -> Result<BridgeJson> {
            return toBridge(c->SearchIndexProgress());
        });
        add("client", "ExportSession", 2, [c](Args const& a) -> Result<BridgeJson> {
            auto uuid = TRY(stringArg(a, 0, "client.ExportSession"));
            auto format = TRY(stringArg(a, 1, "client.ExportSession"));
            // Parentheses, not braces: nlohmann::json can take BridgeJson{x} as a list and make
            // the one-element array [x].
            return BridgeJson(TRY(c->ExportSession(uuid, format)));
        });
        add("client", "BackupAll", 0, [c](Args const&) -> Result<BridgeJson> { return BridgeJson(TRY(c->BackupAll())); });
        add("client", "RestoreBackup", 0, [c](Args const&) -> Result<BridgeJson> {
            auto const counts = TRY(c->RestoreBackup());
            BridgeJson j = BridgeJson::object();
            j["sessions"] = counts.sessions;
            j["messages"] = counts.messages;
            return j;
        });
        add("client", "NotifyCurrentSessionID", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->NotifyCurrentSessionID(TRY(stringArg(a, 0, "client.NotifyCurrentSessionID")));
            return BridgeJson(nullptr);
        });
        // Conversation control, beside the methods above.
        add("client", "StopMessageStream", 0, [c](Args const&) -> Result<BridgeJson> {
            // The null says only that the stop was passed on, not whether a reply was under way.
            c->StopMessageStream();
            return BridgeJson(nullptr);
        });
        add("client", "RegenerateLastReply", 0, [c](Args const&) { return done(c->RegenerateLastReply()); });
        add("client", "BranchSession", 3, [c](Args const& a) -> Result<BridgeJson> {
            auto session = TRY(stringArg(a, 0, "client.BranchSession"));
            auto message = TRY(stringArg(a, 1, "client.BranchSession"));
            auto include = TRY(boolArg(a, 2, "client.BranchSession"));
            return BridgeJson(TRY(c->BranchSession(session, message, include)));
        });
        // Editing a prompt carries its attachments into the composer again.
        add("client", "AttachFiles", 1, [c](Args const& a) -> Result<BridgeJson> {
            return list(TRY(c->AttachFiles(TRY(stringListArg(a, 0, "client.AttachFiles")))));
        });
    }

    // Checks run from the name to the arguments, so the error tells the first thing that is wrong:
    // ["x"] sent to client.Init, which takes none, gives "client.Init: expected 0 argument(s),
    // received 1".
    Result<BridgeJson> call(std::string_view object, std::string_view method, nlohmann::json const& args) override
    {
        auto name = callName(object, method);
        Entry const* entry = nullptr;
        bool objectKnown = false;
        for (auto const& e : m_entries) {
            if (e.object != object)
                continue;
            objectKnown = true;
            if (e.method == method) {
                entry = &e;
                break;
            }
        }
        if (!objectKnown)
            return fail(ErrorKind::Invalid, "unknown object: " + std::string(object));
        if (!entry)
            return fail(ErrorKind::Invalid, "unknown method: " + name);
        if (!args.is_array())
            return fail(ErrorKind::Invalid, name + ": arguments must be a JSON array");
        if (args.size() != entry->arity)
            return fail(ErrorKind::Invalid,
                name + ": expected " + std::to_string(entry->arity) + " argument(s), received "
                    + std::to_string(args.size()));
        // An exception out of a handler, from the JSON library for example, becomes an error here,
        // because the interface promises not to throw. It is reported as Invalid whatever its
        // cause, while an error that a handler returns keeps its kind.
        try {
            return entry->handler(args);
        } catch (std::exception const& e) {
            return fail(ErrorKind::Invalid, name + ": " + e.what());
        } catch (...) {
            return fail(ErrorKind::Invalid, name + ": unexpected failure");
        }
    }

    std::vector<std::pair<std::string, std::string>> methods() const override
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto const& e : m_entries)
            out.emplace_back(e.object, e.method);
        return out;
    }

    // With these names OpenFile sits at window.go.main.App.OpenFile. An object without a case here
    // falls back to its own name.
    std::string className(std::string_view object) const override
    {
        if (object == "main")
            return "App";
        if (object == "client")
            return "GeminiClient";
        return std::string(object);
    }

private:
    // Does not look for duplicates: of two rows with the same names call() would run the first,
    // while methods() would list both.
    void add(std::string object, std::string method, size_t arity, Handler handler)
    {
        m_entries.push_back(Entry { std::move(object), std::move(method), arity, std::move(handler) });
    }

    std::shared_ptr<GeminiClient> m_client;
    HostObject m_host;
    // Filled by the constructor and only read afterwards. call() holds a pointer into it while a
    // handler runs, and a push_back at that time could move the rows away from under it.
    std::vector<Entry> m_entries;
};

} // namespace

// `client` must not be null, since the handlers use it unchecked; callbacks in `host` may be
// unset, and their methods then answer with a State error.
std::unique_ptr<Dispatcher> makeDispatcher(std::shared_ptr<GeminiClient> client, HostObject host)
{
    return std::make_unique<BridgeDispatcher>(std::move(client), std::move(host));
}

} // namespace kestrel::engine
