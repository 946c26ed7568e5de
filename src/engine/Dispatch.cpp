#include "engine/Dispatch.h"

#include "engine/BridgeMessages.h"

#include <exception>
#include <vector>

namespace kestrel::engine {

namespace {

using Args = nlohmann::json;
using Handler = std::function<Result<BridgeJson>(Args const& args)>;

struct Entry {
    std::string object;
    std::string method;
    size_t arity;
    Handler handler;
};

std::string call_name(std::string_view object, std::string_view method)
{
    return std::string(object) + "." + std::string(method);
}

Unexpected bad_argument(std::string const& name, size_t index, char const* what)
{
    return fail(ErrorKind::Invalid, name + ": argument " + std::to_string(index + 1) + " must be " + what);
}

Result<std::string> string_arg(Args const& args, size_t i, std::string const& name)
{
    auto const& v = args[i];
    if (v.is_null())
        return std::string();
    if (!v.is_string())
        return bad_argument(name, i, "a string");
    return v.get<std::string>();
}

Result<bool> bool_arg(Args const& args, size_t i, std::string const& name)
{
    auto const& v = args[i];
    if (v.is_null())
        return false;
    if (!v.is_boolean())
        return bad_argument(name, i, "a boolean");
    return v.get<bool>();
}

Result<BridgeJson> done(Result<void> result)
{
    if (!result)
        return fail(result.error());
    return BridgeJson(nullptr);
}

template<typename T>
BridgeJson list(std::vector<T> const& items)
{
    BridgeJson array = BridgeJson::array();
    for (auto const& item : items)
        array.push_back(to_bridge(item));
    return array;
}

class BridgeDispatcher final : public Dispatcher {
public:
    BridgeDispatcher(std::shared_ptr<GeminiClient> client, HostObject host)
        : m_client(std::move(client))
        , m_host(std::move(host))
    {
        auto& c = m_client;
        // The host object first, then the engine: the order they are bound in.
        add("main", "OpenFile", 1, [this](Args const& a) -> Result<BridgeJson> {
            auto path = TRY(string_arg(a, 0, "main.OpenFile"));
            if (!m_host.OpenFile)
                return fail(ErrorKind::State, "main.OpenFile is not available");
            return done(m_host.OpenFile(path));
        });

        add("client", "StartUp", 1, [](Args const&) -> Result<BridgeJson> {
            return fail(ErrorKind::Invalid, "client.StartUp cannot be called from the page");
        });
        add("client", "SetApiKey", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->SetApiKey(TRY(string_arg(a, 0, "client.SetApiKey")));
            return BridgeJson(nullptr);
        });
        add("client", "CreateClient", 0, [c](Args const&) { return done(c->CreateClient()); });
        add("client", "GetSavedConfig", 0, [c](Args const&) -> Result<BridgeJson> {
            return to_bridge(TRY(c->GetSavedConfig()));
        });
        add("client", "SaveOrUpdateConfig", 1, [c](Args const& a) -> Result<BridgeJson> {
            auto config = TRY(config_from_bridge(a[0]));
            return done(c->SaveOrUpdateConfig(config));
        });
        add("client", "HasSavedConfig", 0, [c](Args const&) -> Result<BridgeJson> { return BridgeJson(c->HasSavedConfig()); });
        add("client", "Init", 0, [c](Args const&) { return done(c->Init()); });
        add("client", "ReInit", 0, [c](Args const&) { return done(c->ReInit()); });
        add("client", "SelectModel", 1, [c](Args const& a) -> Result<BridgeJson> {
            return done(c->SelectModel(TRY(string_arg(a, 0, "client.SelectModel"))));
        });
        add("client", "ChangeModelKeepSession", 1, [c](Args const& a) -> Result<BridgeJson> {
            return done(c->ChangeModelKeepSession(TRY(string_arg(a, 0, "client.ChangeModelKeepSession"))));
        });
        add("client", "EnableGoogleSearch", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->EnableGoogleSearch(TRY(bool_arg(a, 0, "client.EnableGoogleSearch")));
            return BridgeJson(nullptr);
        });
        add("client", "EnableCodeExec", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->EnableCodeExec(TRY(bool_arg(a, 0, "client.EnableCodeExec")));
            return BridgeJson(nullptr);
        });
        add("client", "NotifyChangeModel", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->NotifyChangeModel(TRY(string_arg(a, 0, "client.NotifyChangeModel")));
            return BridgeJson(nullptr);
        });
        add("client", "ListModels", 1, [c](Args const& a) -> Result<BridgeJson> {
            auto names = TRY(c->ListModels(TRY(string_arg(a, 0, "client.ListModels"))));
            BridgeJson array = BridgeJson::array();
            for (auto const& n : names)
                array.push_back(n);
            return array;
        });
        add("client", "SendMessageStream", 1, [c](Args const& a) -> Result<BridgeJson> {
            return done(c->SendMessageStream(TRY(string_arg(a, 0, "client.SendMessageStream"))));
        });
        add("client", "ChooseFile", 0, [c](Args const&) -> Result<BridgeJson> { return to_bridge(TRY(c->ChooseFile())); });
        add("client", "DeleteFile", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->DeleteFile(TRY(string_arg(a, 0, "client.DeleteFile")));
            return BridgeJson(nullptr);
        });
        add("client", "CreateNewSession", 0, [c](Args const&) { return done(c->CreateNewSession()); });
        add("client", "SetSessionInstruction", 2, [c](Args const& a) -> Result<BridgeJson> {
            auto instruction = TRY(string_arg(a, 0, "client.SetSessionInstruction"));
            auto store = TRY(bool_arg(a, 1, "client.SetSessionInstruction"));
            return done(c->SetSessionInstruction(instruction, store));
        });
        add("client", "LoadSavedSession", 1, [c](Args const& a) -> Result<BridgeJson> {
            return done(c->LoadSavedSession(TRY(string_arg(a, 0, "client.LoadSavedSession"))));
        });
        add("client", "GetHistoryMessageRecord", 1, [c](Args const& a) -> Result<BridgeJson> {
            return list(TRY(c->GetHistoryMessageRecord(TRY(string_arg(a, 0, "client.GetHistoryMessageRecord")))));
        });
        add("client", "ListAllSessions", 0, [c](Args const&) -> Result<BridgeJson> { return list(TRY(c->ListAllSessions())); });
        add("client", "UpdateSessionTitle", 2, [c](Args const& a) -> Result<BridgeJson> {
            auto uuid = TRY(string_arg(a, 0, "client.UpdateSessionTitle"));
            auto title = TRY(string_arg(a, 1, "client.UpdateSessionTitle"));
            return done(c->UpdateSessionTitle(uuid, title));
        });
        add("client", "DeleteSession", 1, [c](Args const& a) -> Result<BridgeJson> {
            return done(c->DeleteSession(TRY(string_arg(a, 0, "client.DeleteSession"))));
        });
        add("client", "NotifyCurrentSessionID", 1, [c](Args const& a) -> Result<BridgeJson> {
            c->NotifyCurrentSessionID(TRY(string_arg(a, 0, "client.NotifyCurrentSessionID")));
            return BridgeJson(nullptr);
        });
    }

    Result<BridgeJson> call(std::string_view object, std::string_view method, nlohmann::json const& args) override
    {
        auto name = call_name(object, method);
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

    std::string className(std::string_view object) const override
    {
        if (object == "main")
            return "App";
        if (object == "client")
            return "GeminiClient";
        return std::string(object);
    }

private:
    void add(std::string object, std::string method, size_t arity, Handler handler)
    {
        m_entries.push_back(Entry { std::move(object), std::move(method), arity, std::move(handler) });
    }

    std::shared_ptr<GeminiClient> m_client;
    HostObject m_host;
    std::vector<Entry> m_entries;
};

} // namespace

std::unique_ptr<Dispatcher> make_dispatcher(std::shared_ptr<GeminiClient> client, HostObject host)
{
    return std::make_unique<BridgeDispatcher>(std::move(client), std::move(host));
}

} // namespace kestrel::engine
