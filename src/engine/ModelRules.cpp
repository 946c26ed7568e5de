#include "engine/ModelRules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kestrel::engine {

namespace {

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (out.starts_with("models/"))
        out.erase(0, 7);
    return out;
}

enum class Family { None,
    Budget,
    Level };

// "gemini-2.5-flash" is a 2.5 model (budgets); "gemini-3-pro-preview",
// "gemini-3.1-flash-lite" and "gemini-4-argon" are Gemini 3 and later
// (levels), and so are the aliases "gemini-flash-latest" and
// "gemini-pro-latest", which name the current models.
Family familyOf(std::string const& id)
{
    if (!id.starts_with("gemini-"))
        return Family::None;
    auto rest = std::string_view(id).substr(7);
    if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest.front())))
        return id.ends_with("-latest") ? Family::Level : Family::None;
    double version = std::strtod(std::string(rest).c_str(), nullptr);
    if (version >= 3.0)
        return Family::Level;
    if (version >= 2.5)
        return Family::Budget;
    return Family::None;
}

bool isPro(std::string const& id) { return id.find("-pro") != std::string::npos; }

// Budgets of the 2.5 models for each level: Pro cannot turn thinking off
// and takes 128 to 32768 tokens; Flash takes 0 (off) to 24576, Flash-Lite
// 512 to 24576 or 0.
int budgetFor(std::string const& id, std::string_view level)
{
    bool pro = isPro(id);
    if (level == "minimal")
        return pro ? 128 : 0;
    if (level == "low")
        return 1024;
    if (level == "medium")
        return 8192;
    return pro ? 32768 : 24576;
}

} // namespace

bool isImageOutputModel(std::string_view model)
{
    auto id = lowered(model);
    return id.find("-image") != std::string::npos || id.starts_with("gemini-nano-banana");
}

std::vector<std::string> thinkingLevels(std::string_view model)
{
    auto id = lowered(model);
    if (isImageOutputModel(id) || familyOf(id) == Family::None)
        return {};
    if (isPro(id))
        return { "low", "high" };
    if (id.find("flash") != std::string::npos)
        return { "minimal", "low", "medium", "high" };
    return { "low", "high" };
}

void applyThinkingLevel(gemini::GenerationConfig& config, std::string_view model, std::string_view level)
{
    config.thinkingLevel.reset();
    config.thinkingBudget.reset();
    auto levels = thinkingLevels(model);
    if (std::find(levels.begin(), levels.end(), level) == levels.end())
        return;
    auto id = lowered(model);
    if (familyOf(id) == Family::Budget) {
        config.thinkingBudget = budgetFor(id, level);
        return;
    }
    std::string upper(level);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    config.thinkingLevel = upper;
}

} // namespace kestrel::engine
