// When a finished reply is announced on the desktop, and the plain text the
// notification carries.

#include "engine/ReplyNotification.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ShouldAnnounceReply, OnlyLongFinishedRepliesWhileTheWindowHasNoFocus)
{
    struct Case {
        ReplyEnd end;
        milliseconds took;
        bool focused;
        bool announced;
    };
    // The rows for 10001 ms and 10 s sit on either side of the default threshold and show that the
    // comparison is strict. The rows that stay quiet because of focus or the kind of end all took
    // 60 s, so the time cannot be what silences them.
    Case const cases[] = {
        { ReplyEnd::Finished, seconds(11), false, true },
        { ReplyEnd::Finished, milliseconds(10001), false, true },
        { ReplyEnd::Finished, seconds(10), false, false }, // not longer than 10 s
        { ReplyEnd::Finished, seconds(3), false, false },
        { ReplyEnd::Finished, seconds(60), true, false }, // the user is at the window
        { ReplyEnd::Failed, seconds(60), false, false },
        { ReplyEnd::Stopped, seconds(60), false, false },
        { ReplyEnd::Cancelled, seconds(60), false, false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(shouldAnnounceReply(c.end, c.took, c.focused), c.announced)
            << "end " << static_cast<int>(c.end) << ", " << c.took.count() << " ms, focused " << c.focused;
    }
    // Another threshold moves the line.
    EXPECT_TRUE(shouldAnnounceReply(ReplyEnd::Finished, milliseconds(1), false, milliseconds(0)));
    // The comparison stays strict with a threshold of 0: 1 ms is more than 0 and announces, 0 ms
    // is not.
    EXPECT_FALSE(shouldAnnounceReply(ReplyEnd::Finished, milliseconds(0), false, milliseconds(0)));
}

TEST(NotificationBody, FirstLineWithTextAsPlainText)
{
    struct Case {
        std::string reply;
        std::string body;
    };
    // A hex escape takes in all hex digits that follow it, so the space after \x01 must stay, or
    // the "a" of "and" would join the number. In these rows a run of blanks, control characters or
    // undecodable bytes between two words comes out as a single space.
    Case const cases[] = {
        { "Hello! How can I help?\nSecond line", "Hello! How can I help?" },
        { "\n\n   \nAfter blank lines", "After blank lines" },
        { "## A heading\ntext", "A heading" },
        { "> quoted *words*", "quoted *words*" },
        { "- first item\n- second", "first item" },
        { "```cpp\nint x;\n```\nAfter the code", "After the code" },
        { "tabs\tand   spaces\x01 and\x7f controls", "tabs and spaces and controls" },
        // Markup stays text here; the shell escapes it for servers that read it.
        { "<b>bold</b> & <a href=\"x\">link</a>", "<b>bold</b> & <a href=\"x\">link</a>" },
        { "", "" },
        { "```\nonly code\n```", "" },
        { "bad \x80\xff byte", "bad byte" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(notificationBody(c.reply), c.body) << c.reply;
}

TEST(NotificationBody, CutsLongLinesByCharactersNotBytes)
{
    std::string longLine(300, 'a');
    auto body = notificationBody(longLine);
    // The ellipsis comes on top of the limit, so 300 letters give 120 of them plus one more
    // character.
    EXPECT_EQ(body, std::string(kNotificationBodyLength, 'a') + "\u2026");

    // 200 three-byte characters: cut after 120 of them, never inside one.
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "\u4f60";
    body = notificationBody(wide);
    std::string expected;
    // This counts characters: 120 of them take 360 bytes in UTF-8. A cut at 120 bytes would leave
    // 40 characters and fail the comparison.
    for (std::size_t i = 0; i < kNotificationBodyLength; ++i)
        expected += "\u4f60";
    EXPECT_EQ(body, expected + "\u2026");

    // Exactly the limit: nothing cut.
    EXPECT_EQ(notificationBody(std::string(kNotificationBodyLength, 'b')), std::string(kNotificationBodyLength, 'b'));
}

TEST(NotificationTitle, SessionNameOrTheProgramsName)
{
    EXPECT_EQ(notificationTitle("Trip planning"), "Trip planning");
    EXPECT_EQ(notificationTitle(""), "Kestrel");
    // A name made of spaces counts as no name and gets the same fallback as the empty one.
    EXPECT_EQ(notificationTitle("   "), "Kestrel");
}

} // namespace
} // namespace kestrel::engine
