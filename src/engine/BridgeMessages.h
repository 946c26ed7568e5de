#pragma once

// The JSON shapes that cross between the engine and the page. Output is
// written with BridgeJson so keys keep the order the page contract fixes;
// input is read leniently: a missing or null key leaves the field at its zero
// value and unknown keys are ignored, while a value of the wrong type is an
// error.

#include "core/Result.h"
#include "engine/Bridge.h"
#include "store/Records.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrel::engine {

// One displayed message, the payload inside ChatMessageEvent.
struct Message {
    std::string role;
    std::string message;
    bool isError { false };
    std::string errInfo;
    std::string id;
    bool finished { false };
};

// Payload of the "chat-message" event. action is "add" or "append".
struct ChatMessageEvent {
    std::string action;
    Message message;
};

struct FileInfo {
    std::string path;
    std::string fileType;
};

// A stored message with its attachments, as the page receives it. files is
// nullopt (JSON null) when the message has none.
struct GeminiMessageRecord {
    store::MessageRecord record;
    std::optional<std::vector<FileInfo>> files;
};

// What a model reply carried besides its text, as the "chat-message-extra"
// event and GetReplyExtras give it: {"id", "kind", "data"}. `id` is the
// model message's UUID; `kind` one of the kReplyExtra* names; `data` the
// extra's value (a text, or an object or array, see ReplyExtras.h).
struct ReplyExtraEvent {
    std::string id;
    std::string kind;
    BridgeJson data;
};

inline constexpr char const* kReplyExtraThought = "thought";
inline constexpr char const* kReplyExtraUsage = "usage";
inline constexpr char const* kReplyExtraSearchEntry = "search-entry";
inline constexpr char const* kReplyExtraUrlContext = "url-context";
// Beside those: the model that answered (modelVersion, a text); the
// candidate's finishMessage (a text); citationMetadata's sources
// ([{"uri", "title", "license", "startIndex", "endIndex"}]). Stored.
inline constexpr char const* kReplyExtraModelVersion = "model-version";
inline constexpr char const* kReplyExtraFinishMessage = "finish-message";
inline constexpr char const* kReplyExtraCitations = "citations";
// Not stored, sent while the reply is under way or as it fails: a retry of an
// overloaded or failing server ({"attempt", "of", "delayMs"}, before the
// attempt's wait); a quota refusal ({"message", "retryDelay"}); a model the
// API no longer serves ({"model"}).
inline constexpr char const* kReplyExtraRetry = "retry";
inline constexpr char const* kReplyExtraQuota = "quota";
inline constexpr char const* kReplyExtraModelUnavailable = "model-unavailable";

BridgeJson toBridge(ReplyExtraEvent const& extra);
BridgeJson toBridge(Message const& message);
BridgeJson toBridge(ChatMessageEvent const& event);
BridgeJson toBridge(FileInfo const& file);
BridgeJson toBridge(GeminiMessageRecord const& record);
BridgeJson toBridge(store::Config const& config);
BridgeJson toBridge(store::Session const& session);
// A search hit: {sessionUUID, sessionName, msgUUID, role, time, snippet}.
BridgeJson toBridge(store::MessageHit const& hit);
// The search index's progress: {indexed, total, running}.
BridgeJson toBridge(store::SearchProgress const& progress);

// A float as the shortest decimal that reads back as the same float, so 0.7f
// travels as 0.7 rather than 0.699999988079071.
BridgeJson floatToBridge(float value);

// Reads a settings object sent by the page.
[[nodiscard]] Result<store::Config> configFromBridge(nlohmann::json const& value);

// Request settings: {uuid, temperatureDefault, topPDefault, letGoogleStore,
// storeRefused, storeRefusedEndpoint}.
BridgeJson toBridge(store::RequestSettings const& settings);
[[nodiscard]] Result<store::RequestSettings> requestSettingsFromBridge(nlohmann::json const& value);

} // namespace kestrel::engine
