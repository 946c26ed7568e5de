// Pure helpers: displayed text of a chunk, web source numbering, thresholds,
// model-name filtering and trimming.

#include "engine/ModelListing.h"
#include "engine/ReplyText.h"
#include "engine/RequestFields.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrel::engine {
namespace {

// Checks the engine's pure text and model helpers against fixed inputs, with no server, database
// or client behind them. Where a test walks a table, each failure carries the case's name or
// input, and the loop goes on to the next case. The model list test chains several helpers: raw
// listings pass through isChatModel, offeredModel and orderOfferedModels before names and marks
// are compared. The tests share no state, so they can run in any order.
TEST(DisplayText, BuildsEachPieceInOrder)
{
    struct Case {
        char const* name;
        std::string text, code, image, result, expected;
    };
    // Each piece that is not empty brings its own line breaks, and an empty one adds nothing. In
    // the last case T is followed by a blank line and the code block, then the image with a
    // newline on each side, then a newline and r. Nothing is added after the result, so 45 keeps
    // just the newline it came with.
    Case const cases[] = {
        { "text only", "Hello", "", "", "", "Hello" },
        { "nothing", "", "", "", "", "" },
        { "text and code", "Let me compute.", "print(1)", "", "",
            "Let me compute.\n\n```python\nprint(1)\n\n```\n" },
        { "image only", "", "", "abc", "", "\n![pic](/datainsqlitedb/abc)\n" },
        { "result only", "", "", "", "45\n", "\n45\n" },
        { "all four", "T", "c", "u", "r", "T\n\n```python\nc\n\n```\n\n![pic](/datainsqlitedb/u)\n\nr" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(displayText(c.text, c.code, c.image, c.result), c.expected) << c.name;
}

TEST(WebSourceList, NumbersEachAddressOnceWithoutGaps)
{
    WebSourceList list;
    EXPECT_TRUE(list.empty());
    // An empty list still yields one newline, so its text cannot show that there are no sources;
    // empty() does.
    EXPECT_EQ(list.text(), "\n");
    EXPECT_TRUE(list.add("uefa.com", "https://a"));
    EXPECT_TRUE(list.add("bbc.com", "https://b"));
    // The address decides what is a duplicate, not the title. The refused entry uses up no number
    // and leaves the first title in place, so espn.com becomes 3 below.
    EXPECT_FALSE(list.add("bbc again", "https://b"));
    EXPECT_TRUE(list.add("espn.com", "https://c"));
    EXPECT_FALSE(list.empty());
    EXPECT_EQ(list.text(), "\n\n 1. [uefa.com](https://a)\n 2. [bbc.com](https://b)\n 3. [espn.com](https://c)");
}

// A category at 0 (the model's default) sends no entry; civic integrity,
// no longer adjustable, is never sent whatever it stores.
TEST(SafetySettings, OnlySetAdjustableCategoriesInOrder)
{
    struct Case {
        char const* name;
        int64_t harassment, hate, sexual, dangerous, civic;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // The stored numbers map to 1 OFF, 2 BLOCK_NONE, 3 BLOCK_ONLY_HIGH, 4 BLOCK_MEDIUM_AND_ABOVE
    // and 5 BLOCK_LOW_AND_ABOVE. Both 6 and -1 fall outside that range and are left out just as 0
    // is.
    Case const cases[] = {
        { "all at the model's default", 0, 0, 0, 0, 0, {} },
        { "only civic integrity set", 0, 0, 0, 0, 5, {} },
        { "mixed", 0, 1, 2, 3, 5,
            { { "HARM_CATEGORY_HATE_SPEECH", "OFF" }, { "HARM_CATEGORY_SEXUALLY_EXPLICIT", "BLOCK_NONE" },
                { "HARM_CATEGORY_DANGEROUS_CONTENT", "BLOCK_ONLY_HIGH" } } },
        { "every one set", 4, 5, 1, 2, 3,
            { { "HARM_CATEGORY_HARASSMENT", "BLOCK_MEDIUM_AND_ABOVE" }, { "HARM_CATEGORY_HATE_SPEECH", "BLOCK_LOW_AND_ABOVE" },
                { "HARM_CATEGORY_SEXUALLY_EXPLICIT", "OFF" }, { "HARM_CATEGORY_DANGEROUS_CONTENT", "BLOCK_NONE" } } },
        { "out of range is no setting", 6, -1, 0, 0, 0, {} },
    };
    for (auto const& c : cases) {
        store::Config config;
        config.Harassment = c.harassment;
        config.HateSpeech = c.hate;
        config.SexuallyExplicit = c.sexual;
        config.Dangerous = c.dangerous;
        config.CivicIntegrity = c.civic;
        // Flattened to pairs so that one comparison covers names, thresholds, order and count
        // together.
        std::vector<std::pair<std::string, std::string>> got;
        for (auto const& setting : safetySettings(config))
            got.emplace_back(setting.category, setting.threshold);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    EXPECT_EQ(harmThresholdName(4), "BLOCK_MEDIUM_AND_ABOVE");
}

// Builds a model as a listing gives it, with the models/ prefix that offeredModel has to strip.
// The sampling flag sets temperature and top-p together, so no listing here has one without the
// other.
gemini::Model listed(std::string name, std::vector<std::string> methods, bool sampling = true, std::string display = "")
{
    gemini::Model m;
    m.name = "models/" + name;
    m.displayName = std::move(display);
    m.supportedGenerationMethods = std::move(methods);
    m.listsTemperature = sampling;
    m.listsTopP = sampling;
    return m;
}

TEST(ModelList, ChatModelsOnlyStableFirstNewestFirst)
{
    std::vector<std::string> const chat = { "generateContent", "countTokens" };
    // Four entries list generateContent and are dropped by name alone: the tts, transcribe,
    // embedding-exp and vision ones. The live, embedding-001, aqa and imagen entries do not list
    // that method at all.
    std::vector<gemini::Model> const all = {
        listed("gemini-2.5-flash", chat),
        listed("gemini-3.1-pro-preview", chat, true, "Gemini 3.1 Pro Preview"),
        listed("gemini-3.8-flash", chat),
        listed("gemini-3.10-flash", chat),
        listed("gemini-flash-latest", chat),
        listed("gemini-4-argon", chat, false),
        listed("gemini-3.6-flash", chat, true, "Gemini 3.6 Flash Preview"),
        listed("gemini-3.8-flash-tts", chat),
        listed("gemini-3.8-live", { "bidiGenerateContent" }),
        listed("gemini-3.5-transcribe", chat),
        listed("gemini-embedding-001", { "embedContent" }),
        listed("gemini-embedding-exp", chat),
        listed("aqa", { "generateAnswer" }),
        listed("imagen-4.0-generate-001", { "predict" }),
        listed("gemini-1.0-pro-vision-latest", chat), // the name rule still drops it
        listed("gemini-nano-banana-2.1", chat),
        listed("gemini-3-pro-image", chat),
    };
    std::vector<OfferedModel> offered;
    for (auto const& m : all)
        if (isChatModel(m))
            offered.push_back(offeredModel(m));
    orderOfferedModels(offered);
    std::vector<std::string> names;
    for (auto const& m : offered)
        names.push_back(m.name);
    // Versions compare number by number, not as text, so 3.10 comes before 3.8. The latest alias,
    // which has no version, leads the stable models. Previews follow every stable model whatever
    // their version: 3.6 comes after 2.5 and 2.1.
    EXPECT_EQ(names,
        (std::vector<std::string> { "gemini-flash-latest", "gemini-4-argon", "gemini-3.10-flash", "gemini-3.8-flash",
            "gemini-3-pro-image", "gemini-2.5-flash", "gemini-nano-banana-2.1", "gemini-3.6-flash",
            "gemini-3.1-pro-preview" }));

    struct Marks {
        char const* name;
        bool preview, image, temperature;
    };
    // gemini-3.6-flash is a preview only by its display name. Both an image name and a nano-banana
    // name count as image output.
    for (auto const& expected : { Marks { "gemini-3.1-pro-preview", true, false, true }, Marks { "gemini-3.6-flash", true, false, true },
             Marks { "gemini-4-argon", false, false, false }, Marks { "gemini-3-pro-image", false, true, true },
             Marks { "gemini-nano-banana-2.1", false, true, true }, Marks { "gemini-3.8-flash", false, false, true } }) {
        auto it = std::find_if(offered.begin(), offered.end(), [&](OfferedModel const& m) { return m.name == expected.name; });
        // Stops the test here, since the checks below would otherwise dereference the end
        // iterator.
        ASSERT_NE(it, offered.end()) << expected.name;
        EXPECT_EQ(it->preview, expected.preview) << expected.name;
        EXPECT_EQ(it->imageOutput, expected.image) << expected.name;
        EXPECT_EQ(it->takesTemperature, expected.temperature) << expected.name;
        EXPECT_EQ(it->takesTopP, expected.temperature) << expected.name;
    }
    // Google's page for Argon: no sampling settings, even if a listing named them.
    EXPECT_FALSE(offeredModel(listed("gemini-4-argon", chat, true)).takesTemperature);
}

TEST(StoreRefusal, OnlyA400NamingTheField)
{
    // The message says Code: 400 in every check that uses it, yet status 500 is refused below, so
    // the status argument decides and not the number in the text.
    auto const unknown = std::string("client error. Code: 400, Message: Invalid JSON payload received. Unknown name \"store\": Cannot find field.");
    EXPECT_TRUE(refusesStoreField(Error::make(ErrorKind::Http, unknown, 400)));
    EXPECT_FALSE(refusesStoreField(Error::make(ErrorKind::Http, unknown, 500)));
    EXPECT_FALSE(refusesStoreField(Error::make(ErrorKind::Http, "client error. Code: 400, Message: API key not valid", 400)));
    EXPECT_FALSE(refusesStoreField(Error::make(ErrorKind::Network, unknown, 400)));
}

TEST(ModelNames, OfferedModelsAndPrefixes)
{
    struct Case {
        char const* listed;
        bool offered;
    };
    // The last case has no prefix, so it reaches the filter unchanged.
    Case const cases[] = {
        { "models/gemini-2.0-flash", true },
        { "models/gemini-2.0-flash-exp-image-generation", true },
        { "models/gemini-embedding-001", false },
        { "models/gemini-1.0-pro-vision-latest", false },
        { "models/text-embedding-004", false },
        { "models/aqa", false },
        { "gemini-plain", true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(isOfferedModel(stripModelsPrefix(c.listed)), c.offered) << c.listed;
    EXPECT_EQ(stripModelsPrefix("models/x"), "x");
    // Only a leading models/ is removed; another collection's prefix stays part of the name.
    EXPECT_EQ(stripModelsPrefix("tunedModels/x"), "tunedModels/x");
}

TEST(TrimSpaces, RemovesOnlyTheSpaceCharacter)
{
    EXPECT_EQ(trimSpaces("  models/x  "), "models/x");
    EXPECT_EQ(trimSpaces("\tx "), "\tx");
    // Trimming from both ends must stop at the empty string when there is nothing but spaces.
    EXPECT_EQ(trimSpaces("   "), "");
    EXPECT_EQ(trimSpaces(""), "");
}

} // namespace
} // namespace kestrel::engine
