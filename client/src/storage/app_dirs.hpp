#pragma once
// Where the client keeps its own files: the per-user data folder of
// qualifier "com", organisation "dorvik", application "velmora" (its data
// folder, never its configuration or cache folder). Behind a seam so tests
// answer a folder of their own or a failure.

#include "error/app_error.hpp"

#include "velmora/common/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora::storage {

// The display text of the failure when no home folder can be found.
inline constexpr char const* cannot_resolve_text = "cannot resolve project directories";

class AppDirs {
public:
    virtual ~AppDirs() = default;
    // The data folder; creates nothing. Fails with AppError Other(cannot_resolve_text).
    virtual Result<std::filesystem::path, error::AppError> data_dir() const = 0;
};

// The platform's locator: XDG on Linux, Library/Application Support on macOS,
// the roaming application-data folder on Windows.
class SystemAppDirs final : public AppDirs {
public:
    Result<std::filesystem::path, error::AppError> data_dir() const override;
};

// Answers the given folder, or fails as the locator does when given none.
class FixedAppDirs final : public AppDirs {
public:
    explicit FixedAppDirs(std::optional<std::filesystem::path> folder)
        : m_folder(std::move(folder))
    {
    }
    Result<std::filesystem::path, error::AppError> data_dir() const override;

private:
    std::optional<std::filesystem::path> m_folder;
};

// The XDG rule, apart from the process so it can be tested: $XDG_DATA_HOME/velmora
// when XDG_DATA_HOME is absolute, else $HOME/.local/share/velmora; an unset or
// empty HOME falls back to the password database's home folder.
using EnvironmentLookup = std::function<std::optional<std::string>(char const* name)>;
using HomeLookup = std::function<std::optional<std::string>()>;
std::optional<std::filesystem::path> xdg_data_dir(EnvironmentLookup const& environment, HomeLookup const& password_home);
// The same rule for caches: $XDG_CACHE_HOME/velmora, else $HOME/.cache/velmora.
std::optional<std::filesystem::path> xdg_cache_dir(EnvironmentLookup const& environment, HomeLookup const& password_home);
// This process's cache folder by that rule (Linux); nullopt without a home folder.
std::optional<std::filesystem::path> system_cache_dir();

} // namespace velmora::storage
