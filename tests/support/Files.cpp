/*
 * Copies whole files through binary streams, so that Windows does not translate line endings and
 * the bytes stay exactly as given.
 */
#include "support/Files.h"

#include <fstream>
#include <iterator>

namespace kestrel::test {

std::string readTextFile(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeTextFile(std::filesystem::path const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace kestrel::test
