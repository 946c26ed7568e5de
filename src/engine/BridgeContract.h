#pragma once

// The names and texts that the engine sends and the page reads: every event
// the engine emits, the actions of a "chat-message", and the reply-end texts
// (a reply's errInfo) that the page recognises. The page holds the same
// strings on its side; a change here is a change of the contract.
// The kinds of "chat-message-extra" are the kReplyExtra* names in
// BridgeMessages.h.

#include <string_view>

namespace kestrel::engine {

// ---- Events ------------------------------------------------------------------

// One ChatMessageEvent (BridgeMessages.h): the page adds a reply to the list
// or appends to the one it names, and ends its streaming state when
// `finished`.
inline constexpr std::string_view kEventChatMessage = "chat-message";
// One ReplyExtraEvent: the page shows it beside the reply it names (thought,
// usage, sources, retries...), between that reply's "chat-message" events.
inline constexpr std::string_view kEventChatMessageExtra = "chat-message-extra";
// The model's id (without "models/"): the page selects it in its model menu.
inline constexpr std::string_view kEventChatChangeModel = "chat-change-model";
// The current session's UUID: the page marks that session as the open one.
inline constexpr std::string_view kEventSetSessionId = "set-session-id";
// No payload: the page reads the session list again.
inline constexpr std::string_view kEventUpdateSessionList = "update-session-list";

// ---- The actions of a "chat-message" ------------------------------------------

// A new reply: the page adds an entry for it.
inline constexpr std::string_view kChatMessageAdd = "add";
// More of a reply already shown: the page appends the text to that entry.
inline constexpr std::string_view kChatMessageAppend = "append";

// ---- Reply-end texts (errInfo of a reply) -------------------------------------

// The user stopped the reply: the page keeps what arrived with a small mark;
// with isError (nothing had arrived) it shows the mark alone.
inline constexpr std::string_view kReplyStopped = "stopped";
// Nothing arrived and the API gave no reason: shown as the failure's text.
inline constexpr std::string_view kReplyEmpty = "empty reply";
// The reply is whole but could not be stored: with isError, the page shows a
// small "not saved" notice with the store's error after the prefix.
inline constexpr std::string_view kReplyNotSavedPrefix = "not saved: ";
// The model cut the reply short (a finishReason other than STOP): the page
// shows a grey notice with the reason after the prefix.
inline constexpr std::string_view kReplyEndedPrefix = "reply ended: ";
// Generated images of the history that stayed out of the request (past the
// inline limit), their count after the prefix: the page shows a grey notice.
inline constexpr std::string_view kImagesLeftOutPrefix = "older images left out of the request: ";
// A reply stored while it streams: a process that ends before the reply does
// leaves it so, and the page draws it as a whole reply marked unfinished.
inline constexpr std::string_view kReplyUnfinished = "unfinished";

} // namespace kestrel::engine
