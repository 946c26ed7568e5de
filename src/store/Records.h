#pragma once

// The stored records. Field names follow the program's record naming
// (upper camel case); tables and columns are described in Migrations.cpp.
// A NULL column reads back as the zero value (0, false, "").

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::store {

struct Session {
    uint64_t ID { 0 };
    std::string Model;
    std::string Apikey; // never written; always ""
    int64_t CreateTime { 0 };
    int64_t UpdateTime { 0 };
    std::string SessionName;
    std::string Uuid;
    std::string Instruction;

    friend bool operator==(Session const&, Session const&) = default;
};

struct MessageRecord {
    uint64_t ID { 0 };
    int64_t Time { 0 };
    std::string Role;
    std::string Message;
    bool IsError { false };
    std::string ErrInfo;
    std::string Uuid;    // the session's uuid
    std::string MsgUUID; // the message's own uuid
    bool HasExtFiles { false };
    bool ResponseIsError { false };
    bool Finished { false };

    friend bool operator==(MessageRecord const&, MessageRecord const&) = default;
};

struct Config {
    uint64_t ID { 0 };
    int64_t LastModified { 0 };
    std::string Apikey;
    std::string EndPoint;
    std::string SystemInstruction;
    bool Default { false };
    std::string Provider;
    std::string Uuid;
    std::string DefaultModel;
    float Temperature { 0 };
    float TopP { 0 };
    int64_t SessionLoadModel { 0 };
    bool NewSessionUseDefault { false };
    bool GenSessionName { false };
    int64_t GenSessionAfter { 0 };
    int32_t MaxOutputToken { 0 };
    int64_t Harassment { 0 };
    int64_t HateSpeech { 0 };
    int64_t SexuallyExplicit { 0 };
    int64_t Dangerous { 0 };
    int64_t CivicIntegrity { 0 };

    friend bool operator==(Config const&, Config const&) = default;
};

// Request settings kept beside a Config (table request_settings, by the
// config's Uuid). A config without a row sends its stored temperature and
// top-p as it always did, and asks Google not to store its requests.
struct RequestSettings {
    std::string Uuid;                  // the config's uuid
    bool TemperatureDefault { false }; // send no temperature: the model's own
    bool TopPDefault { false };        // send no topP: the model's own
    bool LetGoogleStore { false };     // leave `store` out instead of sending false
    // An endpoint refused `store` (a 400 naming it): while the config names
    // that endpoint (its EndPoint text, "" for the default one), the field is
    // not sent.
    bool StoreRefused { false };
    std::string StoreRefusedEndpoint;

    friend bool operator==(RequestSettings const&, RequestSettings const&) = default;
};

struct ExtFiles {
    uint64_t ID { 0 };
    std::string Path;
    std::string MsgUUID;
    std::string Type; // "img" or "doc"

    friend bool operator==(ExtFiles const&, ExtFiles const&) = default;
};

// One extra of a model reply, stored beside its message record (table
// reply_extras): Kind is "thought", "usage", "search-entry", "url-context",
// "citations" or "finish-message"; Data is that extra's JSON text.
// A ReplyExtra of this kind is the model that answered (its Data the model's
// name as plain text); it is kept in reply_model_versions.
inline constexpr char const* kModelVersionKind = "model-version";

struct ReplyExtra {
    uint64_t ID { 0 };
    std::string MsgUUID;
    std::string Kind;
    std::string Data;
    int64_t CreateTime { 0 };

    friend bool operator==(ReplyExtra const&, ReplyExtra const&) = default;
};

// A stored image decoded for serving.
struct InlineBlob {
    std::string bytes;
    std::string mimeType;

    friend bool operator==(InlineBlob const&, InlineBlob const&) = default;
};

// A row of inline_data as stored (Data is the Base64 text).
struct InlineData {
    uint64_t ID { 0 };
    int64_t CreateTime { 0 };
    std::string UUID;
    std::string MsgUUID;
    std::string SessionUUID;
    std::string MIMEType;
    std::string Data;

    friend bool operator==(InlineData const&, InlineData const&) = default;
};

// Every conversation the store holds: what a backup carries. Settings (and
// so the API key) are not part of it.
struct Conversations {
    std::vector<Session> sessions;
    std::vector<MessageRecord> messages;
    std::vector<ExtFiles> extFiles;
    std::vector<InlineData> images;
};

// What a merge added.
struct MergeCounts {
    int64_t sessions { 0 };
    int64_t messages { 0 };
};

// A message found by SearchMessages. The snippet is plain text with each hit
// enclosed in kHitStart and kHitEnd (store/SearchIndex.h).
struct MessageHit {
    std::string sessionUuid;
    std::string sessionName;
    std::string msgUuid;
    std::string role;
    int64_t time { 0 };
    std::string snippet;

    friend bool operator==(MessageHit const&, MessageHit const&) = default;
};

// How far the search index has come (see SearchIndex.h).
struct SearchProgress {
    int64_t indexed { 0 };
    int64_t total { 0 };
    bool running { false };
};

} // namespace kestrel::store
