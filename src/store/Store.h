#pragma once

// The local store: one SQLite file, "app.db" in the data folder, shared by
// every operation below. Safe to use from many threads at once; every write
// is a transaction of its own. Errors carry SQLite's text, or
// "record not found" for lookups that expect one row.

#include "core/Result.h"
#include "store/CredentialStore.h"
#include "store/Records.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrel::store {

// $HOME/.kestrel_talk (the home folder from $HOME, else the password database).
[[nodiscard]] Result<std::filesystem::path> getConfigDir();

class Store {
public:
    // Creates the folder (with parents, 0755) when missing, opens or creates
    // "app.db" in it and brings the five tables (and reply_extras,
    // reply_parts and reply_model_versions beside them) up to date. Also opens the search index "search.db" beside it;
    // without one (no trigram tokenizer, a file that cannot be written)
    // searching scans the newest messages.
    [[nodiscard]] static Result<std::shared_ptr<Store>> open(std::filesystem::path const& dataDir,
        std::shared_ptr<CredentialStore> credentials);

    ~Store();
    Store(Store const&) = delete;
    Store& operator=(Store const&) = delete;

    std::filesystem::path const& databasePath() const;

    // Sessions
    [[nodiscard]] Result<void> SaveSession(Session const& session);
    [[nodiscard]] Result<std::vector<Session>> QueryAllSessions();
    [[nodiscard]] Result<Session> GetSessisonByUUID(std::string const& uuid);
    [[nodiscard]] Result<void> UpdateSessionTitle(std::string const& uuid, std::string const& title);
    [[nodiscard]] Result<void> UpdateSessionUpdateTime(std::string const& uuid);
    [[nodiscard]] Result<void> UpdateSessionInstruction(std::string const& uuid, std::string const& instruction);
    [[nodiscard]] Result<void> DeleteSession(std::string const& uuid);

    // A new session `newUuid` holding a copy of session `sourceUuid` up to the
    // message `msgUuid` (with it when `includeMessage`): the session row's
    // model, instruction and name; the message records under new message
    // ids; their attachment rows, reply extras and reply parts; and their generated images under new ids,
    // with the "/datainsqlitedb/" links in the copied text pointing at the
    // copies. One transaction. "record not found" when the session or the
    // message is not stored.
    [[nodiscard]] Result<void> BranchSession(std::string const& sourceUuid, std::string const& msgUuid,
        bool includeMessage, std::string const& newUuid);

    // Messages and attachments
    [[nodiscard]] Result<void> SaveMessageRecord(MessageRecord const& record);
    // A prompt and its reply in one transaction, with the session's update
    // time: a reader sees both or neither. Rows of the same MsgUUIDs (stored
    // while the exchange ran) are replaced.
    // `extras` (their MsgUUID is the reply's) go in the same transaction.
    // Refused with kSessionGone (ErrorKind::NotFound) when the session row of
    // the reply has been deleted meanwhile, so that no record outlives it.
    // `replyParts` (a JSON array; "" stores none) is the reply's reply_parts
    // row, in the same transaction too.
    [[nodiscard]] Result<void> SaveExchangeRecords(MessageRecord const& prompt, MessageRecord const& reply,
        std::vector<ReplyExtra> const& extras = {}, std::string const& replyParts = {});
    // A reply asked again: its record and extras, without the prompt's
    // record, which is already stored, and the update time. One transaction;
    // kSessionGone as above.
    [[nodiscard]] Result<void> SaveReplyRecord(
        MessageRecord const& reply, std::vector<ReplyExtra> const& extras, std::string const& replyParts = {});
    static constexpr char const* kSessionGone = "the conversation was deleted";
    // One record of an exchange that is still running (its prompt when it is
    // sent, its reply as it grows), stored or replacing the row with its
    // MsgUUID, so that a process killed mid-reply leaves both behind. The
    // exchange's last write (above) replaces them. kSessionGone as above.
    [[nodiscard]] Result<void> SaveRunningRecord(MessageRecord const& record);
    // An exchange whose session was deleted while it ran, stored under
    // `session` (a new row): the row, both records (their Uuid set to the new
    // session's), the extras, the reply's parts and the reply's generated
    // images moved to the new session, in one transaction.
    [[nodiscard]] Result<void> SaveExchangeInNewSession(Session const& session, MessageRecord prompt,
        MessageRecord reply, std::vector<ReplyExtra> const& extras, std::string const& replyParts = {});
    [[nodiscard]] Result<std::vector<MessageRecord>> GetHistoryMessage(std::string const& sessionUuid);
    // One message record with the generated images and extras stored with
    // it, in one transaction (a reply asked again).
    [[nodiscard]] Result<void> DeleteMessageRecord(std::string const& msgUuid);
    // The attachment row of an exchange sent from here; the path is also
    // kept as one of this installation's own (HasOwnAttachmentPath), in the
    // same transaction. Rows a restored backup brings are not.
    [[nodiscard]] Result<void> RecordExtFile(std::string const& path, std::string const& msgUuid, std::string const& fileType);
    [[nodiscard]] Result<std::vector<ExtFiles>> GetExtFiles(std::string const& msgUuid);
    // Whether an exchange of this installation sent exactly this path.
    [[nodiscard]] Result<bool> HasOwnAttachmentPath(std::string const& path);

    // The reply_parts of every message of a session: (msg_uuid, parts JSON),
    // in the order stored.
    [[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> GetReplyParts(std::string const& sessionUuid);

    // Reply extras of every message of a session, in the order stored.
    [[nodiscard]] Result<std::vector<ReplyExtra>> GetReplyExtras(std::string const& sessionUuid);

    // Generated images
    [[nodiscard]] Result<void> SaveInlineData(std::string const& bytes, std::string const& mimeType,
        std::string const& sessionUuid, std::string const& msgUuid, std::string const& uuid);
    [[nodiscard]] Result<InlineBlob> GetInlineData(std::string const& uuid);

    // Settings (the API key goes to and comes from the credential store)
    [[nodiscard]] Result<Config> GetConfig();
    [[nodiscard]] Result<bool> HasSavedConfig();
    [[nodiscard]] Result<void> SaveOrUpdateConfig(Config const& config);
    // The request settings stored for config `configUuid`; "record not found"
    // when it has none.
    [[nodiscard]] Result<RequestSettings> GetRequestSettings(std::string const& configUuid);
    // Inserts or replaces the row of settings.Uuid.
    [[nodiscard]] Result<void> SaveRequestSettings(RequestSettings const& settings);

    // Every session, message, attachment row and generated image, in id order.
    [[nodiscard]] Result<Conversations> ReadAllConversations();
    // Adds what `c` holds and the store lacks, in one transaction (all or
    // nothing): sessions by uuid, messages by msg_uuid, attachment rows with
    // the messages added, images by uuid. Rows already stored are never
    // changed. Ids are the store's own.
    [[nodiscard]] Result<MergeCounts> MergeConversations(Conversations const& c);

    // Full-text search of every message's text (user and model), newest
    // record first, at most `limit` (capped at kMaxSearchResults). The query
    // is plain text: quotes and FTS operators are searched as written. ASCII
    // letters match without case. Queries of fewer than three characters scan
    // the newest kShortQueryScanRows messages only.
    static constexpr int kMaxSearchResults = 200;
    static constexpr int64_t kShortQueryScanRows = 20000;
    [[nodiscard]] Result<std::vector<MessageHit>> SearchMessages(std::string const& query, int limit);
    // Indexes, on a thread of its own, the messages the search index lacks
    // (all of them when search.db was deleted; rows another program wrote).
    void startSearchIndexing();
    // Brings the index up to the newest record now; the write paths above do
    // it themselves.
    [[nodiscard]] Result<void> catchUpSearchIndex();
    SearchProgress searchProgress() const;

private:
    // For write paths that remove one message record: drops it from the
    // search index. (Its hits are also dropped at search time if it is gone.)
    void messageRemoved(std::string const& msgUuid);

    struct Impl;
    explicit Store(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m_impl;
};

} // namespace kestrel::store
