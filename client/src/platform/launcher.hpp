#pragma once
// Hands a folder or file to the desktop's default application without
// waiting for it. Behind a seam so tests record the target instead of
// opening a window.

#include "velmora/common/result.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

class Launcher {
public:
    virtual ~Launcher() = default;
    // A path (a file:// URI is made of it) or a URI. The error is the system's text.
    virtual Result<void, std::string> open(std::string const& target) = 0;
};

// Linux: GIO's default-application launch; macOS: /usr/bin/open.
class DesktopLauncher final : public Launcher {
public:
    Result<void, std::string> open(std::string const& target) override;
};

// The name the failure "could not launch {}: {}" gives the file manager, per
// desktop; all three are compiled everywhere so each text can be checked.
enum class Desktop { Linux, MacOS, Windows };
constexpr char const* file_manager_name_of(Desktop desktop)
{
    switch (desktop) {
    case Desktop::MacOS:
        return "Finder";
    case Desktop::Windows:
        return "Explorer";
    case Desktop::Linux:
        break;
    }
    return "file manager";
}
#if defined(_WIN32)
inline constexpr Desktop this_desktop = Desktop::Windows;
#elif defined(__APPLE__)
inline constexpr Desktop this_desktop = Desktop::MacOS;
#else
inline constexpr Desktop this_desktop = Desktop::Linux;
#endif
inline constexpr char const* file_manager_name = file_manager_name_of(this_desktop);

// For tests: keeps every target (and appends it with a line feed to
// `record_file` when given), then succeeds, or fails with `failure`.
class RecordingLauncher final : public Launcher {
public:
    explicit RecordingLauncher(std::optional<std::string> failure = std::nullopt, std::optional<std::filesystem::path> record_file = std::nullopt)
        : m_failure(std::move(failure))
        , m_record_file(std::move(record_file))
    {
    }
    Result<void, std::string> open(std::string const& target) override;
    std::vector<std::string> targets() const;

private:
    std::optional<std::string> const m_failure;
    std::optional<std::filesystem::path> const m_record_file;
    mutable std::mutex m_lock;
    std::vector<std::string> m_targets;
};

} // namespace velmora::platform
