#pragma once

#include "core/Result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrel::store {

inline constexpr char const* kDataFolderName = ".kestrel_talk";

// The data folder for a home folder taken from $HOME when set and not empty,
// else from the password database. Split out of getConfigDir() so that the
// choice can be tested without changing the process's environment.
[[nodiscard]] Result<std::filesystem::path> dataFolderFor(
    std::optional<std::string> const& homeVariable, std::optional<std::string> const& passwdHome);

// Creates the folder and any missing parents (mode 0755, less the umask) when
// it does not exist. Any other error while checking it is returned.
[[nodiscard]] Result<void> ensureFolder(std::filesystem::path const& folder);

} // namespace kestrel::store
