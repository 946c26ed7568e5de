#pragma once

// A folder of the test's own under the system's temporary folder, removed
// with everything in it when the object goes.

#include <filesystem>
#include <string>

namespace kestrel::test {

class TempDir {
public:
    // `prefix` starts the folder's name (kestrel-<prefix>.<random>), to tell
    // whose folder a leftover is.
    explicit TempDir(std::string const& prefix = "test");
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace kestrel::test
