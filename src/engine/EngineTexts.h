#pragma once

// Fixed values of the engine: the instruction of a session without one, the
// largest attachment, the errors its bound methods give, and the last user
// turn of the title request.

#include <cstdint>

namespace kestrel::engine {

inline constexpr char const* kDefaultInstruction = "you are a helpful assistant";
inline constexpr uint64_t kMaxAttachmentBytes = 20ull * 1024 * 1024;
inline constexpr char const* kAttachmentTooLarge = "文件大小不能超过20M";
inline constexpr char const* kClientIsNil = "client is nil";
inline constexpr char const* kApiKeyIsEmpty = "api key is empty";
// RegenerateLastReply's refusals.
inline constexpr char const* kReplyStreaming = "a reply is streaming";
inline constexpr char const* kNoReplyToRegenerate = "no reply to regenerate";
// The last user turn of the automatic title request.
inline constexpr char const* kTitlePrompt
    = "为上述对话取一个简短的标题，使用前述对话使用最多的语言只输出一个标题，如果使用最多的是汉语则输出汉语标题，"
      "如果是英语则输出英语标题，以此类推，不需要使用markdown格式，直接输出文本";

} // namespace kestrel::engine
