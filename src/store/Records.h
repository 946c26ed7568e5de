#pragma once

// The stored records. Field names follow the program's record naming
// (upper camel case); tables and columns are described in Migrations.cpp.

#include <cstdint>
#include <string>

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
};

struct ExtFiles {
    uint64_t ID { 0 };
    std::string Path;
    std::string MsgUUID;
    std::string Type; // "img" or "doc"
};

struct InlineData {
    uint64_t ID { 0 };
    int64_t CreateTime { 0 };
    std::string UUID;
    std::string MsgUUID;
    std::string SessionUUID;
    std::string MIMEType;
    std::string Data; // standard Base64 text
};

// A stored image decoded for serving.
struct InlineBlob {
    std::string bytes;
    std::string mimeType;
};

} // namespace kestrel::store
