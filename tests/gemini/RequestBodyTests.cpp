/*
 * Checks how contents and a GenerationConfig turn into the JSON body of a Gemini request.
 * buildRequestBody yields the body as a JSON value and requestBodyText yields the text to send,
 * and both take the same two arguments. Most checks compare the value with a body written out by
 * hand, which pins down its shape. TextIsTheDumpedBody then uses buildRequestBody as the reference
 * for the text, so it relies on the other tests for the shape itself. JSON objects compare equal
 * whatever their key order, while arrays must match element by element.
 */
#include "gemini/RequestBody.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

using namespace kestrel::gemini;
using nlohmann::json;

TEST(RequestBody, EverySettingInItsPlace)
{
    // The length 6 is passed because the image bytes hold a NUL, at which a plain C string would
    // end after four bytes. Six bytes are two full Base64 groups: 89 50 4E gives iVBO and 47 00 FF
    // gives RwD/, so the expected data has no padding.
    std::vector<Content> contents = {
        { "user", { Part { "What is this?", {} }, Part { "", Blob { "image/png", std::string("\x89PNG\x00\xff", 6) } } } },
        { "model", { Part { "A picture.", {} } } },
        { "user", { Part { "Thanks", {} } } },
    };
    GenerationConfig config;
    config.systemInstruction = "Be brief.";
    // 0.7f widened to double is about 0.69999999, which is not equal to the 0.7 parsed below. The
    // comparison holds only if the builder turns the float into its short decimal value first; the
    // same goes for 0.95f.
    config.temperature = 0.7f;
    config.topP = 0.95f;
    config.maxOutputTokens = 2048;
    config.safetySettings = {
        { "HARM_CATEGORY_HARASSMENT", "BLOCK_ONLY_HIGH" },
        { "HARM_CATEGORY_HATE_SPEECH", "BLOCK_MEDIUM_AND_ABOVE" },
        { "HARM_CATEGORY_SEXUALLY_EXPLICIT", "BLOCK_LOW_AND_ABOVE" },
        { "HARM_CATEGORY_DANGEROUS_CONTENT", "BLOCK_NONE" },
        { "HARM_CATEGORY_CIVIC_INTEGRITY", "OFF" },
    };
    config.responseModalities = { "TEXT", "IMAGE" };
    // A tool switched on twice is listed once.
    config.tools = { Tool::CodeExecution, Tool::GoogleSearch, Tool::CodeExecution };

    // Arrays are compared in order, so turns, parts, safety settings and modalities must come out
    // in the order they were given, and a repeated tool keeps the place of its first mention.
    json expected = json::parse(R"({
      "contents": [
        {"role": "user", "parts": [{"text": "What is this?"}, {"inlineData": {"mimeType": "image/png", "data": "iVBORwD/"}}]},
        {"role": "model", "parts": [{"text": "A picture."}]},
        {"role": "user", "parts": [{"text": "Thanks"}]}
      ],
      "systemInstruction": {"parts": [{"text": "Be brief."}]},
      "generationConfig": {"temperature": 0.7, "topP": 0.95, "maxOutputTokens": 2048, "responseModalities": ["TEXT", "IMAGE"]},
      "safetySettings": [
        {"category": "HARM_CATEGORY_HARASSMENT", "threshold": "BLOCK_ONLY_HIGH"},
        {"category": "HARM_CATEGORY_HATE_SPEECH", "threshold": "BLOCK_MEDIUM_AND_ABOVE"},
        {"category": "HARM_CATEGORY_SEXUALLY_EXPLICIT", "threshold": "BLOCK_LOW_AND_ABOVE"},
        {"category": "HARM_CATEGORY_DANGEROUS_CONTENT", "threshold": "BLOCK_NONE"},
        {"category": "HARM_CATEGORY_CIVIC_INTEGRITY", "threshold": "OFF"}
      ],
      "tools": [{"codeExecution": {}}, {"googleSearch": {}}]
    })");
    EXPECT_EQ(buildRequestBody(contents, config), expected) << buildRequestBody(contents, config).dump(2);
}

TEST(RequestBody, UnsetSettingsAreLeftOut)
{
    // A row's config may set something and still add no key: expectedExtra is then an empty object
    // and the body holds the contents alone.
    struct Case {
        char const* name;
        GenerationConfig config;
        json expectedExtra; // keys besides "contents"
    };
    GenerationConfig onlyInstruction;
    onlyInstruction.systemInstruction = "";
    GenerationConfig onlyTokens;
    onlyTokens.maxOutputTokens = 5;
    // Zero must be told apart from unset: a builder that tested the number instead of its presence
    // would drop both keys, and the API would use its own defaults.
    GenerationConfig zeroes;
    zeroes.temperature = 0.0f;
    zeroes.topP = 0.0f;
    Case const cases[] = {
        { "nothing set", {}, json::object() },
        { "an empty instruction is left out", onlyInstruction, json::object() },
        { "only the token limit", onlyTokens, { { "generationConfig", { { "maxOutputTokens", 5 } } } } },
        { "zero is a value", zeroes, { { "generationConfig", { { "temperature", 0.0 }, { "topP", 0.0 } } } } },
    };
    // The second content has an empty role, for which the body must carry no "role" key at all
    // rather than an empty string.
    std::vector<Content> contents = { { "user", { Part { "hi", {} } } }, { "", { Part { "no role", {} } } } };
    for (auto const& c : cases) {
        json expected = c.expectedExtra;
        expected["contents"] = json::parse(R"([{"role":"user","parts":[{"text":"hi"}]},{"parts":[{"text":"no role"}]}])");
        EXPECT_EQ(buildRequestBody(contents, c.config), expected) << c.name;
    }
}

// What the API accepts: temperature 0 to 2 and topP 0 to 1 (values past
// them are clamped), `store` at the top level of the body, each tool once.
TEST(RequestBody, SamplingClampedStoreAtTheTopToolsOnce)
{
    struct Case {
        char const* name;
        std::optional<float> temperature;
        std::optional<float> topP;
        // Three states: unset leaves the key out, while false and true are both written, so false
        // must not be treated as absent.
        std::optional<bool> store;
        std::vector<Tool> tools;
        json expectedExtra;
    };
    // Each clamp row sets one value outside its range and expects the nearest limit, such as 2.5
    // to 2.0 or -0.25 to 0.0. The in-range row uses 1.3 and 0.45, which have no exact float form,
    // so it also catches digits added by widening. The last row lists urlContext before
    // googleSearch, which shows that tools keep the order of first mention and are not sorted.
    Case const cases[] = {
        { "temperature above 2", 2.5f, {}, {}, {}, { { "generationConfig", { { "temperature", 2.0 } } } } },
        { "temperature below 0", -0.5f, {}, {}, {}, { { "generationConfig", { { "temperature", 0.0 } } } } },
        { "top-p above 1", {}, 1.5f, {}, {}, { { "generationConfig", { { "topP", 1.0 } } } } },
        { "top-p below 0", {}, -0.25f, {}, {}, { { "generationConfig", { { "topP", 0.0 } } } } },
        { "values in range as they are", 1.3f, 0.45f, {}, {}, { { "generationConfig", { { "temperature", 1.3 }, { "topP", 0.45 } } } } },
        { "store false", {}, {}, false, {}, { { "store", false } } },
        { "store true", {}, {}, true, {}, { { "store", true } } },
        { "search twice", {}, {}, {}, { Tool::GoogleSearch, Tool::GoogleSearch }, { { "tools", json::array({ { { "googleSearch", json::object() } } }) } } },
        { "url context twice", {}, {}, {}, { Tool::UrlContext, Tool::GoogleSearch, Tool::UrlContext },
            { { "tools", json::array({ { { "urlContext", json::object() } }, { { "googleSearch", json::object() } } }) } } },
    };
    std::vector<Content> contents = { { "user", { Part { "hi", {} } } } };
    for (auto const& c : cases) {
        GenerationConfig config;
        config.temperature = c.temperature;
        config.topP = c.topP;
        config.store = c.store;
        config.tools = c.tools;
        json expected = c.expectedExtra;
        expected["contents"] = json::parse(R"([{"role":"user","parts":[{"text":"hi"}]}])");
        EXPECT_EQ(buildRequestBody(contents, config), expected) << c.name;
        // Parsing the text first ignores spacing and key order; the exact characters are compared
        // in TextIsTheDumpedBody.
        EXPECT_EQ(json::parse(requestBodyText(contents, config)), expected) << c.name;
    }
}

// The text sent is exactly the dumped JSON body, also where the attachments'
// Base64 is written in pieces and where texts look like the JSON around it.
TEST(RequestBody, TextIsTheDumpedBody)
{
    // 131 is odd, so the sequence 7, 138, 13, 144 and so on runs through all 256 byte values
    // before it repeats. Misplaced or swapped pieces of an attachment therefore change its Base64.
    auto bytes = [](size_t n) {
        std::string b(n, '\0');
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<char>((i * 131 + 7) % 256);
        return b;
    };
    auto blob = [](std::string mime, std::string data) { return Part { "", Blob { std::move(mime), std::move(data) } }; };
    GenerationConfig full;
    // Dumping escapes the quotes inside a string, so this text appears with backslashes and
    // differs from a real attachment's key. Code that looks for the place of an attachment must
    // not stop here.
    full.systemInstruction = R"(keep "inlineData":{"data":"" as text)";
    full.temperature = 0.7f;
    full.responseModalities = { "TEXT" };
    full.tools = { Tool::GoogleSearch };
    struct Case {
        char const* name;
        std::vector<Content> contents;
        GenerationConfig config;
    };
    // One to four bytes cover each Base64 ending: two padding signs, one, none, then two again
    // after a full group. 98304 is a multiple of 3 and encodes to 131072 characters without
    // padding, so a piece of that size can be followed directly by the next; one byte less or more
    // ends in padding.
    Case const cases[] = {
        { "text only", { { "user", { Part { "hi", {} } } } }, full },
        { "no contents", {}, {} },
        { "empty attachment", { { "user", { Part { "x", {} }, blob("text/plain", "") } } }, {} },
        { "one to four bytes", { { "user", { blob("a/b", bytes(1)), blob("a/b", bytes(2)), blob("a/b", bytes(3)), blob("a/b", bytes(4)) } } }, {} },
        { "around the piece size",
            { { "user", { blob("image/png", bytes(98303)), blob("image/png", bytes(98304)), blob("image/png", bytes(98305)) } } }, full },
        { "attachments in earlier turns",
            { { "user", { Part { "one", {} }, blob("application/pdf", bytes(100000)) } }, { "model", { Part { "ok", {} } } },
                { "user", { blob("image/jpeg", bytes(5)), Part { "two", {} } } } },
            full },
        { "texts that look like the stand-in",
            { { "user",
                { Part { R"("inlineData":{"data":"")", {} }, blob("text/plain", bytes(10)),
                    Part { R"(\"inlineData\":{\"data\":\"\")", {} } } } },
            full },
        { "invalid UTF-8 is replaced alike", { { "user", { Part { "bad \xff\xfe text", {} }, blob("text/\xff", bytes(3)) } } }, {} },
    };
    for (auto const& c : cases) {
        // Compact output without ASCII escaping. With the replace handler a malformed byte becomes
        // U+FFFD, where the default handler would throw, so the invalid UTF-8 row needs it in both
        // the text and the MIME type.
        auto const expected = buildRequestBody(c.contents, c.config).dump(-1, ' ', false, json::error_handler_t::replace);
        EXPECT_EQ(requestBodyText(c.contents, c.config), expected) << c.name;
    }
}

// A model turn goes back as it arrived: each kind of part with its
// signature; thinking as a level or a budget, never both.
TEST(RequestBody, PartsKeepTheirSignaturesAndThinkingIsALevelOrABudget)
{
    Part thought { "Weighing it.", {} };
    thought.thought = true;
    thought.thoughtSignature = "c2lnLXRob3VnaHQ=";
    Part image { "", Blob { "image/png", std::string("\x89PNG", 4) } };
    image.thoughtSignature = "c2lnLWltYWdl";
    // No text is set on this part, and the expected JSON has no "text" key beside the code.
    Part code;
    code.executableCode = ExecutableCode { "PYTHON", "print(1)\n" };
    code.thoughtSignature = "c2lnLWNvZGU=";
    Part result;
    result.codeExecutionResult = CodeExecutionResult { "OUTCOME_OK", "1\n" };
    // A part with nothing but a signature still goes out, as an empty text that carries it;
    // dropping it as empty would lose the signature.
    Part closing;
    closing.thoughtSignature = "c2lnLWVuZA==";
    std::vector<Content> contents = { { "user", { Part { "draw", {} } } },
        { "model", { thought, image, code, result, closing } }, { "user", { Part { "again", {} } } } };

    struct Case {
        std::optional<std::string> level;
        std::optional<int32_t> budget;
        bool thoughts;
        char const* thinkingConfig;
    };
    // When both are set the level wins, so LOW with 2048 yields the level alone. includeThoughts
    // is written only when true, and with nothing set there is no thinkingConfig, for which "null"
    // stands here.
    for (auto const& c : { Case { "HIGH", std::nullopt, false, R"({"thinkingLevel":"HIGH"})" },
             Case { std::nullopt, 1024, true, R"({"includeThoughts":true,"thinkingBudget":1024})" },
             Case { "LOW", 2048, false, R"({"thinkingLevel":"LOW"})" }, Case { std::nullopt, std::nullopt, false, "null" } }) {
        GenerationConfig config;
        config.thinkingLevel = c.level;
        config.thinkingBudget = c.budget;
        config.includeThoughts = c.thoughts;
        auto body = buildRequestBody(contents, config);
        EXPECT_EQ(body["contents"][1]["parts"], json::parse(R"([
            {"text":"Weighing it.","thought":true,"thoughtSignature":"c2lnLXRob3VnaHQ="},
            {"inlineData":{"mimeType":"image/png","data":"iVBORw=="},"thoughtSignature":"c2lnLWltYWdl"},
            {"executableCode":{"language":"PYTHON","code":"print(1)\n"},"thoughtSignature":"c2lnLWNvZGU="},
            {"codeExecutionResult":{"outcome":"OUTCOME_OK","output":"1\n"}},
            {"text":"","thoughtSignature":"c2lnLWVuZA=="}])"));
        // The contains check comes first because operator[] on a missing key would insert a null
        // into body, on which value() throws.
        auto thinking = body.contains("generationConfig") ? body["generationConfig"].value("thinkingConfig", json()) : json();
        EXPECT_EQ(thinking, json::parse(c.thinkingConfig)) << c.thinkingConfig;
        // The streamed text (images spliced in) is the same body.
        EXPECT_EQ(json::parse(requestBodyText(contents, config)), body);
    }
}
