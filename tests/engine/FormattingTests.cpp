// Pure helpers: displayed text of a chunk, web source numbering, thresholds,
// model-name filtering and trimming.

#include "engine/Formatting.h"

#include <gtest/gtest.h>

namespace kestrel::engine {
namespace {

// Empty pieces add nothing, not even a newline. With all four, T is followed by the fenced code,
// then the image link between its own newlines, then a newline and r; the blank lines come from
// one piece's closing newline meeting the next one's opening newline.
TEST(DisplayText, BuildsEachPieceInOrder)
{
    struct Case {
        char const* name;
        std::string text, code, image, result, expected;
    };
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
    EXPECT_EQ(list.text(), "\n");
    EXPECT_TRUE(list.add("uefa.com", "https://a"));
    EXPECT_TRUE(list.add("bbc.com", "https://b"));
    // The address decides what is a duplicate, not the title. A refused entry uses up no number,
    // so the next address becomes 3, and the first title given for an address stays.
    EXPECT_FALSE(list.add("bbc again", "https://b"));
    EXPECT_TRUE(list.add("espn.com", "https://c"));
    EXPECT_FALSE(list.empty());
    EXPECT_EQ(list.text(), "\n\n 1. [uefa.com](https://a)\n 2. [bbc.com](https://b)\n 3. [espn.com](https://c)");
}

TEST(SafetySettings, FiveCategoriesInOrderWithThresholdNames)
{
    store::Config config;
    // The five fields get different numbers so that a swapped category would show. The value 4 is
    // left out here and checked below, together with 6 and -1, which lie just outside the range 0
    // to 5 and fall back to the unspecified name.
    config.Harassment = 0;
    config.HateSpeech = 1;
    config.SexuallyExplicit = 2;
    config.Dangerous = 3;
    config.CivicIntegrity = 5;
    auto settings = safetySettings(config);
    ASSERT_EQ(settings.size(), 5u);
    std::pair<char const*, char const*> const expected[] = {
        { "HARM_CATEGORY_HARASSMENT", "HARM_BLOCK_THRESHOLD_UNSPECIFIED" },
        { "HARM_CATEGORY_HATE_SPEECH", "OFF" },
        { "HARM_CATEGORY_SEXUALLY_EXPLICIT", "BLOCK_NONE" },
        { "HARM_CATEGORY_DANGEROUS_CONTENT", "BLOCK_ONLY_HIGH" },
        { "HARM_CATEGORY_CIVIC_INTEGRITY", "BLOCK_LOW_AND_ABOVE" },
    };
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(settings[i].category, expected[i].first);
        EXPECT_EQ(settings[i].threshold, expected[i].second);
    }
    EXPECT_EQ(harmThresholdName(4), "BLOCK_MEDIUM_AND_ABOVE");
    EXPECT_EQ(harmThresholdName(6), "HARM_BLOCK_THRESHOLD_UNSPECIFIED");
    EXPECT_EQ(harmThresholdName(-1), "HARM_BLOCK_THRESHOLD_UNSPECIFIED");
}

TEST(ModelNames, OfferedModelsAndPrefixes)
{
    struct Case {
        char const* listed;
        bool offered;
    };
    // The prefix is stripped before the filter sees the name, so a name listed without it is
    // judged alike. Beginning with gemini is not enough: the embedding and vision entries are
    // refused, while the image generation one is offered.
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
    // Only the exact models/ prefix is removed; another collection's name passes through whole.
    EXPECT_EQ(stripModelsPrefix("tunedModels/x"), "tunedModels/x");
}

TEST(TrimSpaces, RemovesOnlyTheSpaceCharacter)
{
    EXPECT_EQ(trimSpaces("  models/x  "), "models/x");
    // The leading tab stays, and would also shield any spaces behind it, because trimming stops at
    // the first character that is not a space.
    EXPECT_EQ(trimSpaces("\tx "), "\tx");
    EXPECT_EQ(trimSpaces("   "), "");
    EXPECT_EQ(trimSpaces(""), "");
}

} // namespace
} // namespace kestrel::engine
