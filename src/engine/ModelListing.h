#pragma once

// The model names the engine reads and the list of models it offers the page.
// Nothing here touches engine state, the store or the network.

#include "gemini/WireTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrel::engine {

// The only model with image output.
inline constexpr char const* kImageModel = "gemini-2.0-flash-exp-image-generation";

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

// Removes the space character (only) from both ends.
std::string trimSpaces(std::string_view text);

} // namespace kestrel::engine
