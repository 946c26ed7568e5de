#pragma once

// What the engine writes into a request's fields beside the conversation
// (the safety settings), and how it reads an endpoint's refusal of a field.
// Nothing here touches engine state, the store or the network.

#include "core/Error.h"
#include "gemini/WireTypes.h"
#include "store/Records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::engine {

// The Gemini threshold name of a stored slider position 0..5. Positions
// outside that range (the settings sheet never stores them) are sent as
// unspecified, which lets the API apply its default.
std::string harmThresholdName(int64_t stored);

// One entry per adjustable harm category set to a threshold (1..5), in the
// fixed category order: harassment, hate speech, sexually explicit,
// dangerous. A category at 0 (the model's default) sends no entry; civic
// integrity, no longer adjustable, is never sent.
std::vector<gemini::SafetySetting> safetySettings(store::Config const& config);

// A 400 whose message names the request field `store`: an endpoint (an
// older proxy) that does not know the field.
bool refusesStoreField(Error const& error);

} // namespace kestrel::engine
