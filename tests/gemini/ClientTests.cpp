// The client against the fake Gemini server on 127.0.0.1.

#include "FakeGeminiServer.h"
#include "gemini/Client.h"
#ifndef _WIN32
#include "support/FakeGeminiProcess.h"
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <winsock2.h>
using socklen_t = int;
// Winsock, for the listening socket of the header limit case.
static int const kWinsock = [] {
    // The lambda runs while the file's statics are initialised, so Winsock is already up when a
    // test body first calls socket().
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
}();
// Winsock sockets are closed with closesocket, not close. The shared name keeps the test body the
// same on both platforms.
static void closeSocket(SOCKET fd) { closesocket(fd); }
#else
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
static void closeSocket(int fd) { close(fd); }
#endif

#include <thread>

using namespace kestrel::gemini;
using kestrel::ErrorKind;
using nlohmann::json;

namespace {

// One server serves the whole suite and is reset before each test. The prompt text carries a
// [[...]] marker that tells the server which reply to play, so the helpers mostly turn a text into
// the items or chunks that came back. Cases that need other server options start a server of their
// own and use plain TEST.
class ClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = new kestrel::fake::FakeGeminiServer();
        // Port 0 lets the system pick a free port, so parallel test runs do not collide. A
        // positive result is the port in use.
        ASSERT_GT(s_server->start(0), 0);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    // Several tests compare the complete list of recorded requests, for instance exactly one in
    // RequestOnTheWire, so nothing may be left over from the test before.
    void SetUp() override { s_server->reset(); }

    static std::shared_ptr<Client> client(std::string key = "test-key", std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        // The slash added to the base URL is deliberate: the targets checked below begin with a
        // single "/v1beta", so the client has to join a base with a trailing slash correctly.
        // Other tests pass the base without it.
        auto created = Client::create(ClientOptions { key, s_server->baseUrl() + "/", timeout });
        EXPECT_TRUE(created);
        return *created;
    }

    // One user turn with one text part; the empty braces are the part's unused attachment.
    static std::vector<Content> prompt(std::string text) { return { Content { "user", { Part { std::move(text), {} } } } }; }

    // Each item of a stream as "T:<text>" or "E:<error text>".
    static std::vector<std::string> items(Stream& stream)
    {
        std::vector<std::string> out;
        // There are two levels to test: an empty item means the stream has ended, while a present
        // item holds either a chunk or an error. An error does not stop the loop, because text may
        // follow it, as in the [[malformed]] case.
        while (auto item = stream.next())
            out.push_back(*item ? "T:" + (*item)->text() : "E:" + item->error().message);
        return out;
    }

    static std::vector<std::string> run(std::string text, std::string key = "test-key")
    {
        // The client is a temporary and this reference to it is gone after the statement, so the
        // stream has to keep working without the caller holding the client.
        auto stream = client(key)->streamGenerateContent("gemini-flash-latest", prompt(std::move(text)), {});
        return items(*stream);
    }

    // For replies that must contain no error: unlike items(), it reports an error item as a test
    // failure and leaves it out of the result.
    static std::vector<Chunk> chunks(std::string text, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        auto stream = client("test-key", timeout)->streamGenerateContent("gemini-flash-latest", prompt(std::move(text)), {});
        std::vector<Chunk> out;
        while (auto item = stream->next()) {
            // The message is streamed only when the check fails, so error() is not called on a
            // good item. EXPECT rather than ASSERT, since ASSERT cannot be used in a function that
            // returns a value.
            EXPECT_TRUE(*item) << item->error().message;
            if (*item)
                out.push_back(std::move(**item));
        }
        return out;
    }

    static kestrel::fake::FakeGeminiServer* s_server;
};

kestrel::fake::FakeGeminiServer* ClientTest::s_server = nullptr;

// "E^..." in an expectation matches an error text by its beginning.
void expectItems(std::vector<std::string> const& got, std::vector<std::string> const& want, std::string const& name)
{
    // The size check protects the indexing below. ASSERT leaves only this function, so a caller
    // looping over cases still runs the remaining ones.
    ASSERT_EQ(got.size(), want.size()) << name << ": " << testing::PrintToString(got);
    for (size_t i = 0; i < want.size(); ++i) {
        // "E^client error" matches "E:client error. Code: 429...": substr(2) drops the "E^" and
        // the ordinary "E:" is put in front. This suits errors whose tail is long or comes from a
        // library.
        if (want[i].starts_with("E^"))
            EXPECT_TRUE(got[i].starts_with("E:" + want[i].substr(2))) << name << " item " << i << ": " << got[i];
        else
            EXPECT_EQ(got[i], want[i]) << name << " item " << i;
    }
}

// Complete error text for a refused key, shared by the stream and the model list. The keys inside
// Details stand in alphabetical order, and the comparison is on the exact string, so order and
// spacing count.
std::string const kInvalidKey
    = R"(client error. Code: 400, Message: API key not valid. Please pass a valid API key., Status: INVALID_ARGUMENT, Details: [{"@type":"type.googleapis.com/google.rpc.ErrorInfo","domain":"googleapis.com","metadata":{"service":"generativelanguage.googleapis.com"},"reason":"API_KEY_INVALID"},{"@type":"type.googleapis.com/google.rpc.LocalizedMessage","locale":"en-US","message":"API key not valid. Please pass a valid API key."}])";

std::string repeat(std::string_view piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

// Each prompt goes through a fresh client and the whole item sequence is compared, which covers
// order and number as well as the texts.
TEST_F(ClientTest, ScenariosAsStreamItems)
{
    struct Case {
        char const* prompt;
        std::vector<std::string> items;
    };
    // The eol cases expect the same items whichever line ending separates the events. Errors fall
    // into three groups: a bad HTTP status gives a single error item, [[error_after]] and [[cut]]
    // give an error after the text already received, and [[malformed]] gives an error in the
    // middle with the stream going on.
    Case const cases[] = {
        { "Hi there", { "T:Hello! ", "T:I am the fake Gemini server. ", "T:How can I help you today?" } },
        { "[[text chunks=4]]", { "T:This is chunk 1 of 4. ", "T:This is chunk 2 of 4. ", "T:This is chunk 3 of 4. ", "T:This is chunk 4 of 4. " } },
        { "[[text chunks=2 eol=lf]]", { "T:This is chunk 1 of 2. ", "T:This is chunk 2 of 2. " } },
        { "[[text chunks=2 eol=cr]]", { "T:This is chunk 1 of 2. ", "T:This is chunk 2 of 2. " } },
        { "[[text chunks=2 delay_ms=30]]", { "T:This is chunk 1 of 2. ", "T:This is chunk 2 of 2. " } },
        { "[[thought]]", { "T:Answer part one. ", "T:", "T:Answer part two." } },
        { "[[empty]]", { "T:", "T:" } },
        { "[[error status=400]]",
            { R"(E:client error. Code: 400, Message: Request contains an invalid argument., Status: INVALID_ARGUMENT, Details: [{"@type":"type.googleapis.com/google.rpc.BadRequest","fieldViolations":[{"description":"Invalid value at 'contents'.","field":"contents"}]}])" } },
        { "[[error status=429]]", { "E^client error. Code: 429, Message: You exceeded your current quota, please check your plan and billing details. For more information on this error, head to: https://ai.google.dev/gemini-api/docs/rate-limits., Status: RESOURCE_EXHAUSTED, Details: [{\"@type\":\"type.googleapis.com/google.rpc.QuotaFailure\"" } },
        { "[[error status=500]]",
            { R"(E:server error. Code: 500, Message: An internal error has occurred. Please retry or report in https://developers.generativeai.google/guide/troubleshooting, Status: INTERNAL, Details: [{"@type":"type.googleapis.com/google.rpc.DebugInfo","detail":"[ORIGINAL ERROR] generic::internal: Internal error"}])" } },
        { "[[proxy502]]",
            { "E:server error. Code: 502, Message: <html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n, Status: 502 Bad Gateway, Details: []" } },
        { "[[error_after chunks=2]]",
            { "T:This is chunk 1 of 2. ", "T:This is chunk 2 of 2. ",
                "E:server error. Code: 503, Message: The model is overloaded. Please try again later., Status: UNAVAILABLE, Details: []" } },
        { "[[malformed]]", { "T:Before the bad chunk. ", "E^iterateResponseStream: error unmarshalling data data:{\"candidates\": [ this is not json. error: ", "T:After the bad chunk." } },
        { "[[cut]]", { "T:The connection drops after this. ", "E^error reading response stream: transfer closed" } },
        { "earlier text does not count, [[text chunks=1]] here does", { "T:This is chunk 1 of 1. " } },
    };
    for (auto const& c : cases)
        expectItems(run(c.prompt), c.items, c.prompt);
}

TEST_F(ClientTest, MarkerIsReadFromTheLastUserTurnOnly)
{
    // Both earlier turns carry an error marker with a different status. Had the server read either
    // of them, the result would be one error item instead of the default greeting.
    std::vector<Content> contents = {
        { "user", { Part { "[[error status=500]]", {} } } },
        { "model", { Part { "[[error status=400]]", {} } } },
        { "user", { Part { "plain", {} } } },
    };
    auto stream = client()->streamGenerateContent("gemini-flash-latest", contents, {});
    expectItems(items(*stream), { "T:Hello! ", "T:I am the fake Gemini server. ", "T:How can I help you today?" }, "history");
}

TEST_F(ClientTest, CodeImageAndGroundingChunks)
{
    auto code = chunks("[[code]]");
    // ASSERT, because the lines below index the vector.
    ASSERT_EQ(code.size(), 3u);
    EXPECT_EQ(code[0].text(), "Let me compute that.");
    // The first chunk holds text and code together, and each accessor returns only its own kind.
    // The next chunk has a result but an empty text(), so output of executed code does not leak
    // into the visible text.
    EXPECT_EQ(code[0].executableCode(), "print(sum(range(10)))\n");
    EXPECT_EQ(code[1].codeExecutionResult(), "45\n");
    EXPECT_EQ(code[1].text(), "");
    EXPECT_EQ(code[2].text(), "The sum is 45.");

    auto image = chunks("[[image]]");
    ASSERT_EQ(image.size(), 3u);
    ASSERT_EQ(image[1].candidates().size(), 1u);
    ASSERT_EQ(image[1].candidates()[0].inlineData.size(), 1u);
    auto const& png = image[1].candidates()[0].inlineData[0];
    EXPECT_EQ(png.mimeType, "image/png");
    EXPECT_TRUE(png.bytes.starts_with("\x89PNG\r\n\x1a\n"));
    // A PNG file ends with the IEND chunk type and its four-byte checksum. Checking both ends of
    // the data shows that the base64 decoding lost nothing at either edge.
    EXPECT_TRUE(png.bytes.ends_with(std::string("IEND\xae\x42\x60\x82", 8)));

    auto grounding = chunks("[[grounding]]");
    ASSERT_EQ(grounding.size(), 2u);
    std::vector<std::string> uris;
    // at(0) throws when a chunk has no candidate, which fails the test instead of reading past the
    // end.
    for (auto const& chunk : grounding)
        for (auto const& source : chunk.candidates().at(0).sources)
            uris.push_back(source.title + " " + source.uri);
    // The bbc.com entry is expected twice: sources are reported as each chunk lists them, without
    // removing duplicates.
    EXPECT_EQ(uris, (std::vector<std::string> { "uefa.com https://example.com/grounding/uefa", "bbc.com https://example.com/grounding/bbc", "bbc.com https://example.com/grounding/bbc", "espn.com https://example.com/grounding/espn" }));

    // The chunks are joined before searching, since a piece may be split across two of them.
    std::string markdown;
    for (auto const& chunk : chunks("[[markdown]]"))
        markdown += chunk.text();
    for (char const* piece : { "# Markdown showcase", "| C++ | static |", "```cpp\n", "```python\n", "$e^{i\\pi} + 1 = 0$", "$$\n\\int_0^1", "](https://", "- first item" })
        EXPECT_NE(markdown.find(piece), std::string::npos) << piece;
}

TEST_F(ClientTest, RequestOnTheWire)
{
    GenerationConfig config;
    config.systemInstruction = "Answer in English.";
    config.temperature = 0.5f;
    // 0.9f widened to double is about 0.89999998, which would not equal the 0.9 in the expected
    // body. The comparison therefore requires the client to write the short decimal form; 0.5 is
    // exact either way.
    config.topP = 0.9f;
    config.safetySettings = { { "HARM_CATEGORY_HARASSMENT", "OFF" }, { "HARM_CATEGORY_HATE_SPEECH", "BLOCK_NONE" } };
    config.responseModalities = { "TEXT" };
    config.tools = { Tool::GoogleSearch };
    // The second part has an empty text and a blob, and the expected body shows it as inlineData
    // alone, with no empty "text" key.
    std::vector<Content> contents = { { "user", { Part { "[[echo]] look", {} }, Part { "", Blob { "application/pdf", std::string(3000, '\x01') } } } } };
    // The name already has its "models/" prefix here, and the target below must contain it once
    // only. Other tests pass the bare name.
    auto stream = client()->streamGenerateContent("models/gemini-2.5-pro", contents, config);
    std::string reply;
    while (auto item = stream->next()) {
        ASSERT_TRUE(*item) << item->error().message;
        reply += (*item)->text();
    }

    auto requests = s_server->requests();
    ASSERT_EQ(requests.size(), 1u);
    auto const& request = requests[0];
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["target"], "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse");
    EXPECT_EQ(request["apiKeyMatches"], true);
    EXPECT_EQ(request["headers"]["content-type"], "application/json");
    EXPECT_EQ(request["params"], json({ { "alt", "sse" } }));
    // JSON objects compare without regard to key order, arrays with it. The data is 3000 bytes of
    // value 1: three such bytes encode to "AQEB", so 1000 repeats make 4000 characters, with no
    // padding because 3000 divides by 3.
    EXPECT_EQ(request["body"], json::parse(R"({
      "contents": [{"role": "user", "parts": [{"text": "[[echo]] look"}, {"inlineData": {"mimeType": "application/pdf", "data": ")"
                                   + repeat("AQEB", 1000) + R"("}}]}],
      "systemInstruction": {"parts": [{"text": "Answer in English."}]},
      "generationConfig": {"temperature": 0.5, "topP": 0.9, "responseModalities": ["TEXT"]},
      "safetySettings": [{"category": "HARM_CATEGORY_HARASSMENT", "threshold": "OFF"},
                         {"category": "HARM_CATEGORY_HATE_SPEECH", "threshold": "BLOCK_NONE"}],
      "tools": [{"googleSearch": {}}]
    })"))
        << request["body"].dump(2);

    // The echo reply describes what the server decoded.
    auto start = reply.find("```json\n");
    ASSERT_NE(start, std::string::npos) << reply;
    // The opening fence with "json" and its newline is 8 characters long, so the JSON starts at
    // start + 8. It runs to the last fence, hence the length of rfind minus start minus 8.
    auto summary = json::parse(reply.substr(start + 8, reply.rfind("```") - start - 8));
    EXPECT_EQ(summary["attachments"], json::parse(R"([{"mimeType":"application/pdf","bytes":3000}])"));
    EXPECT_EQ(summary["systemInstruction"], "Answer in English.");
    EXPECT_EQ(summary["prompt"], "[[echo]] look");
}

TEST_F(ClientTest, KeyTravelsOnlyInTheHeader)
{
    auto c = client("test-key");
    // The callback returns true to ask for the next model, so the walk goes through all pages and
    // records several requests.
    c->listModels([](auto) { return true; });
    // Draining the stream makes sure the request has been sent and answered before the recorded
    // requests are read.
    items(*c->streamGenerateContent("gemini-flash-latest", prompt("hi"), {}));
    auto requests = s_server->requests();
    ASSERT_GE(requests.size(), 2u);
    for (auto const& request : requests) {
        EXPECT_EQ(request["apiKeyMatches"], true) << request.dump();
        // The whole target is searched, so the key may appear neither in the path nor in the query
        // under any parameter name.
        EXPECT_EQ(request["target"].get<std::string>().find("test-key"), std::string::npos) << request["target"];
        EXPECT_FALSE(request["params"].contains("key"));
    }
}

TEST_F(ClientTest, InvalidKeyGivesTheApiText)
{
    expectItems(run("hi", "wrong-key"), { "E:" + kInvalidKey }, "stream");
    std::vector<std::string> listed;
    client("wrong-key")->listModels([&](kestrel::Result<Model> model) {
        listed.push_back(model ? model->name : "E:" + model.error().message);
        return true;
    });
    // The error reaches the callback once and nothing follows, even though the callback returned
    // true.
    EXPECT_EQ(listed, std::vector<std::string> { "E:" + kInvalidKey });
}

TEST_F(ClientTest, ListModelsWalksEveryPage)
{
    std::vector<std::string> names;
    std::vector<std::string> generate;
    std::vector<std::string> unsampled; // listed without temperature or topP
    client()->listModels([&](kestrel::Result<Model> model) {
        EXPECT_TRUE(model);
        names.push_back(model->name);
        if (std::find(model->supportedGenerationMethods.begin(), model->supportedGenerationMethods.end(), "generateContent")
            != model->supportedGenerationMethods.end())
            generate.push_back(model->name);
        if (!model->listsTemperature || !model->listsTopP)
            unsampled.push_back(model->name);
        // Each model also carries its JSON text, which must describe that same model and not the
        // page around it.
        EXPECT_EQ(json::parse(model->json)["name"], model->name);
        return true;
    });
    EXPECT_EQ(names,
        (std::vector<std::string> { "models/gemini-2.5-pro", "models/gemini-2.5-flash", "models/gemini-3.8-flash",
            "models/gemini-3.6-flash", "models/gemini-3.1-pro-preview", "models/gemini-3.5-flash-lite",
            "models/gemini-4-argon", "models/gemini-flash-latest", "models/gemini-3.8-flash-tts", "models/gemini-3.8-live",
            "models/gemini-3.5-transcribe", "models/gemini-nano-banana-2.1", "models/gemini-3-pro-image",
            "models/gemini-1.0-pro-vision-latest", "models/gemini-embedding-001", "models/aqa",
            "models/imagen-4.0-generate-001" }));
    EXPECT_EQ(generate.size(), 13u);
    EXPECT_EQ(unsampled,
        (std::vector<std::string> { "models/gemini-4-argon", "models/gemini-embedding-001", "models/imagen-4.0-generate-001" }));
    std::vector<std::string> targets;
    for (auto const& request : s_server->requests())
        targets.push_back(request["target"]);
    std::vector<std::string> expectedTargets { "/v1beta/models" };
    // The 17 models come two to a page. The first request has no token, then page-2, page-4 and so
    // on up to page-16 follow: nine requests, the last page holding one model.
    for (int offset = 2; offset < 17; offset += 2)
        expectedTargets.push_back("/v1beta/models?pageToken=page-" + std::to_string(offset));
    EXPECT_EQ(targets, expectedTargets);

    int seen = 0;
    // Returning false stops the walk at once. The third call makes seen 3, so 3 < 3 is false; that
    // model is the first on the second page, and the fourth must not be delivered.
    client()->listModels([&](auto) { return ++seen < 3; });
    EXPECT_EQ(seen, 3);
}

// Paging that would never finish has to end with an error item. Each case starts its own server
// because the paging mode is set through its options.
TEST(ClientPaging, ARepeatedTokenOrEndlessPagingEndsTheWalk)
{
    struct Case {
        char const* paging;
        size_t requests;
        char const* error;
    };
    Case const cases[] = {
        { "repeat", 2, "listModels: the server repeated the page token page-1" },
        { "endless", 100, "listModels: more than 100 pages" },
    };
    for (auto const& c : cases) {
        kestrel::fake::ServerOptions options;
        options.paging = c.paging;
        kestrel::fake::FakeGeminiServer server(options);
        ASSERT_GT(server.start(0), 0);
        auto client = Client::create(ClientOptions { "test-key", server.baseUrl(), std::chrono::seconds(30) });
        std::vector<std::string> seen;
        (*client)->listModels([&](kestrel::Result<Model> model) {
            seen.push_back(model ? model->name : "E:" + model.error().message);
            return true;
        });
        EXPECT_EQ(server.requests().size(), c.requests) << c.paging;
        // As many models as requests, then the final error: "repeat" gives 2 + 1 items and
        // "endless" gives 100 + 1. Checked with ASSERT so that front() and back() have something
        // to return.
        ASSERT_EQ(seen.size(), c.requests + 1) << c.paging;
        EXPECT_EQ(seen.front(), "models/gemini-2.5-pro");
        EXPECT_EQ(seen.back(), std::string("E:") + c.error) << c.paging;
    }
}

TEST_F(ClientTest, TransportFailures)
{
    // Nothing listens on port 1; the test presets also point the default endpoint there.
    for (std::string base : { std::string("http://127.0.0.1:1"), std::string() }) {
        auto c = Client::create(ClientOptions { "k", base, std::chrono::seconds(5) });
        ASSERT_TRUE(c);
        auto got = items(*(*c)->streamGenerateContent("gemini-flash-latest", prompt("hi"), {}));
        // A failed connection gives one error item and then the end of the stream.
        ASSERT_EQ(got.size(), 1u) << base;
        EXPECT_TRUE(got[0].starts_with("E:doRequest: error sending request: Failed to connect to 127.0.0.1 port 1")) << got[0];
        std::vector<std::string> listed;
        (*c)->listModels([&](kestrel::Result<Model> model) {
            // The bare message is stored here, without the "E:" that items() adds, so the check
            // below has no prefix either.
            listed.push_back(model ? model->name : model.error().message);
            return true;
        });
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_TRUE(listed[0].starts_with("doRequest: error sending request: Failed to connect")) << listed[0];
    }
}

// Client options with the stream limits scaled down.
static ClientOptions limited(std::string base, std::chrono::milliseconds header, std::chrono::milliseconds stall)
{
    // The general timeout stays at 30 s, well above the limits being tested, so that it is not
    // what expires.
    ClientOptions options { "test-key", std::move(base), std::chrono::seconds(30) };
    options.headerTimeout = header;
    options.stallTimeout = stall;
    return options;
}

TEST_F(ClientTest, StreamLimitsHeadersThenSilenceNotTheWholeReply)
{
    // A socket that is listened on but never answered: the header limit expires.
    auto fd = socket(AF_INET, SOCK_STREAM, 0);
    // The cast makes the comparison right on both platforms: socket() returns -1 on POSIX and an
    // unsigned handle with all bits set on Windows.
    ASSERT_NE(fd, decltype(fd)(-1));
    // Zeroed, so the port is 0 and bind picks a free one; getsockname below reads back which.
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening is enough for the system to complete the TCP handshake, even without accept(). The
    // client therefore connects and sends its request, and what it waits for in vain is the reply,
    // not the connection.
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    auto silent = Client::create(limited("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)),
        std::chrono::milliseconds(300), std::chrono::seconds(30)));
    auto before = items(*(*silent)->streamGenerateContent("m", prompt("hi"), {}));
    // The socket must stay open until items() has returned, or the client would see a refused or
    // reset connection instead of the timeout. Closing it before the ASSERT avoids leaking it on
    // failure.
    closeSocket(fd);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0], "E:doRequest: error sending request: Operation timed out: no response headers within 300 ms");

    // Header limit 1 s, stall limit 1.5 s (the real ones are 30 s and 120 s):
    // a reply that streams for 3 s, a chunk every 500 ms, outlasts the header
    // limit and never stays silent long enough to stall.
    auto scaled = limited(s_server->baseUrl(), std::chrono::seconds(1), std::chrono::milliseconds(1500));
    auto slow = (*Client::create(scaled))->streamGenerateContent("gemini-flash-latest", prompt("[[slow seconds=3 every_ms=500]]"), {});
    auto got = items(*slow);
    // 3 s at one chunk every 500 ms makes six chunks.
    ASSERT_EQ(got.size(), 6u) << testing::PrintToString(got);
    EXPECT_EQ(got.back(), "T:slow 6 ");

    // A reply that began and then stays silent longer than the stall limit.
    auto stalled = (*Client::create(scaled))->streamGenerateContent("gemini-flash-latest", prompt("[[stall ms=6000]]"), {});
    auto during = items(*stalled);
    // The server is silent for 6000 ms, four times the stall limit. The text received before the
    // silence is still delivered, then the error ends the stream.
    EXPECT_EQ(during, (std::vector<std::string> { "T:Waiting... ", "E:error reading response stream: the reply stalled: no data for 1500 ms" }));

    // A consumer that does not read is no stall: the paused transfer resumes
    // and everything arrives.
    auto options = limited(s_server->baseUrl(), std::chrono::seconds(5), std::chrono::milliseconds(500));
    // The 400 texts alone come to more than 9000 characters, well over this 4 KiB queue, so the
    // transfer has to pause while nobody reads.
    options.queueLimitBytes = 4 << 10;
    auto paused = (*Client::create(options))->streamGenerateContent("gemini-flash-latest", prompt("[[text chunks=400]]"), {});
    // Three times the stall limit of 500 ms: if the paused time counted as silence, the stream
    // would end with the stall error.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int n = 0;
    while (auto item = paused->next()) {
        ASSERT_TRUE(*item) << item->error().message;
        ++n;
    }
    EXPECT_EQ(n, 400);
}

TEST_F(ClientTest, BlockedPromptsCutShortRepliesAndNonResponses)
{
    struct Case {
        char const* prompt;
        std::vector<std::string> items; // "T:<text>|<finishReason>" or "E:<error>"
    };
    // A chunk without a finish reason leaves nothing after the bar. A blocked prompt is an error,
    // while a reply cut short is an ordinary chunk with its reason, and an unknown reason such as
    // SOMETHING_NEW is passed on unchanged. Valid JSON that is no response gives an error, and the
    // stream continues after it.
    Case const cases[] = {
        { "[[blocked]]", { "E:prompt blocked: SAFETY" } },
        { "[[blocked reason=PROHIBITED_CONTENT message=1]]",
            { "E:prompt blocked: PROHIBITED_CONTENT: The prompt was blocked for safety reasons." } },
        { "[[finish reason=MAX_TOKENS chunks=1]]", { "T:This is chunk 1 of 1. |", "T:and then the|MAX_TOKENS" } },
        { "[[finish reason=SAFETY chunks=1]]", { "T:This is chunk 1 of 1. |", "T:|SAFETY" } },
        { "[[finish reason=SOMETHING_NEW chunks=0]]", { "T:|SOMETHING_NEW" } },
        { "[[noparts]]", { "T:|STOP" } },
        { "[[notresponse]]",
            { "T:Before. |", R"(E:iterateResponseStream: error unmarshalling data data:{"kind":"keepalive","seq":1}. error: not a response: no candidates, promptFeedback or usageMetadata)",
                "T:After.|STOP" } },
    };
    for (auto const& c : cases) {
        auto stream = client()->streamGenerateContent("gemini-flash-latest", prompt(c.prompt), {});
        std::vector<std::string> got;
        while (auto item = stream->next())
            got.push_back(*item ? "T:" + (*item)->text() + "|" + (*item)->finishReason() : "E:" + item->error().message);
        EXPECT_EQ(got, c.items) << c.prompt;
    }
}

TEST_F(ClientTest, BigImageEvent)
{
    // A generous limit: sanitizer builds decode the 7 MB event slowly.
    auto got = chunks("[[big size_mb=5]]", std::chrono::minutes(5));
    ASSERT_EQ(got.size(), 1u);
    auto text = got[0].text();
    auto const& blob = got[0].candidates().at(0).inlineData.at(0);
    // The reply's text states the size of the image, so comparing it with the decoded length shows
    // that the big event arrived whole.
    EXPECT_EQ(text, "Here is a big image (" + std::to_string(blob.bytes.size()) + " bytes).");
    EXPECT_GT(blob.bytes.size(), 5000000u);
    EXPECT_TRUE(blob.bytes.starts_with("\x89PNG"));
    EXPECT_TRUE(blob.bytes.ends_with(std::string("IEND\xae\x42\x60\x82", 8)));
}

TEST_F(ClientTest, SlowConsumerGetsEverythingAfterThePause)
{
    // A queue of 16 KiB against about 750 kB of events: the transfer pauses and
    // resumes many times while the consumer is behind.
    ClientOptions options { "test-key", s_server->baseUrl(), std::chrono::seconds(30) };
    options.queueLimitBytes = 16 << 10;
    auto stream = (*Client::create(options))->streamGenerateContent("gemini-flash-latest", prompt("[[text chunks=3000]]"), {});
    // Gives the queue time to fill before the first read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int n = 0;
    while (auto item = stream->next()) {
        ASSERT_TRUE(*item) << item->error().message;
        ++n;
        // The number in the text must equal the running count, so a lost, repeated or reordered
        // chunk fails at the place where it happens.
        ASSERT_EQ((*item)->text(), "This is chunk " + std::to_string(n) + " of 3000. ");
        if (n % 500 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(n, 3000);
}

TEST_F(ClientTest, CancelStopsTheStream)
{
    // Cancelled from another thread while next() waits.
    auto stream = client()->streamGenerateContent("gemini-flash-latest", prompt("[[text chunks=100 delay_ms=50]]"), {});
    auto first = stream->next();
    ASSERT_TRUE(first && *first);
    // The thread uses the stream by reference, so it has to be joined before this scope ends. No
    // ASSERT may stand between here and the join, since returning early would destroy a running
    // thread and terminate the program.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        stream->cancel();
    });
    int more = 0;
    while (stream->next())
        ++more;
    canceller.join();
    // About two or three chunks fit into the 120 ms before the cancel. The bound of 50 leaves room
    // for a slow machine and still proves that the reply was cut short.
    EXPECT_LT(more, 50);
    // Once ended, the stream stays ended on further calls.
    EXPECT_FALSE(stream->next());

    // Cancelled before anything was read, and destroyed mid-stream.
    auto early = client()->streamGenerateContent("gemini-flash-latest", prompt("[[stall ms=2000]]"), {});
    early->cancel();
    EXPECT_FALSE(early->next());
    auto dropped = client()->streamGenerateContent("gemini-flash-latest", prompt("[[stall ms=2000]]"), {});
    EXPECT_TRUE(dropped->next());
    // Dropped without cancel() while the server is still silent: destruction alone has to wind up
    // the transfer.
    dropped.reset();
}

TEST(Client, CreateRefusesBadKeys)
{
    EXPECT_EQ(Client::create(ClientOptions { "", "", std::chrono::seconds(1) }).error().message, "api key is empty");
    // A line break inside the key would end its header line and start another header, so such a
    // key is refused at creation, before any request.
    EXPECT_FALSE(Client::create(ClientOptions { "key\r\nX-Evil: 1", "", std::chrono::seconds(1) }));
    // An empty base URL is accepted, as it selects the default endpoint.
    EXPECT_TRUE(Client::create(ClientOptions { "key", "", std::chrono::seconds(1) }));
}

#ifndef _WIN32
// The Linux binary started as a child process; under Wine the suites reach it
// through scripts/test-windows.sh instead.
TEST(FakeGeminiBinary, PrintsItsPortAndServes)
{
    // Key and page size differ from those of the in-process server, so the test also shows that
    // the command line options take effect: a client with "other-key" is accepted.
    kestrel::test::FakeGeminiProcess server(FAKE_GEMINI_BIN, { "--key", "other-key", "--page-size", "3" });
    int port = server.port();
    EXPECT_GT(port, 0);

    auto c2 = Client::create(ClientOptions { "other-key", "http://127.0.0.1:" + std::to_string(port), std::chrono::seconds(5) });
    int models = 0;
    (*c2)->listModels([&](kestrel::Result<Model> model) {
        EXPECT_TRUE(model) << model.error().message;
        ++models;
        return true;
    });
    // With three models to a page the walk takes six pages and still finds all 17.
    EXPECT_EQ(models, 17);

    // stop() returns a wait status, not a plain exit code. The process must have exited by itself
    // with 0; death by a signal fails WIFEXITED.
    int status = server.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif
