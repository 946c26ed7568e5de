/*
 * Follows one exchange through the message search calls of the bridge: it is stored, found by a
 * word of the prompt and by a phrase of the reply, and no longer found once its session is
 * deleted.
 */
#include "EngineTestSupport.h"

namespace kestrel::engine::testing {
namespace {

class SearchTest : public ServerTest { };

TEST_F(SearchTest, SearchMessagesFindsPromptsAndRepliesThroughTheBridge)
{
    initWith();
    send("where do pelicans nest?");
    auto const session = call("ListAllSessions").at(0)["uuid"].get<std::string>();
    ASSERT_TRUE(call("UpdateSessionTitle", json::array({ session, "Birds" })).is_null());

    auto const prompt = call("SearchMessages", json::array({ "pelican", 10 }));
    ASSERT_EQ(prompt.size(), 1u) << prompt.dump();
    auto const stored = records(session);
    ASSERT_EQ(stored.size(), 2u);
    // The markers enclose only the matched letters, so the s of "pelicans" stays outside. Each hex
    // escape ends where it should because p and s are not hex digits; a match followed by a letter
    // from a to f would need a split literal.
    EXPECT_EQ(prompt[0].dump(),
        BridgeJson({ { "sessionUUID", session }, { "sessionName", "Birds" }, { "msgUUID", stored[0].MsgUUID },
                       { "role", "user" }, { "time", stored[0].Time },
                       { "snippet", "where do \x02pelican\x03s nest?" } })
            .dump());

    // The reply, found by a phrase of it; a limit of 0 finds nothing.
    auto const reply = call("SearchMessages", json::array({ "fake Gemini server", 10 }));
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0]["role"], "model");
    EXPECT_EQ(reply[0]["msgUUID"], stored[1].MsgUUID);
    EXPECT_EQ(call("SearchMessages", json::array({ "pelican", 0 })).dump(), "[]");

    auto const progress = call("SearchIndexProgress");
    EXPECT_EQ(progress.size(), 3u);
    EXPECT_TRUE(progress["indexed"].is_number_integer());
    EXPECT_TRUE(progress["running"].is_boolean());

    // Arguments are counted from 1 in the message, so the bad value at array index 1 is reported
    // as argument 2.
    auto const badLimit = tryCall("SearchMessages", json::array({ "pelican", "ten" }));
    ASSERT_FALSE(badLimit);
    EXPECT_EQ(badLimit.error().message, "client.SearchMessages: argument 2 must be an integer");

    ASSERT_TRUE(call("DeleteSession", json::array({ session })).is_null());
    EXPECT_EQ(call("SearchMessages", json::array({ "pelican", 10 })).dump(), "[]");
}

} // namespace
} // namespace kestrel::engine::testing
