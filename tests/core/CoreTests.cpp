/*
 * Tests UUID generation and Base64 coding through their public functions. The UUID test checks
 * text form, version digit and uniqueness over both generators. The Base64 tests pin known pairs,
 * refuse malformed text and send binary data through both directions. No state is shared, so the
 * tests can run in any order.
 */
#include "core/Base64.h"
#include "core/Uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace kestrel;

TEST(Uuid, CanonicalLowerCaseFormsAndVersions)
{
    std::regex const canonical("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto r = uuid::v4();
        auto t = uuid::v1();
        ASSERT_TRUE(std::regex_match(r, canonical)) << r;
        ASSERT_TRUE(std::regex_match(t, canonical)) << t;
        // Index 14 opens the third group (8 + 1 + 4 + 1 characters come before it), where a UUID
        // carries its version.
        EXPECT_EQ(r[14], '4');
        EXPECT_EQ(t[14], '1');
        EXPECT_TRUE(seen.insert(r).second);
        EXPECT_TRUE(seen.insert(t).second);
    }
}

TEST(Base64, Rfc4648Vectors)
{
    struct Case {
        std::string plain, encoded;
    };
    Case const cases[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
        { std::string("\xff\xfe\x00\x01", 4), "//4AAQ==" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(base64::encode(c.plain), c.encoded);
        auto back = base64::decode(c.encoded);
        ASSERT_TRUE(back) << c.encoded;
        EXPECT_EQ(*back, c.plain);
    }
}

TEST(Base64, StrictDecodeRefusesMalformedText)
{
    // "Zh==" has the right length and padding but is refused for its spare bits: h is 33, binary
    // 100001, and the low four bits belong to no byte, so they must be zero.
    for (std::string bad : { "Zg=", "Zg", "Z===", "Zm9v=Zm9", "Zm-v", "Zm_v", "Zh==", "Zm9=Zm9v", "Zm8 ", "====" }) {
        auto r = base64::decode(bad);
        EXPECT_FALSE(r) << bad;
        if (!r) {
            EXPECT_NE(r.error().message.find("illegal base64 data at input byte"), std::string::npos);
        }
    }
}

TEST(Base64, BinaryRoundTrip)
{
    std::string all;
    // 37 is odd, so 256 steps reach each byte value once; 769 bytes leave one over after groups of
    // three, which forces padding.
    for (int i = 0; i < 256 * 3 + 1; ++i)
        all.push_back(static_cast<char>(i * 37));
    auto back = base64::decode(base64::encode(all));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, all);
}
