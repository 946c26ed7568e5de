/*
 * Decodes one JSON reply and answers questions about it. Chunk::parse hands its value to fromJson,
 * which decodes blobs, sources, URLs and citations for every candidate up front and then keeps the
 * whole JSON tree. The text, code and part accessors walk the first candidate in that tree anew on
 * each call. parts and shownParts give out indexes into the blobs decoded earlier, so their
 * counting of inline data must match that of decodeCandidates.
 */
#include "gemini/Chunk.h"

#include "core/Base64.h"

#include <nlohmann/json.hpp>

namespace kestrel::gemini {

namespace {

using nlohmann::json;

// Returns a pointer into `object`, valid only while that JSON lives unchanged. A non-object gives
// nullptr, so lookups can be chained without type checks in between. A key holding JSON null
// counts as present, which is why callers still test the type of what they get.
json const* member(json const& object, char const* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string stringMember(json const& object, char const* key)
{
    auto const* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string {};
}

// The parts of a candidate's content; an empty array when there are none.
json const& partsOf(json const& candidate)
{
    // The result is a reference, so the fallback must outlive the call; hence the static.
    // firstCandidate does the same with an empty object, and the two combine: a reply without
    // candidates yields no parts, and loops over them simply do not run.
    static json const kNone = json::array();
    auto const* content = member(candidate, "content");
    if (!content)
        return kNone;
    auto const* parts = member(*content, "parts");
    return parts && parts->is_array() ? *parts : kNone;
}

json const& firstCandidate(json const& root)
{
    static json const kNone = json::object();
    auto const* candidates = member(root, "candidates");
    if (!candidates || !candidates->is_array() || candidates->empty())
        return kNone;
    return candidates->front();
}

// proto3 JSON "bytes": standard or URL-safe alphabet, padding optional.
Result<std::string> decodeBytes(std::string_view text)
{
    // The text is tried as sent first, and rewritten only if that fails.
    if (auto strict = base64::decode(text))
        return strict;
    std::string normalised(text);
    for (auto& c : normalised) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // Padding fills the text up to a multiple of four: "_-8" has become "/+8" by now and ends as
    // "/+8=". An empty text gets none.
    while (normalised.size() % 4 != 0)
        normalised.push_back('=');
    return base64::decode(normalised);
}

// Gives one entry per candidate, even an empty one, so positions match those in the JSON array. A
// missing or mistyped list gives an empty result; undecodable inline data fails the whole chunk.
Result<std::vector<CandidateExtras>> decodeCandidates(json const& root)
{
    std::vector<CandidateExtras> out;
    auto const* candidates = member(root, "candidates");
    if (!candidates || !candidates->is_array())
        return out;
    for (auto const& candidate : *candidates) {
        CandidateExtras extras;
        for (auto const& part : partsOf(candidate)) {
            auto const* inlineData = member(part, "inlineData");
            // Skipped entries take no place in extras.inlineData. parts and shownParts apply the
            // same object test before they count, which keeps their indexes in step with this
            // list.
            if (!inlineData || !inlineData->is_object())
                continue;
            auto bytes = decodeBytes(stringMember(*inlineData, "data"));
            // "data" that is missing or not a string reaches the decoder as "", not as an error of
            // its own.
            if (!bytes)
                return fail(ErrorKind::Json, "inlineData: " + bytes.error().message);
            extras.inlineData.push_back(Blob { stringMember(*inlineData, "mimeType"), std::move(*bytes) });
        }
        if (auto const* grounding = member(candidate, "groundingMetadata")) {
            auto const* chunks = member(*grounding, "groundingChunks");
            if (chunks && chunks->is_array()) {
                for (auto const& chunk : *chunks) {
                    auto const* web = member(chunk, "web");
                    // Grounding chunks without a "web" object are dropped, so positions in sources
                    // can differ from those in groundingChunks.
                    if (!web || !web->is_object())
                        continue;
                    extras.sources.push_back(WebSource { stringMember(*web, "title"), stringMember(*web, "uri") });
                }
            }
        }
        if (auto const* grounding = member(candidate, "groundingMetadata")) {
            if (auto const* entry = member(*grounding, "searchEntryPoint"))
                extras.searchEntryPoint = stringMember(*entry, "renderedContent");
        }
        if (auto const* urlContext = member(candidate, "urlContextMetadata")) {
            auto const* urls = member(*urlContext, "urlMetadata");
            if (urls && urls->is_array()) {
                for (auto const& url : *urls) {
                    auto retrieved = stringMember(url, "retrievedUrl");
                    // An entry without a URL is dropped, whatever its status says.
                    if (!retrieved.empty())
                        extras.urls.push_back(UrlRetrieval { std::move(retrieved), stringMember(url, "urlRetrievalStatus") });
                }
            }
        }
        if (auto const* citationMetadata = member(candidate, "citationMetadata")) {
            // The Gemini API names the list citationSources; Vertex AI's
            // answers name it citations.
            auto const* sources = member(*citationMetadata, "citationSources");
            // The second name is tried only when the first key is absent; a citationSources of the
            // wrong type is not replaced by citations.
            if (!sources)
                sources = member(*citationMetadata, "citations");
            if (sources && sources->is_array()) {
                for (auto const& source : *sources) {
                    if (!source.is_object())
                        continue;
                    // -1 marks an index that is missing or not an integer, which keeps it apart
                    // from a real index of 0.
                    auto index = [&](char const* key) {
                        auto const* value = member(source, key);
                        return value && value->is_number_integer() ? value->get<int64_t>() : int64_t { -1 };
                    };
                    extras.citations.push_back(Citation { stringMember(source, "uri"), stringMember(source, "title"),
                        stringMember(source, "license"), index("startIndex"), index("endIndex") });
                }
            }
        }
        out.push_back(std::move(extras));
    }
    return out;
}

// Only a boolean true counts; a string "true" or a number 1 leaves the part an ordinary one.
bool isThought(json const& part)
{
    auto const* thought = member(part, "thought");
    return thought && thought->is_boolean() && thought->get<bool>();
}

// A token count: proto3 JSON writes int32 as a number, but accepts a string.
int64_t countMember(json const& object, char const* key)
{
    auto const* value = member(object, key);
    if (!value)
        return 0;
    if (value->is_number_integer())
        return value->get<int64_t>();
    if (value->is_string()) {
        try {
            // stoll throws on empty or non-numeric text and on overflow, and each of these reads
            // as 0. A string "1250" gives 1250.
            return std::stoll(value->get_ref<std::string const&>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

} // namespace

// The tree starts as JSON null, so accessors can dereference m_json without a check.
Chunk::Chunk()
    : m_json(std::make_unique<json>())
{
}

// The moves and the destructor are defined here because the header only forward-declares the JSON
// type, and unique_ptr needs the complete type to delete it. A moved-from chunk has no tree left,
// so accessors that read the JSON must not be called on it.
Chunk::Chunk(Chunk&&) noexcept = default;
Chunk& Chunk::operator=(Chunk&&) noexcept = default;
Chunk::~Chunk() = default;

Result<Chunk> Chunk::parse(std::string_view text)
{
    json value;
    try {
        // This overload throws on malformed text; the catch turns that into a failed Result, with
        // the library's message kept.
        value = json::parse(text);
    } catch (json::exception const& e) {
        return fail(ErrorKind::Json, e.what());
    }
    return fromJson(std::move(value));
}

Result<Chunk> Chunk::fromJson(nlohmann::json value)
{
    if (!value.is_object())
        return fail(ErrorKind::Json, "a response chunk must be a JSON object");
    Chunk chunk;
    // Must run before the value is moved into m_json on the next line. The extras hold their own
    // copies of the strings, so they do not depend on the tree. TRY returns early on failure, and
    // no half-filled chunk gets out.
    chunk.m_candidates = TRY(decodeCandidates(value));
    *chunk.m_json = std::move(value);
    return chunk;
}

std::string Chunk::text() const
{
    std::string out;
    for (auto const& part : partsOf(firstCandidate(*m_json))) {
        if (isThought(part))
            continue;
        auto const* text = member(part, "text");
        if (text && text->is_string())
            out += text->get_ref<std::string const&>();
    }
    return out;
}

std::string Chunk::thoughtText() const
{
    std::string out;
    for (auto const& part : partsOf(firstCandidate(*m_json))) {
        if (!isThought(part))
            continue;
        auto const* text = member(part, "text");
        if (text && text->is_string())
            out += text->get_ref<std::string const&>();
    }
    return out;
}

// A usageMetadata object that lacks some counts still gives a result, with 0 for those; nullopt
// means that there was no such object.
std::optional<TokenUsage> Chunk::usage() const
{
    auto const* usage = member(*m_json, "usageMetadata");
    if (!usage || !usage->is_object())
        return std::nullopt;
    return TokenUsage { countMember(*usage, "promptTokenCount"), countMember(*usage, "candidatesTokenCount"),
        countMember(*usage, "thoughtsTokenCount"), countMember(*usage, "toolUsePromptTokenCount"),
        countMember(*usage, "cachedContentTokenCount"), countMember(*usage, "totalTokenCount") };
}

std::string Chunk::executableCode() const
{
    for (auto const& part : partsOf(firstCandidate(*m_json))) {
        // The first part with this key decides, even if its "code" is not a string and the answer
        // is therefore ""; later parts are not tried.
        if (auto const* code = member(part, "executableCode"))
            return stringMember(*code, "code");
    }
    return {};
}

std::string Chunk::codeExecutionResult() const
{
    for (auto const& part : partsOf(firstCandidate(*m_json))) {
        if (auto const* result = member(part, "codeExecutionResult"))
            return stringMember(*result, "output");
    }
    return {};
}

// Each part takes the first branch that fits, with inline data tested ahead of code, results and
// text. For image, text, image the inlineIndex values are 0, -1 and 1.
std::vector<ArrivedPart> Chunk::parts() const
{
    std::vector<ArrivedPart> out;
    int inlineIndex = 0;
    for (auto const& part : partsOf(firstCandidate(*m_json))) {
        ArrivedPart arrived;
        arrived.part.thoughtSignature = stringMember(part, "thoughtSignature");
        if (auto const* blob = member(part, "inlineData"); blob && blob->is_object()) {
            // The bytes stay empty here to avoid a second copy of the decoded data.
            arrived.part.inlineData = Blob { stringMember(*blob, "mimeType"), {} };
            arrived.inlineIndex = inlineIndex++;
        } else if (auto const* code = member(part, "executableCode"); code && code->is_object()) {
            arrived.part.executableCode = ExecutableCode { stringMember(*code, "language"), stringMember(*code, "code") };
        } else if (auto const* result = member(part, "codeExecutionResult"); result && result->is_object()) {
            arrived.part.codeExecutionResult
                = CodeExecutionResult { stringMember(*result, "outcome"), stringMember(*result, "output") };
        } else if (auto const* text = member(part, "text"); text && text->is_string()) {
            arrived.part.text = text->get<std::string>();
            arrived.part.thought = isThought(part);
            // A thought is kept only for its signature; without one there is nothing to send back.
            if (arrived.part.thought && arrived.part.thoughtSignature.empty())
                continue;
        } else if (!arrived.part.thoughtSignature.empty() && part.is_object() && part.size() <= 2) {
            // A part holding only its signature (and perhaps "thought"): kept
            // as an empty text part, so the signature goes back.
            arrived.part.thought = isThought(part);
        } else {
            continue;
        }
        out.push_back(std::move(arrived));
    }
    return out;
}

std::vector<ShownPart> Chunk::shownParts() const
{
    std::vector<ShownPart> out;
    size_t inlineIndex = 0;
    for (auto const& part : partsOf(firstCandidate(*m_json))) {
        // Tested before isThought, so that inline data marked as a thought still advances the
        // index. Were it skipped, each later index would point at the wrong blob.
        if (auto const* inlineData = member(part, "inlineData"); inlineData && inlineData->is_object()) {
            out.push_back(ShownPart { ShownPart::Kind::InlineData, {}, {}, inlineIndex++ });
            continue;
        }
        if (isThought(part))
            continue;
        if (auto const* text = member(part, "text"); text && text->is_string()) {
            out.push_back(ShownPart { ShownPart::Kind::Text, text->get<std::string>(), {}, 0 });
        } else if (auto const* code = member(part, "executableCode")) {
            out.push_back(ShownPart { ShownPart::Kind::Code, stringMember(*code, "code"), stringMember(*code, "language"), 0 });
        } else if (auto const* result = member(part, "codeExecutionResult")) {
            out.push_back(
                ShownPart { ShownPart::Kind::CodeResult, stringMember(*result, "output"), stringMember(*result, "outcome"), 0 });
        }
    }
    return out;
}

std::vector<CandidateExtras> const& Chunk::candidates() const { return m_candidates; }

std::string Chunk::finishReason() const { return stringMember(firstCandidate(*m_json), "finishReason"); }

std::string Chunk::finishMessage() const { return stringMember(firstCandidate(*m_json), "finishMessage"); }

std::string Chunk::modelVersion() const { return stringMember(*m_json, "modelVersion"); }

nlohmann::json const& Chunk::raw() const { return *m_json; }

} // namespace kestrel::gemini
