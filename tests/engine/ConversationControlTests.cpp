// Conversation control through the page dispatcher against the fake server:
// stopping a streaming reply, asking the last reply again, branching a
// conversation.

#include "EngineTestSupport.h"

#include "core/Base64.h"

#include <future>
#include <regex>
#include <thread>

namespace kestrel::engine::testing {
namespace {

// Each exchange is judged by its traces: the chat events, the stored records, the images and files
// tied to them, and the body of the next request, which shows what history the engine kept. send()
// returns when its exchange has ended, so a test that acts during a reply sends from a second
// thread and first waits for events, or repeats its call until the exchange ends. Records
// alternate between prompt and reply, so 0 and 1 are the first exchange, 2 and 3 the second. A
// request holds the turns so far plus the new prompt, hence the odd sizes of "contents".
class ConversationControlTest : public ServerTest {
protected:
    // The last "chat-message" of the reply whose first event had `id`.
    BridgeJson lastChatOf(std::string const& id) const
    {
        // Stays null when no event has the id, so a comparison with "" fails then instead of
        // passing by accident.
        BridgeJson last;
        for (auto const& e : sink->chat())
            if (e["message"]["id"] == id)
                last = e["message"];
        return last;
    }

    // The stored-image ids that a reply's text links.
    static std::vector<std::string> imageLinks(std::string const& text)
    {
        std::vector<std::string> out;
        // The group takes the 36 characters of a UUID in lower case, so (*it)[1] is the bare id
        // that GetInlineData() expects, without the path before it.
        std::regex link(R"(/datainsqlitedb/([0-9a-f-]{36}))");
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it)
            out.push_back((*it)[1]);
        return out;
    }

    // Joins the pieces the page was shown, for comparison with the single text of the stored
    // record.
    std::string joinedShown() const
    {
        std::string text;
        for (auto const& piece : shown())
            text += piece;
        return text;
    }
};

// ---- Stop ----------------------------------------------------------------------

TEST_F(ConversationControlTest, StopMidReplyKeepsWhatArrivedMarkedStoppedAndTheConversationGoesOn)
{
    initWith();
    // The reply would run for 60 seconds, so it is Stop that ends it and not its own last piece.
    std::thread streaming([&] { send("[[slow seconds=60 every_ms=100]]"); });
    // Three events guarantee text to keep; with none, the exchange would end as failed.
    ASSERT_TRUE(sink->waitForChat(3));
    EXPECT_TRUE(call("StopMessageStream").is_null());
    // After the join the exchange is over, so the events and records read below no longer change.
    streaming.join();
    auto session = sessionId();

    auto chat = sink->chat();
    auto const& last = chat.back()["message"];
    EXPECT_EQ(last["finished"], true);
    EXPECT_EQ(last["isError"], false);
    EXPECT_EQ(last["errInfo"], "stopped");
    // Writing i + 1 < size keeps the loop correct for an empty list, where size - 1 would wrap
    // around.
    for (size_t i = 0; i + 1 < chat.size(); ++i)
        EXPECT_EQ(chat[i]["message"]["errInfo"], "") << "only the last event carries the mark";

    auto stored = records(session);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_FALSE(stored[0].ResponseIsError);
    // A stopped reply that has text counts as a finished one; ErrInfo alone tells it from a
    // complete reply.
    EXPECT_TRUE(stored[1].Finished);
    EXPECT_FALSE(stored[1].IsError);
    EXPECT_EQ(stored[1].ErrInfo, "stopped");
    EXPECT_TRUE(stored[1].Message.starts_with("slow 1 slow 2 slow 3 ")) << stored[1].Message;
    // Nothing was shown that is not stored, and nothing was stored that was not shown.
    EXPECT_EQ(stored[1].Message, joinedShown());
    // The broken-off stream is not taken for a server failure that is worth a new try.
    EXPECT_EQ(server().streamBodies().size(), 1u);

    // Both turns are in the conversation: the next request sends them back.
    send("next");
    auto body = server().streamBodies().back();
    // First prompt, stopped reply, "next".
    ASSERT_EQ(body["contents"].size(), 3u);
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "[[slow seconds=60 every_ms=100]]");
    EXPECT_EQ(body["contents"][1]["role"], "model");
    // The reply may go back as several parts, so they are joined before the comparison.
    std::string sentBack;
    for (auto const& part : body["contents"][1]["parts"])
        sentBack += part["text"].get<std::string>();
    EXPECT_EQ(sentBack, stored[1].Message);
    EXPECT_EQ(sink->chat().back()["message"]["errInfo"], "") << "the next reply is not marked";
    EXPECT_EQ(records(session).size(), 4u);
}

TEST_F(ConversationControlTest, StopBeforeTheFirstPieceFailsWithStoppedAndLeavesTheHistory)
{
    initWith();
    // first_ms holds the first piece back for a minute, which leaves Stop ample time to come
    // before any text.
    auto sent = std::async(std::launch::async, [&] { send("[[slow seconds=60 every_ms=100 first_ms=60000]]"); });
    // Stop is a no-op while nothing streams; ask until the exchange has ended.
    while (sent.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        EXPECT_TRUE(call("StopMessageStream").is_null());
    // get() rethrows what the sending thread may have thrown.
    sent.get();
    auto session = sessionId();

    auto chat = sink->chat();
    // One event has to do everything: with no earlier one to update, it adds the message and ends
    // it at once.
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0]["action"], "add");
    EXPECT_EQ(chat[0]["message"]["finished"], true);
    EXPECT_EQ(chat[0]["message"]["isError"], true);
    EXPECT_EQ(chat[0]["message"]["errInfo"], "stopped");

    auto stored = records(session);
    ASSERT_EQ(stored.size(), 2u);
    // The failure is written on both records: ResponseIsError on the prompt, IsError on the reply.
    // A stop after some text leaves both false.
    EXPECT_TRUE(stored[0].ResponseIsError);
    EXPECT_TRUE(stored[1].IsError);
    EXPECT_FALSE(stored[1].Finished);
    EXPECT_EQ(stored[1].ErrInfo, "stopped");
    EXPECT_EQ(stored[1].Message, "");

    send("next");
    auto body = server().streamBodies().back();
    // Both turns were dropped, so "next" goes out alone, although their records remain in the
    // store.
    EXPECT_EQ(body["contents"].size(), 1u) << "the stopped exchange left the history";
}

TEST_F(ConversationControlTest, StopLeavesTheQueuedExchangeAloneAndNothingStopsWhenNothingStreams)
{
    initWith();
    // This Stop must not be remembered either: the slow reply started next has to stream until it
    // is stopped itself.
    EXPECT_TRUE(call("StopMessageStream").is_null()) << "nothing streams: resolves, no effect";
    EXPECT_TRUE(sink->chat().empty());

    std::thread streaming([&] { send("[[slow seconds=60 every_ms=100]]"); });
    ASSERT_TRUE(sink->waitForChat(1));
    std::thread queued([&] { send("queued prompt"); });
    // Two more events of the slow reply give the queued call time to reach the engine before Stop.
    ASSERT_TRUE(sink->waitForChat(3));
    call("StopMessageStream");
    streaming.join();
    queued.join();

    auto stored = records(sessionId());
    ASSERT_EQ(stored.size(), 4u);
    // Records 0 and 1 belong to the stopped exchange, 2 and 3 to the queued one, which ran to its
    // end without the mark.
    EXPECT_EQ(stored[1].ErrInfo, "stopped");
    EXPECT_EQ(stored[2].Message, "queued prompt");
    EXPECT_EQ(stored[3].Message, "Hello! I am the fake Gemini server. How can I help you today?");
    EXPECT_TRUE(stored[3].Finished);
    EXPECT_EQ(stored[3].ErrInfo, "");
    EXPECT_EQ(lastChatOf(stored[3].MsgUUID)["errInfo"], "");
    // The queued prompt went out after the stopped reply, which it carries.
    auto bodies = server().streamBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["contents"].size(), 3u);
}

// ---- Regenerate ----------------------------------------------------------------

TEST_F(ConversationControlTest, RegenerateReplacesTheLastReplyWithTheSameRequest)
{
    initWith();
    auto png = writeFile("photo.png", 2048, 'p');
    // The answer is set first, because ChooseFile takes it as the user's choice and attaches the
    // file to the next prompt. The file is chosen again for the second prompt, since sending used
    // up the first choice.
    shell->answer(png.string());
    call("ChooseFile");
    send("first");
    shell->answer(png.string());
    call("ChooseFile");
    send("[[image]] draw it");
    auto session = sessionId();
    auto before = records(session);
    ASSERT_EQ(before.size(), 4u);
    auto oldImages = imageLinks(before[3].Message);
    ASSERT_EQ(oldImages.size(), 1u);
    // The old image must exist now, or its absence after the new reply would prove nothing.
    ASSERT_TRUE(store->GetInlineData(oldImages[0]));
    // From here on the sink holds only what the new reply sends, so chat.front() is its first
    // event.
    sink->clear();

    EXPECT_TRUE(call("RegenerateLastReply").is_null());

    auto bodies = server().streamBodies();
    ASSERT_EQ(bodies.size(), 3u);
    // Body 1 is the second prompt's request, body 2 the repeated one. Equal bodies also mean that
    // the old reply was taken out first: both hold the first prompt, its reply and the second
    // prompt.
    EXPECT_EQ(bodies[2], bodies[1]) << "the same history, prompt, attachment and settings";
    EXPECT_EQ(bodies[2]["contents"].size(), 3u);

    auto after = records(session);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[2], before[2]) << "the prompt's record stays as it was";
    // The reply gets a new record instead of an update of the old one, while the count stays at
    // four.
    EXPECT_NE(after[3].MsgUUID, before[3].MsgUUID);
    EXPECT_TRUE(after[3].Finished);
    auto newImages = imageLinks(after[3].Message);
    ASSERT_EQ(newImages.size(), 1u);
    EXPECT_NE(newImages[0], oldImages[0]);
    EXPECT_TRUE(store->GetInlineData(newImages[0]));
    // The image goes with the reply that linked it. The text is checked too, so that another store
    // error does not pass for a deletion.
    auto gone = store->GetInlineData(oldImages[0]);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "record not found");
    auto files = store->GetExtFiles(after[2].MsgUUID);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 1u) << "the attachment row is not doubled";

    // The new reply streams under its own id and ends finished.
    auto chat = sink->chat();
    ASSERT_FALSE(chat.empty());
    EXPECT_EQ(chat.front()["action"], "add");
    EXPECT_EQ(chat.front()["message"]["id"], after[3].MsgUUID);
    EXPECT_EQ(chat.back()["message"]["finished"], true);

    // The history holds the new reply once, in place of the old one: its
    // parts as they arrived, the new image as inline data.
    send("next");
    auto body = server().streamBodies().back();
    // Two prompts, two replies and "next"; index 3 is the new reply.
    ASSERT_EQ(body["contents"].size(), 5u);
    std::string sentBack;
    std::vector<std::string> images;
    for (auto const& part : body["contents"][3]["parts"]) {
        if (part.contains("inlineData"))
            images.push_back(part["inlineData"]["data"].get<std::string>());
        else
            sentBack += part["text"].get<std::string>();
    }
    // The stored text links the image by its id, but the text sent back has no trace of that link.
    EXPECT_EQ(sentBack, "Here is a small picture:A 16x16 gradient.");
    auto newImage = store->GetInlineData(newImages[0]);
    ASSERT_TRUE(newImage);
    // The bytes sent are those stored under the new id, so the old image did not slip back in.
    EXPECT_EQ(images, std::vector<std::string> { base64::encode(newImage->bytes) });
}

TEST_F(ConversationControlTest, RegenerateIsRefusedWithoutAReplyOrWhileOneStreams)
{
    initWith();
    struct Case {
        char const* what;
        // Brings the new session into the state under test, just before the call that should be
        // refused.
        std::function<void()> before;
        std::string error;
    };
    // Lives outside the cases, because the thread started by the last one is still running when
    // the loop ends.
    std::thread streaming;
    std::vector<Case> cases = {
        { "a new session", [] {}, "no reply to regenerate" },
        { "after a failed exchange", [&] { send("[[error status=500]]"); }, "no reply to regenerate" },
        { "while a reply streams",
            [&] {
                // Events of the earlier cases would satisfy the wait.
                sink->clear();
                // Four seconds and not 60, because the last call of the test asks this prompt
                // again and waits for the whole reply.
                streaming = std::thread([&] { send("[[slow seconds=4 every_ms=100]]"); });
                // Text has arrived, so the stopped reply below keeps it.
                ASSERT_TRUE(sink->waitForChat(3));
            },
            "a reply is streaming" },
    };
    for (auto const& c : cases) {
        // A fresh session for each case, so that no reply of an earlier one can be found.
        ASSERT_TRUE(call("CreateNewSession").is_null());
        c.before();
        // Counted after the preparation, whose own requests must not be taken for one sent by the
        // refused call.
        auto requests = server().streamBodies().size();
        // While a reply streams the call is refused at once and does not queue behind it as a
        // second prompt would.
        auto refused = tryCall("RegenerateLastReply");
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error().message, c.error) << c.what;
        EXPECT_EQ(server().streamBodies().size(), requests) << c.what;
    }
    call("StopMessageStream");
    streaming.join();
    // Once the stopped reply has ended it can be asked again.
    EXPECT_TRUE(call("RegenerateLastReply").is_null());
    auto stored = records(sessionId());
    ASSERT_EQ(stored.size(), 2u);
    // The empty ErrInfo shows that the whole reply took the place of the stopped one; a second
    // reply beside it would have made three records.
    EXPECT_EQ(stored[1].ErrInfo, "");
}

// ---- Branch --------------------------------------------------------------------

TEST_F(ConversationControlTest, BranchCopiesTheConversationUpToAMessageAndBothStandAlone)
{
    initWith();
    auto png = writeFile("photo.png", 2048, 'p');
    shell->answer(png.string());
    call("ChooseFile");
    send("first");
    send("[[image]] draw it");
    send("third");
    auto original = sessionId();
    auto source = records(original);
    ASSERT_EQ(source.size(), 6u);
    auto oldImages = imageLinks(source[3].Message);
    ASSERT_EQ(oldImages.size(), 1u);
    // Kept as a value for the comparison after the original session, and this image with it, has
    // been deleted.
    auto oldImage = store->GetInlineData(oldImages[0]);
    ASSERT_TRUE(oldImage);
    // The title is set by hand before the branch, so "Trip" in the new row can only have been
    // copied.
    call("UpdateSessionTitle", json::array({ original, "Trip" }));
    sink->clear();

    // The third argument includes the named message itself. Record 3 is the second reply, so
    // records 0 to 3 are copied and the "third" exchange stays behind.
    auto result = call("BranchSession", json::array({ original, source[3].MsgUUID, true }));
    ASSERT_TRUE(result.is_string());
    auto branch = result.get<std::string>();
    EXPECT_EQ(branch.size(), 36u);
    EXPECT_NE(branch, original);
    EXPECT_EQ(sink->count("update-session-list"), 1u);
    // The id comes last, so the list has already been announced as changed when the page learns
    // which session is current.
    EXPECT_EQ(sink->events().back().name, "set-session-id");
    EXPECT_EQ(sink->events().back().args.at(0), branch);
    EXPECT_EQ(sessionId(), branch) << "the branch is the current session";

    auto row = store->GetSessisonByUUID(branch);
    ASSERT_TRUE(row);
    auto sourceRow = store->GetSessisonByUUID(original);
    ASSERT_TRUE(sourceRow);
    EXPECT_EQ(row->Model, sourceRow->Model);
    EXPECT_EQ(row->Instruction, sourceRow->Instruction);
    EXPECT_EQ(row->SessionName, "Trip");

    auto copied = records(branch);
    ASSERT_EQ(copied.size(), 4u);
    // Content, times and flags are copied; the identifiers are not.
    for (size_t i = 0; i < copied.size(); ++i) {
        EXPECT_EQ(copied[i].Role, source[i].Role) << i;
        EXPECT_EQ(copied[i].Time, source[i].Time) << i;
        EXPECT_EQ(copied[i].Uuid, branch) << i;
        EXPECT_EQ(copied[i].HasExtFiles, source[i].HasExtFiles) << i;
        EXPECT_EQ(copied[i].Finished, source[i].Finished) << i;
        // Files are looked up by MsgUUID, so an id shared with the original would mix the
        // attachments of both sessions.
        for (auto const& s : source)
            EXPECT_NE(copied[i].MsgUUID, s.MsgUUID) << i;
    }
    EXPECT_EQ(copied[0].Message, "first");
    auto files = store->GetExtFiles(copied[0].MsgUUID);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    // The row is copied but the path is the same: both sessions refer to one file on disk.
    EXPECT_EQ((*files)[0].Path, png.string());

    // The image is a copy under its own id, linked from the copied text.
    auto newImages = imageLinks(copied[3].Message);
    ASSERT_EQ(newImages.size(), 1u);
    EXPECT_NE(newImages[0], oldImages[0]);
    auto sameText = copied[3].Message;
    // Putting the old id back must give the source text exactly, so the id is the only thing that
    // changed.
    sameText.replace(sameText.find(newImages[0]), 36, oldImages[0]);
    EXPECT_EQ(sameText, source[3].Message);
    EXPECT_EQ(records(original), source) << "the original is untouched";

    // Deleting the original leaves the branch whole, image included.
    call("DeleteSession", json::array({ original }));
    EXPECT_TRUE(records(original).empty());
    // The original's image is really gone, so the one read next does not depend on it.
    EXPECT_FALSE(store->GetInlineData(oldImages[0]));
    auto served = store->GetInlineData(newImages[0]);
    ASSERT_TRUE(served) << served.error().message;
    EXPECT_EQ(*served, *oldImage);
    EXPECT_EQ(records(branch).size(), 4u);

    // The conversation goes on in the branch from what it holds.
    send("go on");
    auto body = server().streamBodies().back();
    // Four copied turns and "go on".
    ASSERT_EQ(body["contents"].size(), 5u);
    EXPECT_EQ(body["contents"][2]["parts"][0]["text"], "[[image]] draw it");
    EXPECT_EQ(records(branch).size(), 6u);
}

TEST_F(ConversationControlTest, BranchBeforeAMessageAndRefusals)
{
    initWith();
    send("one");
    send("two");
    auto original = sessionId();
    auto source = records(original);
    ASSERT_EQ(source.size(), 4u);

    struct Case {
        std::string message;
        bool include;
        size_t copied;
    };
    // Record 2 is the second prompt. Without it records 0 and 1 are copied, with it 0 to 2, which
    // ends on a prompt that has no reply. Leaving out record 0 copies nothing, yet the call still
    // resolves with an id.
    for (auto const& c : std::vector<Case> { { source[2].MsgUUID, false, 2 }, { source[2].MsgUUID, true, 3 },
             { source[0].MsgUUID, false, 0 } }) {
        // Each branch becomes the current session, but the next one names the original again: the
        // source need not be current.
        auto branch = call("BranchSession", json::array({ original, c.message, c.include })).get<std::string>();
        auto copied = records(branch);
        ASSERT_EQ(copied.size(), c.copied) << c.message << " " << c.include;
        for (size_t i = 0; i < copied.size(); ++i)
            EXPECT_EQ(copied[i].Message, source[i].Message);
    }

    auto sessions = store->QueryAllSessions();
    ASSERT_TRUE(sessions);
    // Taken after the three branches, so only the refused calls below could change it.
    auto before = sessions->size();
    auto current = sessionId();
    // Each pair has one half that exists, so the session and the message are shown to be checked
    // separately.
    for (auto const& [session, message] : std::vector<std::pair<std::string, std::string>> {
             { "no-such-session", source[0].MsgUUID }, { original, "no-such-message" } }) {
        auto refused = tryCall("BranchSession", json::array({ session, message, true }));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "record not found");
    }
    EXPECT_EQ(store->QueryAllSessions()->size(), before) << "a refused branch stores nothing";
    EXPECT_EQ(sessionId(), current);
}

// ---- Editing a prompt: its attachments go with it into a branch -------------------

TEST_F(ConversationControlTest, AttachFilesTakesKnownFilesAgainAndSkipsTheRest)
{
    initWith();
    auto png = writeFile("photo.png", 2048, 'p');
    auto notes = writeFile("notes.txt", 100, 'n');
    shell->answer(png.string());
    call("ChooseFile");
    shell->answer(notes.string());
    call("ChooseFile");
    send("one");
    send("two");
    auto original = sessionId();
    auto source = records(original);
    ASSERT_EQ(source.size(), 4u);
    std::filesystem::remove(notes); // attached once, gone since

    // It exists on disk, so its refusal shows that existing is not enough: a file must have been
    // attached before.
    auto never = writeFile("never-attached.png", 10, 'x');

    // Branch before the second prompt and carry the first prompt's files.
    auto branch = call("BranchSession", json::array({ original, source[2].MsgUUID, false })).get<std::string>();
    // Of the five paths two are taken, both the photo: the notes are deleted, the third was never
    // attached and the fourth is empty. A path given twice is attached twice.
    auto added = call("AttachFiles",
        json::array({ json::array({ png.string(), notes.string(), never.string(), "",
            png.string() }) }));
    ASSERT_TRUE(added.is_array());
    ASSERT_EQ(added.size(), 2u) << added.dump();
    for (auto const& f : added) {
        EXPECT_EQ(f["path"], png.string());
        EXPECT_EQ(f["fileType"], "img");
    }

    // One of the two is taken back as the composer's chip would; the other
    // goes with the edited prompt and is recorded with it.
    call("DeleteFile", json::array({ png.string() }));
    // DeleteFile took back one of the two equal entries; had it removed both, the prompt would go
    // out with its text alone.
    send("two, edited");
    auto body = server().streamBodies().back();
    // The branch holds the first exchange only, so the edited prompt is the third turn.
    ASSERT_EQ(body["contents"].size(), 3u);
    auto const& parts = body["contents"][2]["parts"];
    ASSERT_EQ(parts.size(), 2u) << parts.dump();
    EXPECT_EQ(parts[0]["text"], "two, edited");
    EXPECT_EQ(parts[1]["inlineData"]["mimeType"], "image/png");
    auto copied = records(branch);
    ASSERT_EQ(copied.size(), 4u);
    // Record 2 is the edited prompt: its file is recorded under the prompt's new id.
    auto files = store->GetExtFiles(copied[2].MsgUUID);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].Path, png.string());
    EXPECT_EQ(records(original), source) << "the original is untouched";

    // Nothing left pending: the next prompt carries no file.
    send("three");
    // Index 4 is "three", after two prompts and two replies; its single part is the text.
    EXPECT_EQ(server().streamBodies().back()["contents"][4]["parts"].size(), 1u);

    // A plain text and a list holding a number get the same refusal, since both the list and its
    // elements are checked.
    for (auto const& bad : { json::array({ "not a list" }), json::array({ json::array({ 1 }) }) }) {
        auto refused = tryCall("AttachFiles", bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "client.AttachFiles: argument 1 must be an array of strings");
    }
}

} // namespace
} // namespace kestrel::engine::testing
