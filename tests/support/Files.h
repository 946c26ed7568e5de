#pragma once

// Whole files in and out, for fixtures and for the sources some tests read
// (the page's declarations held against the host's tables).

#include <filesystem>
#include <string>

namespace kestrel::test {

// The file's bytes; empty when it cannot be read.
std::string readTextFile(std::filesystem::path const& path);

// Writes `bytes` as they are, replacing the file.
void writeTextFile(std::filesystem::path const& path, std::string const& bytes);

} // namespace kestrel::test
