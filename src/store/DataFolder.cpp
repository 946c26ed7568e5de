/*
 * Finds the application's data folder and creates it when needed. Each platform has its own
 * getConfigDir and ensureFolder; both versions of getConfigDir try the environment variable first,
 * ask the system for the account's home only when that is missing or empty, and let dataFolderFor
 * append the folder name. Finding the path creates nothing: that is left to ensureFolder. Failures
 * come back as storage errors with the system's own text.
 */
#include "store/DataFolder.h"

#include "core/Utf8Path.h"
#include "core/WideText.h"
#include "store/Store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace kestrel::store {

namespace {

#ifdef _WIN32

// The profile folder (C:\Users\<name>) from the shell, the counterpart of the
// password database's home.
std::optional<std::string> profileFromShell()
{
    PWSTR raw = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &raw)) || !raw) {
        // The shell requires the buffer to be released even when the call fails; releasing null
        // does nothing.
        CoTaskMemFree(raw);
        return std::nullopt;
    }
    std::string path = utf8FromWide(raw);
    CoTaskMemFree(raw);
    return path;
}

std::optional<std::string> profileVariable()
{
    wchar_t const* value = _wgetenv(L"USERPROFILE");
    if (!value)
        return std::nullopt;
    return utf8FromWide(value);
}

#else

std::optional<std::string> homeFromPasswd()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, and the buffer is then 16384 bytes.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // A user without an entry is not an error for getpwuid_r: it returns 0 and leaves `found`
    // null, so both are tested. pw_dir points into `buffer`, so the result has to be a copy.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir
        || !*found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

#endif

#ifndef _WIN32
Error osError(std::string const& what, std::filesystem::path const& path, int error)
{
    return Error::make(ErrorKind::Storage, what + " " + utf8Of(path) + ": " + std::strerror(error), error);
}
#endif

} // namespace

// An empty string counts as not given, so the folder never ends up relative to the working
// directory by that route. A home of "/home/u" gives "/home/u/.kestrel_talk".
Result<std::filesystem::path> dataFolderFor(
    std::optional<std::string> const& homeVariable, std::optional<std::string> const& passwdHome)
{
    if (homeVariable && !homeVariable->empty())
        return pathFromUtf8(*homeVariable) / kDataFolderName;
    if (passwdHome && !passwdHome->empty())
        return pathFromUtf8(*passwdHome) / kDataFolderName;
    return fail(ErrorKind::Storage, "cannot determine the home folder: $HOME is not defined and the user has no home in the password database");
}

#ifdef _WIN32

// The same place relative to the home folder as on Linux: %USERPROFILE%, else
// the shell's profile folder.
Result<std::filesystem::path> getConfigDir()
{
    auto const variable = profileVariable();
    if (variable && !variable->empty())
        return dataFolderFor(variable, std::nullopt);
    return dataFolderFor(std::nullopt, profileFromShell());
}

Result<void> ensureFolder(std::filesystem::path const& folder)
{
    std::error_code error;
    if (std::filesystem::exists(folder, error))
        return {}; // exists; if it is not a folder, opening the file in it reports that
    // A path that merely does not exist leaves `error` clear, so this catches real failures such
    // as denied access.
    if (error)
        return fail(Error::make(ErrorKind::Storage, "stat " + utf8Of(folder) + ": " + error.message(), error.value()));
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(Error::make(ErrorKind::Storage, "mkdir " + utf8Of(folder) + ": " + error.message(), error.value()));
    return {};
}

#else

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
    // Only ENOENT means the folder is missing. After another error, such as denied access, its
    // existence is unknown and nothing is created.
    if (errno != ENOENT)
        return fail(osError("stat", folder, errno));

    // Create from the outermost missing component inwards.
    std::vector<std::filesystem::path> missing;
    // Walks up until a component exists. For /home/u/a/b with only /home/u there, `missing`
    // becomes b, a, and the reversed loop below makes a before b. A relative path ends the walk
    // when its parent becomes empty.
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
        // EEXIST is accepted because another process may have created the folder since the stat
        // above.
        if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST)
            return fail(osError("mkdir", *it, errno));
    }
    return {};
}

#endif

} // namespace kestrel::store
