/*
 * Client for the Gemini REST API: it checks its options, lists models page by page and starts
 * streamed replies. Client::create does the validation and brings the base URL into the form that
 * streamUrl and listModels build on, which the constructor does not do. Listing hands models and
 * failures to one callback, whereas streaming passes a finished URL and body on to startStream.
 */
#include "gemini/ApiClient.h"

#include "gemini/ApiError.h"
#include "gemini/Endpoint.h"
#include "gemini/RequestBody.h"
#include "gemini/Transport.h"

#include <nlohmann/json.hpp>

#include <set>

#ifndef KESTREL_DEFAULT_ENDPOINT
// A build may define its own value; create uses it when the options name no base URL.
#define KESTREL_DEFAULT_ENDPOINT "https://generativelanguage.googleapis.com"
#endif

namespace kestrel::gemini {

namespace {

constexpr char const* kApiVersion = "v1beta";
// A models page is a few kilobytes; anything far larger is not a models page.
constexpr size_t kMaxListBody = size_t(16) << 20;
// The real list is a handful of pages; a server that pages on for ever is cut off.
constexpr int kMaxListPages = 100;

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Keeps unreserved characters; everything else, "/" included, is %XX.
std::string escapeSegment(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned: a negative char would be undefined for isalnum and would
    // index kHex out of range. "/" is 0x2F, so it becomes "%2F".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// "models/<id>" as a path: the collection prefix stays, the id is escaped.
std::string modelPath(std::string const& model)
{
    // "tunedModels/a/b" becomes "tunedModels/a%2Fb", and a bare "x" becomes "models/x". Escaping
    // the id keeps a "/", "?" or ":" in it from changing the path, the query or the method name
    // that streamUrl appends.
    for (std::string_view prefix : { "models/", "tunedModels/" }) {
        if (startsWith(model, prefix))
            return std::string(prefix) + escapeSegment(std::string_view(model).substr(prefix.size()));
    }
    return "models/" + escapeSegment(model);
}

Result<Model> modelFromJson(nlohmann::json const& item)
{
    if (!item.is_object())
        return fail(ErrorKind::Json, "listModels: a model entry is not an object");
    Model model;
    model.name = item.value("name", std::string {});
    model.displayName = item.value("displayName", std::string {});
    if (auto it = item.find("supportedGenerationMethods"); it != item.end() && it->is_array()) {
        for (auto const& method : *it) {
            if (method.is_string())
                model.supportedGenerationMethods.push_back(method.get<std::string>());
        }
    }
    // Records whether the listing gives a number at all, not the number itself; offeredModel
    // decides from this which settings to offer.
    model.listsTemperature = item.contains("temperature") && item["temperature"].is_number();
    model.listsTopP = item.contains("topP") && item["topP"].is_number();
    // With the default handler dump throws on invalid UTF-8; replace substitutes such bytes
    // instead.
    model.json = item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return model;
}

bool hasControlCharacters(std::string_view text)
{
    // Unsigned, so that the bytes of non-ASCII characters count as above 0x7f and not as negative
    // values below 0x20.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

std::string defaultEndpoint() { return KESTREL_DEFAULT_ENDPOINT; }

Result<std::shared_ptr<Client>> Client::create(ClientOptions options)
{
    if (options.apiKey.empty())
        return fail(ErrorKind::Invalid, "api key is empty");
    if (hasControlCharacters(options.apiKey))
        return fail(ErrorKind::Invalid, "api key contains control characters");
    // Filled in before secureBaseUrl runs, so the default address goes through the same check as a
    // given one.
    if (options.baseUrl.empty())
        options.baseUrl = defaultEndpoint();
    options.baseUrl = TRY(secureBaseUrl(options.baseUrl));
    while (!options.baseUrl.empty() && options.baseUrl.back() == '/')
        options.baseUrl.pop_back();
    return std::shared_ptr<Client>(std::make_shared<ApiClient>(std::move(options)));
}

ApiClient::ApiClient(ClientOptions options)
    : m_options(std::move(options))
{
}

std::string ApiClient::streamUrl(std::string const& model) const
{
    return m_options.baseUrl + "/" + kApiVersion + "/" + modelPath(model) + ":streamGenerateContent?alt=sse";
}

// Calls onModel for each entry as its page arrives. Returning false from it ends the listing; a
// failure is passed at most once and is the last call. A normal end is not signalled, so the
// caller learns of it when this returns.
void ApiClient::listModels(std::function<bool(Result<Model>)> const& onModel)
{
    std::string pageToken;
    std::set<std::string> seenTokens;
    for (int pages = 1;; ++pages) {
        std::string url = m_options.baseUrl + "/" + kApiVersion + "/models";
        // The token is the server's own text and may hold characters such as "+" or "=" that mean
        // something else in a query.
        if (!pageToken.empty())
            url += "?pageToken=" + escapeSegment(pageToken);
        auto reply = httpGet(url, m_options.apiKey, m_options.timeout, kMaxListBody, m_options.proxyResolver.get());
        if (!reply) {
            onModel(fail(std::move(reply.error())));
            return;
        }
        auto const& [status, statusLine, body] = *reply;
        if (status < 200 || status > 299) {
            onModel(fail(apiErrorFromHttp(status, statusLine, body)));
            return;
        }
        auto page = nlohmann::json::parse(body, nullptr, false);
        if (page.is_discarded() || !page.is_object()) {
            onModel(fail(ErrorKind::Json, "listModels: the reply is not a JSON object"));
            return;
        }
        // A page without a "models" array is no error: it adds nothing, and its next token is
        // still followed.
        if (auto it = page.find("models"); it != page.end() && it->is_array()) {
            for (auto const& item : *it) {
                auto model = modelFromJson(item);
                // Read before the model is moved into the callback. A malformed entry ends the
                // listing even if the callback asks for more.
                bool failed = !model;
                if (!onModel(std::move(model)) || failed)
                    return;
            }
        }
        auto next = page.find("nextPageToken");
        // A token that is absent, empty or not a string marks the last page.
        if (next == page.end() || !next->is_string() || next->get<std::string>().empty())
            return;
        pageToken = next->get<std::string>();
        // A token seen before would walk the same pages again, for ever.
        if (!seenTokens.insert(pageToken).second) {
            onModel(fail(ErrorKind::Json, "listModels: the server repeated the page token " + pageToken));
            return;
        }
        // Reached only when a further page is announced, so a listing of exactly 100 pages ends
        // normally and the 101st is never fetched. Models already handed over stay delivered.
        if (pages >= kMaxListPages) {
            onModel(fail(ErrorKind::Json, "listModels: more than " + std::to_string(kMaxListPages) + " pages"));
            return;
        }
    }
}

std::unique_ptr<Stream> ApiClient::streamGenerateContent(std::string const& model,
    std::vector<Content> const& contents, GenerationConfig const& config)
{
    // The model id travels in the URL alone; requestBodyText is not given it.
    return startStream(streamUrl(model), m_options, requestBodyText(contents, config));
}

} // namespace kestrel::gemini
