/*
 * Checks how one JSON response is read into a Chunk, and how one server-sent event becomes a
 * chunk, an error or nothing. Chunk::parse gives a chunk or an error, and the tests compare the
 * accessors with literals. decodeEvent adds an outer layer: it is empty when the event holds
 * nothing to report, and otherwise contains a chunk or an error. Joined text, code, results and
 * the part lists come from the first candidate, while candidates() keeps images and sources for
 * each one separately.
 */
#include "gemini/EventDecoder.h"
#include "gemini/Chunk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tuple>

using namespace kestrel::gemini;

namespace {

// One response and what text(), executableCode() and codeExecutionResult() must return for it. An
// empty expectation means the accessor finds nothing, which is not a parse error.
struct AccessorCase {
    char const* name;
    char const* json;
    std::string text;
    std::string code;
    std::string result;
};

} // namespace

TEST(Chunk, TextCodeAndResultAccessors)
{
    // Texts are joined, but of several code blocks or results only the first is returned: print(2)
    // and "2\n" are dropped. A part marked "thought":false counts as ordinary text, hence "AB".
    // One row needs the J delimiter because its JSON contains a parenthesis followed by a quote,
    // which would end a plain raw string early.
    AccessorCase const cases[] = {
        { "no candidates", R"({"usageMetadata":{"totalTokenCount":3}})", "", "", "" },
        { "candidate without content", R"({"candidates":[{"finishReason":"STOP"}]})", "", "", "" },
        { "texts joined without separator", R"({"candidates":[{"content":{"parts":[{"text":"Hel"},{"text":"lo"}]}}]})", "Hello", "", "" },
        { "thoughts skipped", R"({"candidates":[{"content":{"parts":[{"text":"hmm","thought":true},{"text":"A"},{"text":"B","thought":false}]}}]})", "AB", "", "" },
        { "only the first candidate", R"({"candidates":[{"content":{"parts":[{"text":"one"}]}},{"content":{"parts":[{"text":"two"}]}}]})", "one", "", "" },
        { "first code and first result",
            R"J({"candidates":[{"content":{"parts":[{"text":"x"},{"executableCode":{"language":"PYTHON","code":"print(1)"}},{"executableCode":{"code":"print(2)"}},{"codeExecutionResult":{"outcome":"OUTCOME_OK","output":"1\n"}},{"codeExecutionResult":{"output":"2\n"}}]}}]})J",
            "x", "print(1)", "1\n" },
        { "code only in the second candidate is not read",
            R"({"candidates":[{"content":{"parts":[]}},{"content":{"parts":[{"executableCode":{"code":"c"}}]}}]})", "", "", "" },
        { "fields of the wrong type read as absent",
            R"({"candidates":[{"content":{"parts":[{"text":5},{"executableCode":"nope"},{"codeExecutionResult":{"output":7}}]}}]})", "", "", "" },
        { "candidates not an array", R"({"candidates":{"content":{}}})", "", "", "" },
    };
    for (auto const& c : cases) {
        auto chunk = Chunk::parse(c.json);
        // Rows with fields of the wrong type must parse as well; only the affected field is lost.
        // The accessors below dereference the chunk, so a failure has to stop here.
        ASSERT_TRUE(chunk) << c.name << ": " << chunk.error().message;
        EXPECT_EQ(chunk->text(), c.text) << c.name;
        EXPECT_EQ(chunk->executableCode(), c.code) << c.name;
        EXPECT_EQ(chunk->codeExecutionResult(), c.result) << c.name;
    }
}

TEST(Chunk, InlineDataAndWebSourcesPerCandidate)
{
    // Three grounding chunks give two sources, since the one with retrievedContext has no web
    // entry. The second candidate has an image but no grounding, so its data must not mix with
    // that of the first.
    auto chunk = Chunk::parse(R"({"candidates":[
        {"content":{"parts":[{"text":"a"},{"inlineData":{"mimeType":"image/png","data":"AAEC/w=="}},{"inlineData":{"mimeType":"text/plain","data":"aGk"}}]},
         "groundingMetadata":{"groundingChunks":[{"web":{"uri":"https://a","title":"A"}},{"retrievedContext":{"uri":"x"}},{"web":{"uri":"https://b"}}]}},
        {"content":{"parts":[{"inlineData":{"mimeType":"image/jpeg","data":"_-8"}}]}}]})");
    ASSERT_TRUE(chunk) << chunk.error().message;
    auto const& candidates = chunk->candidates();
    ASSERT_EQ(candidates.size(), 2u);
    ASSERT_EQ(candidates[0].inlineData.size(), 2u);
    EXPECT_EQ(candidates[0].inlineData[0].mimeType, "image/png");
    // The length is given because the first byte is zero; a string built from the pointer alone
    // would be empty.
    EXPECT_EQ(candidates[0].inlineData[0].bytes, std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(candidates[0].inlineData[1].bytes, "hi"); // unpadded
    ASSERT_EQ(candidates[0].sources.size(), 2u);
    EXPECT_EQ(candidates[0].sources[0].title, "A");
    EXPECT_EQ(candidates[0].sources[0].uri, "https://a");
    // A source without a title is kept, with an empty title, because its address is still usable.
    EXPECT_EQ(candidates[0].sources[1].title, "");
    EXPECT_EQ(candidates[0].sources[1].uri, "https://b");
    ASSERT_EQ(candidates[1].inlineData.size(), 1u);
    EXPECT_EQ(candidates[1].inlineData[0].bytes, "\xff\xef"); // URL-safe alphabet
    EXPECT_TRUE(candidates[1].sources.empty());
}

TEST(Chunk, ThoughtsUsageSearchEntryAndUrlContext)
{
    // The two thoughts stand on either side of the answer "A" and are joined across it. The
    // expected usage lists prompt 9, candidates 18 (sent as a string), thoughts 4, tool use 0
    // (sent as true), cached 2 and total 31.
    auto chunk = Chunk::parse(R"({"candidates":[
        {"content":{"parts":[{"text":"step one. ","thought":true},{"text":"A"},{"text":"step two.","thought":true}]},
         "groundingMetadata":{"searchEntryPoint":{"renderedContent":"<div>chips</div>","sdkBlob":"AA=="}},
         "urlContextMetadata":{"urlMetadata":[{"retrievedUrl":"https://a","urlRetrievalStatus":"URL_RETRIEVAL_STATUS_SUCCESS"},
            {"urlRetrievalStatus":"URL_RETRIEVAL_STATUS_ERROR"},{"retrievedUrl":"https://b"}]}}],
        "usageMetadata":{"promptTokenCount":9,"candidatesTokenCount":"18","thoughtsTokenCount":4,"totalTokenCount":31,
            "cachedContentTokenCount":2,"toolUsePromptTokenCount":true}})");
    ASSERT_TRUE(chunk) << chunk.error().message;
    EXPECT_EQ(chunk->thoughtText(), "step one. step two.");
    EXPECT_EQ(chunk->text(), "A");
    // int64 counts may come as strings (proto3 JSON); a wrong type reads as 0.
    EXPECT_EQ(chunk->usage(), (TokenUsage { 9, 18, 4, 0, 2, 31 }));
    auto const& candidate = chunk->candidates().at(0);
    EXPECT_EQ(candidate.searchEntryPoint, "<div>chips</div>");
    // An entry without an address is skipped; one without a status keeps "".
    ASSERT_EQ(candidate.urls.size(), 2u);
    EXPECT_EQ(candidate.urls[0].url, "https://a");
    EXPECT_EQ(candidate.urls[0].status, "URL_RETRIEVAL_STATUS_SUCCESS");
    EXPECT_EQ(candidate.urls[1].url, "https://b");
    EXPECT_EQ(candidate.urls[1].status, "");

    auto bare = Chunk::parse(R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"groundingMetadata":{}}],"usageMetadata":"no"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->thoughtText(), "");
    // Metadata that is not an object gives no usage at all, unlike a single bad count, which reads
    // as 0 within a usage that is present.
    EXPECT_FALSE(bare->usage());
    EXPECT_EQ(bare->candidates().at(0).searchEntryPoint, "");
    EXPECT_TRUE(bare->candidates().at(0).urls.empty());
}

TEST(Chunk, ParseRejectsWhatIsNotAResponse)
{
    // Valid JSON is not enough: an array or a string is refused, as the top level must be an
    // object. Base64 that cannot be decoded fails the whole chunk, whereas a field of the wrong
    // type is merely ignored.
    for (char const* bad : { "", "[1,2]", "\"text\"", "{\"candidates\":", R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"!!!!"}}]}}]})" })
        EXPECT_FALSE(Chunk::parse(bad)) << bad;
}

namespace {

// Builds an event that carries a data payload. hasData is set even when the payload is blank, so
// the blank cases below still count as data events.
SseEvent dataEvent(std::string data)
{
    SseEvent e;
    e.hasData = true;
    e.data = std::move(data);
    return e;
}

// Builds an event whose text did not come as data; hasData keeps its default.
SseEvent otherEvent(std::string other)
{
    SseEvent e;
    e.other = std::move(other);
    return e;
}

} // namespace

TEST(EventDecoder, ChunksErrorsAndNothing)
{
    auto chunk = decodeEvent(dataEvent(R"({"candidates":[{"content":{"parts":[{"text":"hi"}]}}]})"));
    // The outer test asks whether the event produced anything, the inner one whether that is a
    // chunk and not an error.
    ASSERT_TRUE(chunk && *chunk);
    EXPECT_EQ((*chunk)->text(), "hi");

    // Blank data is neither a chunk nor an error, so the result is empty and a reader can pass
    // over it.
    EXPECT_FALSE(decodeEvent(dataEvent("  ")));
    EXPECT_FALSE(decodeEvent(dataEvent("")));

    // Feedback without a block reason, or usage alone, is a response.
    for (char const* ok : { R"({"promptFeedback":{"safetyRatings":[]},"candidates":[]})", R"({"usageMetadata":{"totalTokenCount":3}})" }) {
        auto item = decodeEvent(dataEvent(ok));
        ASSERT_TRUE(item) << ok;
        EXPECT_TRUE(*item) << ok << ": " << item->error().message;
    }
    // A candidate with a finish reason and no content is still a response; refusing it would lose
    // the reason the reply ended.
    auto finished = decodeEvent(dataEvent(R"({"candidates":[{"finishReason":"MAX_TOKENS","index":0}]})"));
    ASSERT_TRUE(finished && *finished);
    EXPECT_EQ((*finished)->finishReason(), "MAX_TOKENS");
    EXPECT_EQ((*chunk)->finishReason(), "");

    struct Case {
        SseEvent event;
        std::string message; // exact, or a prefix when it ends with "..."
    };
    // An error object is recognised in a data payload and in other text alike, and its code picks
    // the wording: 503 gives "server error", 429 "client error". Other text without such an object
    // is reported as an invalid stream chunk. A blocked prompt gives the block reason, followed by
    // the message if there is one.
    Case const cases[] = {
        { dataEvent(R"({"error":{"code":503,"message":"The model is overloaded. Please try again later.","status":"UNAVAILABLE"}})"),
            "server error. Code: 503, Message: The model is overloaded. Please try again later., Status: UNAVAILABLE, Details: []" },
        { dataEvent(R"({"error":{"code":429,"message":"slow down","status":"RESOURCE_EXHAUSTED","details":[{"retryDelay":"2s","@type":"t"}]}})"),
            R"(client error. Code: 429, Message: slow down, Status: RESOURCE_EXHAUSTED, Details: [{"@type":"t","retryDelay":"2s"}])" },
        { otherEvent("{\n  \"error\": {\n    \"code\": 429,\n    \"message\": \"quota\",\n    \"status\": \"RESOURCE_EXHAUSTED\"\n  }\n}"),
            "client error. Code: 429, Message: quota, Status: RESOURCE_EXHAUSTED, Details: []" },
        { dataEvent("{not json"), "iterateResponseStream: error unmarshalling data data:{not json. error: ..." },
        { dataEvent("[1]"), "iterateResponseStream: error unmarshalling data data:[1]. error: a response chunk must be a JSON object" },
        { otherEvent("event-ish: nonsense"), "iterateResponseStream: invalid stream chunk: event-ish: nonsense" },
        // The model refused the prompt: no candidate, the reason in promptFeedback.
        { dataEvent(R"({"promptFeedback":{"blockReason":"SAFETY","safetyRatings":[{"category":"HARM_CATEGORY_HARASSMENT","probability":"HIGH","blocked":true}]},"usageMetadata":{"promptTokenCount":8,"totalTokenCount":8},"modelVersion":"gemini-flash-latest"})"),
            "prompt blocked: SAFETY" },
        { dataEvent(R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT","blockReasonMessage":"The prompt was blocked due to prohibited content."}})"),
            "prompt blocked: PROHIBITED_CONTENT: The prompt was blocked due to prohibited content." },
        // Valid JSON, but no response at all.
        { dataEvent(R"({"hello":"world"})"),
            R"(iterateResponseStream: error unmarshalling data data:{"hello":"world"}. error: not a response: no candidates, promptFeedback or usageMetadata)" },
        { dataEvent("{}"), "iterateResponseStream: error unmarshalling data data:{}. error: not a response: ..." },
    };
    for (auto const& c : cases) {
        auto item = decodeEvent(c.event);
        ASSERT_TRUE(item) << c.message;
        // A failure must arrive as an item holding an error. An empty result would look like a
        // blank event and the failure would go unnoticed.
        ASSERT_FALSE(*item) << c.message;
        auto const& message = item->error().message;
        // The three dots are cut off and the rest must match the start, which leaves the end of
        // the message unchecked.
        if (c.message.ends_with("..."))
            EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3))) << message;
        else
            EXPECT_EQ(message, c.message);
    }
}

TEST(EventDecoder, LongUndecodablePayloadIsQuotedShort)
{
    // The payload is 100001 characters of invalid JSON. The error text quotes what it could not
    // decode, so without a cap the message would be longer than the payload itself.
    auto item = decodeEvent(dataEvent("{" + std::string(100000, 'x')));
    ASSERT_TRUE(item && !*item);
    EXPECT_LT(item->error().message.size(), 2000u);
}

// Every part of the first candidate with its signature, in order: an empty
// closing part that carries only a signature is kept; an unsigned thought
// and a part of another kind are not.
TEST(Chunk, PartsCarryTheirSignatures)
{
    // Ten parts go in and seven come out. The unsigned thought and the functionCall are dropped,
    // the part of the second candidate is not read, and the last part of the first candidate,
    // which has a signature and no text field, comes back as an empty text part.
    auto chunk = Chunk::parse(R"J({"candidates":[{"content":{"parts":[
        {"text":"hmm","thought":true},
        {"text":"why","thought":true,"thoughtSignature":"dA=="},
        {"text":"Answer","thoughtSignature":"YQ=="},
        {"inlineData":{"mimeType":"image/png","data":"iVBORw=="},"thoughtSignature":"aQ=="},
        {"executableCode":{"language":"PYTHON","code":"print(1)"},"thoughtSignature":"Yw=="},
        {"codeExecutionResult":{"outcome":"OUTCOME_OK","output":"1\n"}},
        {"functionCall":{"name":"f"}},
        {"text":"","thoughtSignature":"ZQ=="},
        {"thoughtSignature":"eg=="}]}},
        {"content":{"parts":[{"text":"other","thoughtSignature":"bw=="}]}}]})J");
    ASSERT_TRUE(chunk) << chunk.error().message;
    auto parts = chunk->parts();
    struct Expected {
        std::string kind;
        std::string text;
        std::string signature;
        bool thought;
    };
    std::vector<Expected> const expected = { { "text", "why", "dA==", true }, { "text", "Answer", "YQ==", false },
        { "inline", "", "aQ==", false }, { "code", "", "Yw==", false }, { "result", "", "", false },
        { "text", "", "ZQ==", false }, { "text", "", "eg==", false } };
    // The loop uses one index for both lists, so differing sizes have to end the test here.
    ASSERT_EQ(parts.size(), expected.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        auto const& p = parts[i].part;
        // A part has no kind field of its own here: the kind follows from which member is set, and
        // text is what remains when none is.
        std::string kind = p.inlineData ? "inline" : p.executableCode ? "code"
            : p.codeExecutionResult                                   ? "result"
                                                                      : "text";
        EXPECT_EQ(kind, expected[i].kind) << i;
        EXPECT_EQ(p.text, expected[i].text) << i;
        EXPECT_EQ(p.thoughtSignature, expected[i].signature) << i;
        EXPECT_EQ(p.thought, expected[i].thought) << i;
    }
    // inlineIndex points into the inlineData list of the candidate. This is the third part kept
    // but the first with inline data, so the index is 0, and the decoded bytes are found at that
    // place below.
    EXPECT_EQ(parts[2].inlineIndex, 0);
    EXPECT_EQ(parts[2].part.inlineData->mimeType, "image/png");
    EXPECT_EQ(chunk->candidates()[0].inlineData[0].bytes, std::string("\x89PNG", 4));
    EXPECT_EQ(parts[3].part.executableCode->code, "print(1)");
    EXPECT_EQ(parts[4].part.codeExecutionResult->output, "1\n");
}

TEST(Chunk, PartsInOrderCitationsFinishMessageAndModelVersion)
{
    // The adjacent literals are joined into one JSON text before parsing. The plain string "junk"
    // among the citation sources is there to be skipped.
    auto chunk = Chunk::parse(
        R"J({"modelVersion":"gemini-3.8-flash","candidates":[{"finishReason":"RECITATION","finishMessage":"Too close to a source.",)J"
        R"J("citationMetadata":{"citationSources":[{"startIndex":1,"endIndex":9,"uri":"https://a","license":"MIT"},{"uri":"https://b"},"junk"]},)J"
        R"J("content":{"parts":[{"text":"A"},{"executableCode":{"language":"PYTHON","code":"1"}},{"codeExecutionResult":{"outcome":"OUTCOME_OK","output":"1\n"}},)J"
        R"J({"text":"hidden","thought":true},{"inlineData":{"mimeType":"image/png","data":"AAAA"}},{"executableCode":{"code":"2"}},)J"
        R"J({"codeExecutionResult":{"outcome":"OUTCOME_DEADLINE_EXCEEDED"}},{"text":"B"}]}}]})J");
    ASSERT_TRUE(chunk) << chunk.error().message;
    EXPECT_EQ(chunk->modelVersion(), "gemini-3.8-flash");
    EXPECT_EQ(chunk->finishMessage(), "Too close to a source.");
    using Kind = ShownPart::Kind;
    // Tuples allow the whole list to be compared at once, order included.
    std::vector<std::tuple<Kind, std::string, std::string>> got;
    for (auto const& part : chunk->shownParts())
        got.emplace_back(part.kind, part.text, part.detail);
    // Eight parts give seven entries, as the thought "hidden" is left out. Texts are not joined
    // here: "A" and "B" stay apart with the code and its result between them. The detail is the
    // language for code and the outcome for a result, and stays empty if the response names none.
    // A result without output is kept for its outcome.
    EXPECT_EQ(got,
        (std::vector<std::tuple<Kind, std::string, std::string>> { { Kind::Text, "A", "" }, { Kind::Code, "1", "PYTHON" },
            { Kind::CodeResult, "1\n", "OUTCOME_OK" }, { Kind::InlineData, "", "" }, { Kind::Code, "2", "" },
            { Kind::CodeResult, "", "OUTCOME_DEADLINE_EXCEEDED" }, { Kind::Text, "B", "" } }));
    ASSERT_EQ(chunk->candidates().size(), 1u);
    // Missing indexes read as -1, because 0 would be a real position in the text. The first
    // citation has 1 and 9 from the response, the second has no range.
    EXPECT_EQ(chunk->candidates()[0].citations,
        (std::vector<Citation> { { "https://a", "", "MIT", 1, 9 }, { "https://b", "", "", -1, -1 } }));

    // Absent fields read as empty values, so a caller needs no separate check for their presence.
    auto plain = Chunk::parse(R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}]})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->modelVersion(), "");
    EXPECT_EQ(plain->finishMessage(), "");
    EXPECT_TRUE(plain->candidates()[0].citations.empty());
}
