#pragma once

// Pure helpers of the engine: the texts it builds and the fixed values it
// uses. Nothing here touches engine state, the store or the network.

#include "core/Error.h"
#include "gemini/WireTypes.h"
#include "store/Records.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::engine {

// The only model with image output.
inline constexpr char const* kImageModel = "gemini-2.0-flash-exp-image-generation";
inline constexpr char const* kDefaultInstruction = "you are a helpful assistant";
inline constexpr uint64_t kMaxAttachmentBytes = 20ull * 1024 * 1024;
inline constexpr char const* kAttachmentTooLarge = "文件大小不能超过20M";
inline constexpr char const* kClientIsNil = "client is nil";
inline constexpr char const* kApiKeyIsEmpty = "api key is empty";
// The last user turn of the automatic title request.
inline constexpr char const* kTitlePrompt
    = "为上述对话取一个简短的标题，使用前述对话使用最多的语言只输出一个标题，如果使用最多的是汉语则输出汉语标题，"
      "如果是英语则输出英语标题，以此类推，不需要使用markdown格式，直接输出文本";

// The Gemini threshold name of a stored slider position 0..5. Positions
// outside that range (the settings sheet never stores them) are sent as
// unspecified, which lets the API apply its default.
std::string harmThresholdName(int64_t stored);

// One entry per adjustable harm category set to a threshold (1..5), in the
// fixed category order: harassment, hate speech, sexually explicit,
// dangerous. A category at 0 (the model's default) sends no entry; civic
// integrity, no longer adjustable, is never sent.
std::vector<gemini::SafetySetting> safetySettings(store::Config const& config);

// "models/x" -> "x"; other names unchanged.
std::string stripModelsPrefix(std::string_view name);

// Whether ListModels offers a name (already without its "models/" prefix).
bool isOfferedModel(std::string_view name);

// A model of the list the page offers: its id (without "models/"), what the
// listing says of it, and what the engine makes of that.
struct OfferedModel {
    std::string name;
    std::string displayName;
    bool preview { false };     // "-preview"/"-exp" in the id, or "Preview" in the name shown
    bool imageOutput { false }; // see isImageOutputModel
    bool takesTemperature { true };
    bool takesTopP { true };
};

// Whether a listed model can hold a chat: the name rule of isOfferedModel,
// "generateContent" among its methods, and not a speech, transcription,
// embedding or question-answering (AQA) model. Live-only (only
// "bidiGenerateContent") and predict-only models lack generateContent.
bool isChatModel(gemini::Model const& model);

// Models whose pages say they take no sampling settings (temperature, topP):
// Gemini 4 Argon.
bool refusesSampling(std::string_view name);

// The entry of a chat model for the page's list.
OfferedModel offeredModel(gemini::Model const& model);

// Stable models before previews; within each, newest first (the version
// number after "gemini-", an alias without one counts as newest), then by id.
void orderOfferedModels(std::vector<OfferedModel>& models);

// A 400 whose message names the request field `store`: an endpoint (an
// older proxy) that does not know the field.
bool refusesStoreField(Error const& error);

// Removes the space character (only) from both ends.
std::string trimSpaces(std::string_view text);

// The displayed text of one reply chunk: its text, then the python fence of
// its executable code, then the link of its stored image, then its
// code-execution output. Empty parts add nothing.
std::string displayText(std::string const& text, std::string const& executableCode,
    std::string const& imageUuid, std::string const& codeExecutionResult);

// The displayed text of one reply chunk from its parts in the order sent:
// texts as they are, each executable code as a fenced block, each code
// result as its output (with its outcome when the run did not succeed), each
// stored image as its link (imageUuids[part.index]; "" shows nothing).
std::string displayParts(std::vector<gemini::ShownPart> const& parts, std::vector<std::string> const& imageUuids);

// The local content address of a stored image, as a Markdown image.
std::string imageLink(std::string const& uuid);

// The numbered list of web sources of one reply: each address once, numbered
// from 1 without gaps.
class WebSourceList {
public:
    // Adds the source unless its address is already listed; true when added.
    bool add(std::string const& title, std::string const& uri);
    bool empty() const { return m_counter == 1; }
    // Starts with a line break; one line per listed source.
    std::string const& text() const { return m_text; }

private:
    std::set<std::string> m_seen;
    std::string m_text { "\n" };
    int m_counter { 1 };
};

} // namespace kestrel::engine
