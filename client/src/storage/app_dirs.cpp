/*
 * Works out the per-user folders for data and caches from the platform's rules. Off Windows, the
 * lookups take the environment and the password database as callables, and process_environment()
 * and home_from_password_database() are the real ones passed in. On Windows the shell's known
 * folders are asked instead. On macOS data_dir() passes over the XDG variables and builds on the
 * home folder alone. Paths are only put together here: no folder is created or checked for
 * existence.
 */
#include "storage/app_dirs.hpp"

#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#    include <shlobj.h>
#else
#    include <pwd.h>
#    include <unistd.h>
#endif

namespace velmora::storage {

namespace {

error::AppError cannot_resolve()
{
    return error::AppError::other(cannot_resolve_text);
}

#if !defined(_WIN32)
// Tells an unset variable (nullopt) from an empty one. The value is copied because getenv()'s text
// may change with a later setenv().
std::optional<std::string> process_environment(char const* name)
{
    char const* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> home_from_password_database()
{
    long const suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() answers -1 when it has no size to suggest, and 16384 bytes are used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // getpwuid_r() reports an unknown user as success with `found` null, hence both tests. An
    // empty folder name counts as no home.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir || !*found->pw_dir)
        return std::nullopt;
    // pw_dir points into `buffer`, which dies with this function, so the text is copied.
    return std::string(found->pw_dir);
}

// The home folder as the locator sees it: HOME when set and non-empty, else the account's.
std::optional<std::filesystem::path> home_dir(EnvironmentLookup const& environment, HomeLookup const& password_home)
{
    if (auto home = environment("HOME"); home && !home->empty())
        return std::filesystem::path(*home);
    if (auto home = password_home(); home && !home->empty())
        return std::filesystem::path(*home);
    return std::nullopt;
}
#endif

} // namespace

#if !defined(_WIN32)
// An empty XDG_DATA_HOME is not absolute either, so it too falls through to the home folder.
std::optional<std::filesystem::path> xdg_data_dir(EnvironmentLookup const& environment, HomeLookup const& password_home)
{
    // The XDG rules ignore a relative value.
    if (auto data_home = environment("XDG_DATA_HOME"); data_home && std::filesystem::path(*data_home).is_absolute())
        return std::filesystem::path(*data_home) / "velmora";
    auto home = home_dir(environment, password_home);
    if (!home)
        return std::nullopt;
    return *home / ".local" / "share" / "velmora";
}

std::optional<std::filesystem::path> xdg_cache_dir(EnvironmentLookup const& environment, HomeLookup const& password_home)
{
    if (auto cache_home = environment("XDG_CACHE_HOME"); cache_home && std::filesystem::path(*cache_home).is_absolute())
        return std::filesystem::path(*cache_home) / "velmora";
    auto home = home_dir(environment, password_home);
    if (!home)
        return std::nullopt;
    return *home / ".cache" / "velmora";
}

std::optional<std::filesystem::path> system_cache_dir()
{
    return xdg_cache_dir(process_environment, home_from_password_database);
}
#else
std::optional<std::filesystem::path> system_cache_dir()
{
    // The local (never roaming) application-data folder: caches stay on this machine.
    PWSTR local = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
        // The pointer must be released whether or not the call succeeded; freeing null does
        // nothing.
        CoTaskMemFree(local);
        return std::nullopt;
    }
    std::filesystem::path folder(local);
    CoTaskMemFree(local);
    return folder / "dorvik" / "velmora" / "cache";
}
#endif

Result<std::filesystem::path, error::AppError> SystemAppDirs::data_dir() const
{
#if defined(_WIN32)
    // The roaming application-data folder, in the locator's layout for organisation and application.
    PWSTR roaming = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming))) {
        CoTaskMemFree(roaming);
        return cannot_resolve();
    }
    std::filesystem::path folder(roaming);
    CoTaskMemFree(roaming);
    return folder / "dorvik" / "velmora" / "data";
#elif defined(__APPLE__)
    auto home = home_dir(process_environment, home_from_password_database);
    if (!home)
        return cannot_resolve();
    return *home / "Library" / "Application Support" / "com.dorvik.velmora";
#else
    auto folder = xdg_data_dir(process_environment, home_from_password_database);
    if (!folder)
        return cannot_resolve();
    return *folder;
#endif
}

Result<std::filesystem::path, error::AppError> FixedAppDirs::data_dir() const
{
    // No folder gives the same error as the real locator, so a caller's failure path can be
    // exercised.
    if (!m_folder)
        return cannot_resolve();
    return *m_folder;
}

} // namespace velmora::storage
