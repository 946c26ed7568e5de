#pragma once

// What a model id says about the requests it takes: image output, and how
// its thinking is set.

#include "gemini/WireTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrel::engine {

// Models that answer with images: ids containing "-image" (gemini-3.1-flash-image,
// gemini-3-pro-image, ...) and the gemini-nano-banana family. They get
// responseModalities TEXT and IMAGE.
bool isImageOutputModel(std::string_view model);

// The thinking levels a model takes besides "default", lower case, lowest
// first: "low", "high" for Pro models; "minimal", "low", "medium", "high"
// for Flash and Flash-Lite; the same for 2.5 models, sent there as budgets.
// Empty for models whose thinking cannot be set (image models, Gemini
// before 2.5, ids of another family).
std::vector<std::string> thinkingLevels(std::string_view model);

// Sets config's thinkingLevel (Gemini 3 and later, and the -latest aliases)
// or thinkingBudget (2.5) for `level`; clears both for "default" or a level
// the model does not take.
void applyThinkingLevel(gemini::GenerationConfig& config, std::string_view model, std::string_view level);

} // namespace kestrel::engine
