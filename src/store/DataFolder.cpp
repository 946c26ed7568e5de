#include "store/DataFolder.h"

#include "store/Store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrel::store {

namespace {

std::optional<std::string> homeFromPasswd()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir
        || !*found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

Error osError(std::string const& what, std::filesystem::path const& path, int error)
{
    return Error::make(ErrorKind::Storage, what + " " + path.string() + ": " + std::strerror(error), error);
}

} // namespace

Result<std::filesystem::path> dataFolderFor(
    std::optional<std::string> const& homeVariable, std::optional<std::string> const& passwdHome)
{
    if (homeVariable && !homeVariable->empty())
        return std::filesystem::path(*homeVariable) / kDataFolderName;
    if (passwdHome && !passwdHome->empty())
        return std::filesystem::path(*passwdHome) / kDataFolderName;
    return fail(ErrorKind::Storage, "cannot determine the home folder: $HOME is not defined and the user has no home in the password database");
}

Result<std::filesystem::path> getConfigDir()
{
    char const* home = std::getenv("HOME");
    if (home && *home)
        return dataFolderFor(std::string(home), std::nullopt);
    return dataFolderFor(std::nullopt, homeFromPasswd());
}

Result<void> ensureFolder(std::filesystem::path const& folder)
{
    struct stat info { };
    if (::stat(folder.c_str(), &info) == 0)
        return {}; // exists; if it is not a folder, opening the file in it reports that
    if (errno != ENOENT)
        return fail(osError("stat", folder, errno));

    // Create from the outermost missing component inwards.
    std::vector<std::filesystem::path> missing;
    for (auto path = folder; !path.empty() && path != path.root_path(); path = path.parent_path()) {
        if (::stat(path.c_str(), &info) == 0)
            break;
        if (errno != ENOENT)
            return fail(osError("stat", path, errno));
        missing.push_back(path);
        if (path == path.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST)
            return fail(osError("mkdir", *it, errno));
    }
    return {};
}

} // namespace kestrel::store
