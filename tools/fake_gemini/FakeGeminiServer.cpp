/*
 * Runs a local HTTP server that answers the Gemini model list and streaming calls with canned
 * data. The constructor registers the routes, start() binds the port and hands the listening loop
 * to a thread, and the handlers then run on httplib's threads. A list or generate request is
 * recorded first, then checked for its key; a generate request goes on through model, body and
 * burst checks to planReply(), whose steps are played out with their delays. Handlers and public
 * methods share m_requests and m_bursts under m_mutex, while the atomic m_stopping lets a reply in
 * mid-delay notice stop().
 */
#include "FakeGeminiServer.h"

#include "Scenarios.h"
#include "core/Base64.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>

namespace kestrel::fake {

namespace {

using nlohmann::json;

// One models.list entry as the API lists it. A model that takes no sampling
// settings (Gemini 4 Argon) is listed without temperature, topP, topK and
// maxTemperature; "thinking" is listed for models that think.
struct Listed {
    // The rows of modelList() fill these fields by position, so a new field belongs at the end
    // with a default; one put in the middle would shift the values of the existing rows.
    char const* id;
    char const* display;
    // Decides more than the listing: the generate route answers 404 for a listed model whose
    // methods lack generateContent.
    std::vector<char const*> methods;
    bool sampling { true };
    bool thinking { false };
    char const* version { "001" };
    int outputTokenLimit { 65536 };
};

// Turns one row into the JSON object that models.list sends. The "models/" prefix is added here,
// so rows hold the bare id and the generate route has to add the same prefix before it compares
// names.
json model(Listed const& m)
{
    json out = {
        { "name", std::string("models/") + m.id },
        { "version", m.version },
        { "displayName", m.display },
        { "description", std::string("Fake ") + m.display },
        { "inputTokenLimit", 1048576 },
        { "outputTokenLimit", m.outputTokenLimit },
        { "supportedGenerationMethods", m.methods },
    };
    // The four keys are left out altogether, not sent as null, so a client has to test for their
    // presence.
    if (m.sampling) {
        out["temperature"] = 1.0;
        out["topP"] = 0.95;
        out["topK"] = 64;
        out["maxTemperature"] = 2.0;
    }
    // Present and true, or absent; the value false is not sent.
    if (m.thinking)
        out["thinking"] = true;
    return out;
}

// A list shaped like today's: current Flash, Pro, Lite and Argon models and
// the "latest" alias, the 2.5 models still served to earlier users, and the
// models that cannot hold a chat (speech, live, transcription, embedding,
// AQA, predict-only), plus an old vision model the name rule drops.
json const& modelList()
{
    std::vector<char const*> const chat = { "generateContent", "countTokens", "createCachedContent", "batchGenerateContent" };
    // A static local is initialised once even when several handler threads arrive together, and it
    // is const from then on, so the handlers read it without a lock.
    static json const models = json::array({
        model({ "gemini-2.5-pro", "Gemini 2.5 Pro", chat, true, true }),
        model({ "gemini-2.5-flash", "Gemini 2.5 Flash", chat, true, true }),
        model({ "gemini-3.8-flash", "Gemini 3.8 Flash", chat, true, true }),
        model({ "gemini-3.6-flash", "Gemini 3.6 Flash", chat, true, true }),
        model({ "gemini-3.1-pro-preview", "Gemini 3.1 Pro Preview", chat, true, true, "3.1-pro-preview-11-2026" }),
        model({ "gemini-3.5-flash-lite", "Gemini 3.5 Flash-Lite", chat, true, true }),
        model({ "gemini-4-argon", "Gemini 4 Argon", chat, false, true }),
        model({ "gemini-flash-latest", "Gemini Flash Latest", chat, true, true, "gemini-3.8-flash" }),
        model({ "gemini-3.8-flash-tts", "Gemini 3.8 Flash TTS", { "countTokens", "generateContent" }, true, false, "001", 16384 }),
        model({ "gemini-3.8-live", "Gemini 3.8 Live", { "bidiGenerateContent" }, true, true }),
        model({ "gemini-3.5-transcribe", "Gemini 3.5 Transcribe", { "generateContent", "countTokens" }, true, false }),
        model({ "gemini-nano-banana-2.1", "Nano Banana 2.1", { "generateContent", "countTokens", "batchGenerateContent" }, true, true, "001", 32768 }),
        model({ "gemini-3-pro-image", "Gemini 3 Pro Image", { "generateContent", "countTokens" }, true, true, "001", 32768 }),
        model({ "gemini-1.0-pro-vision-latest", "Gemini 1.0 Pro Vision", { "generateContent", "countTokens" }, true, false, "001", 4096 }),
        model({ "gemini-embedding-001", "Gemini Embedding 001", { "embedContent", "countTextTokens", "asyncBatchEmbedContent" }, false }),
        model({ "aqa", "Model that performs Attributed Question Answering.", { "generateAnswer" }, true }),
        model({ "imagen-4.0-generate-001", "Imagen 4", { "predict" }, false }),
    });
    return models;
}

// Pretty-prints with two spaces and a closing line break. The status has to be given separately,
// as it is not read from the body.
void sendJson(httplib::Response& res, int status, json const& body)
{
    res.status = status;
    res.set_content(body.dump(2) + "\n", "application/json; charset=UTF-8");
}

std::string lower(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Nanoseconds of the monotonic clock, which does not jump when the wall clock is set. The number
// means something only as a difference from another reading of the same clock on the same machine.
int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

FakeGeminiServer::FakeGeminiServer(ServerOptions options)
    : m_options(std::move(options))
    , m_server(std::make_unique<httplib::Server>())
{
    // Has to come after m_server is created, since routes() dereferences it, and it puts the
    // handlers in place before start() can accept a connection.
    routes();
}

// Joining here is required: destroying a std::thread that is still joinable ends the process.
FakeGeminiServer::~FakeGeminiServer() { stop(); }

// Binds on the caller's thread and listens on another, so the port number, even one picked by the
// system, is known before the first request can be served.
int FakeGeminiServer::start(int port)
{
    // Turns off the batching of small packets, which could otherwise hold back short events and
    // blur the delays a scenario asks for.
    m_server->set_tcp_nodelay(true);
    m_server->set_write_timeout(60, 0);
    // The two bind calls report differently: bind_to_any_port gives the port or a negative number,
    // bind_to_port a bool, which is mapped here to the requested port or -1.
    m_port = port == 0 ? m_server->bind_to_any_port("127.0.0.1") : (m_server->bind_to_port("127.0.0.1", port) ? port : -1);
    // No thread exists yet on this path, so a later stop() finds nothing to join.
    if (m_port < 0)
        return -1;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // httplib's stop() does nothing until the listening loop has begun, so a
    // stop() right after start() would leave that loop running for ever.
    for (int i = 0; i < 10000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above is capped at 10,000 rounds of at least 1 ms, so the port is returned even if
    // the loop has not reported itself running by then.
    return m_port;
}

// May be called twice, as by a caller and then the destructor: after the first join the thread is
// no longer joinable and the second call passes over it.
void FakeGeminiServer::stop()
{
    // Set before the join, because a reply in the middle of a long delay would otherwise keep its
    // handler, and so the join below, waiting for the whole delay.
    m_stopping = true;
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

// Returns a copy made under the lock, so the caller can walk it while handlers go on appending.
json FakeGeminiServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Clears the burst counters too, so a burst id used before starts failing again from its first
// request.
void FakeGeminiServer::reset()
{
    std::lock_guard lock(m_mutex);
    m_requests = json::array();
    m_bursts.clear();
}

// Appends one entry describing the request. It runs ahead of the key check, so refused requests
// are recorded as well. The entry is assembled without the lock, which is held just for the final
// append.
void FakeGeminiServer::record(httplib::Request const& req)
{
    json headers = json::object();
    // Names are lowered both as keys and for the comparison, so the key's value is replaced
    // however the client spelled the header. Of a repeated header the last value stays.
    for (auto const& [name, value] : req.headers)
        headers[lower(name)] = lower(name) == "x-goog-api-key" ? std::string("<redacted>") : value;
    json params = json::object();
    for (auto const& [name, value] : req.params)
        params[name] = value;
    // The raw text after the first "?", not decoded, beside the decoded params:
    // "/v1beta/models?pageSize=5" gives "pageSize=5".
    auto query = req.target.find('?') == std::string::npos ? std::string {} : req.target.substr(req.target.find('?') + 1);
    json body = nullptr;
    if (!req.body.empty()) {
        // Parsing with exceptions off yields a discarded value for bad JSON; the body is then
        // recorded as its raw string. An empty body stays null.
        body = json::parse(req.body, nullptr, false);
        if (body.is_discarded())
            body = req.body;
    }
    // What the generation request asked of thinking, and the inline data its
    // contents carry back (decoded size and signature per part).
    json thinking = nullptr;
    json images = json::array();
    if (body.is_object()) {
        if (auto config = body.find("generationConfig"); config != body.end() && config->is_object() && config->contains("thinkingConfig"))
            thinking = (*config)["thinkingConfig"];
        if (auto contents = body.find("contents"); contents != body.end() && contents->is_array()) {
            // Walks by index because the position is recorded: turn counts from 0 over all
            // contents, including those skipped for having no parts.
            for (size_t turn = 0; turn < contents->size(); ++turn) {
                auto const& content = (*contents)[turn];
                if (!content.is_object() || !content.contains("parts") || !content["parts"].is_array())
                    continue;
                for (auto const& part : content["parts"]) {
                    if (!part.is_object() || !part.contains("inlineData") || !part["inlineData"].is_object())
                        continue;
                    auto bytes = base64::decode(part["inlineData"].value("data", std::string()));
                    // bytes is the decoded length, or null when the data is not valid Base64, so a
                    // damaged attachment still gets an entry.
                    images.push_back({ { "turn", turn }, { "role", content.value("role", std::string()) },
                        { "mimeType", part["inlineData"].value("mimeType", std::string()) },
                        { "bytes", bytes ? json(bytes->size()) : json(nullptr) },
                        { "thoughtSignature", part.value("thoughtSignature", std::string()) } });
                }
            }
        }
    }
    json entry = {
        { "method", req.method },
        { "path", req.path },
        { "target", req.target },
        { "query", query },
        { "params", params },
        { "headers", headers },
        { "apiKeyPresent", req.has_header("x-goog-api-key") },
        { "apiKeyMatches", req.get_header_value("x-goog-api-key") == m_options.key },
        { "body", body },
        { "thinkingConfig", thinking },
        { "inlineImages", images },
    };
    // What a generate request asked of the server besides its contents:
    // `store` and the sampling fields, null when the body left them out.
    if (body.is_object() && body.contains("contents")) {
        // The contains() test is needed since operator[] on a const json must not be given a
        // missing key. A field that is missing and one sent as null both come out as null.
        auto field = [](json const& object, char const* key) { return object.is_object() && object.contains(key) ? object[key] : json(nullptr); };
        json const generation = body.value("generationConfig", json::object());
        entry["store"] = field(body, "store");
        entry["temperature"] = field(generation, "temperature");
        entry["topP"] = field(generation, "topP");
        entry["topK"] = field(generation, "topK");
    }
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(entry));
}

void FakeGeminiServer::routes()
{
    auto& server = *m_server;

    // The key check of every API route; false when the reply is already made.
    auto authorised = [this](httplib::Request const& req, httplib::Response& res) {
        // A missing header and a wrong key differ on purpose in the answer: 403 PERMISSION_DENIED
        // without the header, 400 with the API_KEY_INVALID body for a key that does not match.
        if (!req.has_header("x-goog-api-key")) {
            sendJson(res, 403, json::parse(R"({"error":{"code":403,"message":"Method doesn't allow unregistered callers (callers without established identity). Please use API Key or other form of API consumer identity to call this API.","status":"PERMISSION_DENIED"}})"));
            return false;
        }
        if (req.get_header_value("x-goog-api-key") != m_options.key) {
            sendJson(res, 400, apiKeyInvalidBody());
            return false;
        }
        return true;
    };

    // The helper is captured by copy, because the handler stays in the server long after routes()
    // has returned.
    server.Get("/v1beta/models", [this, authorised](httplib::Request const& req, httplib::Response& res) {
        record(req);
        if (!authorised(req, res))
            return;
        // At least 1, or the offset in the next token would not move on and the listing would not
        // end.
        size_t pageSize = static_cast<size_t>(std::max(1, m_options.pageSize));
        size_t offset = 0;
        try {
            // A pageSize of 5000 is cut to 1000 and 0 is raised to 1. Text that is not a number
            // makes std::stoul throw, which ends in the 400 below.
            if (req.has_param("pageSize"))
                pageSize = std::clamp<size_t>(std::stoul(req.get_param_value("pageSize")), 1, 1000);
            if (req.has_param("pageToken")) {
                auto token = req.get_param_value("pageToken");
                // A prefix test: rfind with position 0 can match at the start only. The throw
                // joins the same handler as a bad number.
                if (token.rfind("page-", 0) != 0)
                    throw std::invalid_argument("token");
                // The token carries the offset itself, so paging keeps no state here: "page-4"
                // goes on from the fifth model.
                offset = std::stoul(token.substr(5));
            }
        } catch (...) {
            sendJson(res, 400, errorBody(400));
            return;
        }
        auto const& all = modelList();
        // Both faults ignore the page size and send the first model each time. With "endless" the
        // token counts up from the one received, so "page-7" is answered with "page-8".
        if (m_options.paging == "repeat" || m_options.paging == "endless") {
            json page = { { "models", json::array({ all[0] }) } };
            page["nextPageToken"] = m_options.paging == "repeat" ? std::string("page-1")
                                                                 : "page-" + std::to_string(offset + 1);
            sendJson(res, 200, page);
            return;
        }
        json page = { { "models", json::array() } };
        // An offset past the end gives an empty page and no token, which ends the listing.
        for (size_t i = offset; i < all.size() && i < offset + pageSize; ++i)
            page["models"].push_back(all[i]);
        // With the 17 models above and pages of 2, offset 14 still sends "page-16"; offset 16
        // sends the last model and no token.
        if (offset + pageSize < all.size())
            page["nextPageToken"] = "page-" + std::to_string(offset + pageSize);
        sendJson(res, 200, page);
    });

    server.Post(R"(/v1beta/models/([^/]+):streamGenerateContent)", [this, authorised](httplib::Request const& req, httplib::Response& res) {
        record(req);
        if (!authorised(req, res))
            return;
        // A missing alt reads as an empty string and is refused the same way as a wrong one.
        if (req.get_param_value("alt") != "sse") {
            sendJson(res, 400, errorBody(400));
            return;
        }
        std::string model = req.matches[1].str();
        // Refuses a model that is listed without generateContent. A name that is not in the list
        // at all passes this loop, and unless it is retired it is answered like the others.
        for (auto const& m : modelList()) {
            if (m["name"] == "models/" + model
                && std::find(m["supportedGenerationMethods"].begin(), m["supportedGenerationMethods"].end(), "generateContent")
                    == m["supportedGenerationMethods"].end()) {
                sendJson(res, 404, json { { "error", { { "code", 404 }, { "message", "models/" + model + " is not found for API version v1beta, or is not supported for generateContent. Call ListModels to see the list of available models and their supported methods." }, { "status", "NOT_FOUND" } } } });
                return;
            }
        }
        if (isRetiredModel(model)) {
            sendJson(res, 404, retiredModelBody(model));
            return;
        }
        auto body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            sendJson(res, 400, json::parse(R"({"error":{"code":400,"message":"Invalid JSON payload received.","status":"INVALID_ARGUMENT"}})"));
            return;
        }
        // Handled here and not in planReply(), because a burst needs a count that outlives the
        // request.
        if (auto marker = findMarker(body); marker && marker->name == "burst") {
            // The first n requests of this burst fail, the next ones reply.
            int n = 3;
            int status = 503;
            // A value of n that is not a number leaves n at 3 and jumps past the status test, so
            // the status stays 503.
            try {
                if (marker->params.contains("n"))
                    n = std::stoi(marker->params.at("n"));
                if (marker->params.contains("status") && marker->params.at("status") == "500")
                    status = 500;
            } catch (...) {
            }
            auto id = marker->params.contains("id") ? marker->params.at("id") : std::string("burst");
            bool fails;
            {
                std::lock_guard lock(m_mutex);
                // The count is read before it is raised: with n=2 the requests see 0, 1 and 2, so
                // the third one passes. An id seen for the first time starts at 0. The lock's
                // block ends before the reply is sent.
                fails = m_bursts[id]++ < n;
            }
            if (fails) {
                sendJson(res, status, errorBody(status));
                return;
            }
        }
        // Shared ownership, since the content provider below holds the reply and runs after this
        // handler has returned.
        auto reply = std::make_shared<Reply>(planReply(body, model));
        res.status = reply->status;
        if (!reply->streaming) {
            auto text = reply->body;
            auto const key = req.get_header_value("x-goog-api-key");
            // Puts the caller's key in place of each token. The search resumes behind the inserted
            // key, so a key that contained the token itself could not loop for ever.
            for (auto at = text.find(kApiKeyToken); at != std::string::npos; at = text.find(kApiKeyToken, at + key.size()))
                text.replace(at, std::string_view(kApiKeyToken).size(), key);
            res.set_content(text, reply->contentType.c_str());
            return;
        }
        // Plays all the steps within one call. Returning false drops the connection before the
        // chunked body is closed; returning true after done() ends it properly.
        res.set_chunked_content_provider(reply->contentType, [this, reply](size_t, httplib::DataSink& sink) {
            for (auto const& step : reply->steps) {
                // The delay starts when the previous step has been written, so slow writes add to
                // the spacing of the events.
                auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.delayMs);
                while (std::chrono::steady_clock::now() < until) {
                    if (m_stopping)
                        return false;
                    // Sleeps in slices of 10 ms at the longest, so m_stopping is noticed soon even
                    // inside a delay of minutes.
                    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                        until - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
                }
                if (step.cut)
                    return false;
                if (step.stamp) {
                    // A copy is changed, as the planned step is const here. The clock is read
                    // right before the write, so the step's own delay is not counted as latency.
                    std::string bytes = step.bytes;
                    auto at = bytes.find(kSentNsToken);
                    if (at != std::string::npos)
                        bytes.replace(at, std::string_view(kSentNsToken).size(), std::to_string(steadyNs()));
                    if (!sink.write(bytes.data(), bytes.size()))
                        return false;
                } else if (!step.bytes.empty() && !sink.write(step.bytes.data(), step.bytes.size())) {
                    // The write failed, as when the client has gone. Steps without bytes are
                    // passed over, since a zero-length chunk is how chunked coding marks the end
                    // of a body.
                    return false;
                }
            }
            sink.done();
            return true;
        });
    });

    // The two control routes ask for no key and are not recorded, so polling them leaves the list
    // unchanged.
    server.Get("/__fake/requests", [this](httplib::Request const&, httplib::Response& res) { sendJson(res, 200, requests()); });
    server.Post("/__fake/reset", [this](httplib::Request const&, httplib::Response& res) {
        reset();
        sendJson(res, 200, json::object());
    });
}

} // namespace kestrel::fake
