/*
 * Makes a uniquely named folder on construction, throwing if it cannot, and deletes the tree on
 * destruction.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include "core/Uuid.h"
#endif

namespace kestrel::test {

TempDir::TempDir(std::string const& prefix)
{
    auto const name = "kestrel-" + prefix + ".";
#ifdef _WIN32
    // No mkdtemp: a random name, created only if it is new.
    m_path = std::filesystem::temp_directory_path() / (name + uuid::v4());
    // False means the path already existed, so another owner's folder is not adopted.
    if (!std::filesystem::create_directory(m_path))
        throw std::runtime_error("create_directory failed");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "XXXXXX")).string();
    // Rewrites the X's in place, so pattern names the real folder only after success.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
#endif
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would terminate the process.
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace kestrel::test
