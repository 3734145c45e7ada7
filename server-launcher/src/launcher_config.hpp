#pragma once
// The launcher's settings: the server's data folder and listen address, read
// once at start-up from launcher.json, which the launcher never writes.

#include "platform/platform.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::launcher {

inline constexpr char const* default_bind = "0.0.0.0:8443";
// launcher.json holds two short values; anything this large is not ours.
inline constexpr std::size_t max_settings_bytes = 1024 * 1024;

struct LauncherConfig {
    std::filesystem::path data_dir;
    std::string bind;
};

struct ConfigError {
    std::string message;
    // Where reading stopped, both from 1.
    std::size_t line = 1;
    std::size_t column = 1;
};

// The whole file as raw bytes: a JSON object with "data_dir" and "bind"
// (other keys skipped; either key twice rejects) or an array of up to two
// strings in that order. Values are taken as they stand. A missing key takes
// its default; any rejection discards the whole file, so no partial record
// is ever returned.
velmora::Result<LauncherConfig, ConfigError> parse_launcher_config(std::string_view bytes);

// Windows: "velmora" inside %ProgramData% when that variable is set (even
// empty), otherwise inside the per-user roaming folder, otherwise inside ".".
// Linux: "velmora-server" inside the per-user data folder ($XDG_DATA_HOME or
// ~/.local/share), otherwise inside ".". Looked up anew on each call;
// creates nothing.
std::filesystem::path default_data_dir();

LauncherConfig default_launcher_config();

// launcher.json in the folder velmora of the per-user settings folder. Every
// failure (no folder, no file, unreadable, too large, rejected) silently
// gives the defaults.
LauncherConfig load_launcher_config();

// Where load_launcher_config looks; nullopt without a settings folder.
std::optional<std::filesystem::path> launcher_settings_path();

} // namespace velmora::launcher
