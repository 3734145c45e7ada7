#pragma once
// The one-time offer of a desktop shortcut to the launcher, the marker file
// that remembers the answer, and the shortcut itself: a shell link written
// by PowerShell on Windows, a .desktop file here. The PowerShell script and
// the Windows command line are pure functions so they are tested here too.

#include "platform/platform.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::launcher {

// Doubles every character PowerShell takes as a single quote (U+0027 and
// the typographic U+2018, U+2019, U+201A, U+201B): doubling only U+0027
// would let a ’ in a folder name end the quoted value and run the rest.
std::string escape_powershell_quotes(std::string_view text);

// The one-line script that makes the shell link `link_path` to `exe_path`
// (its folder as working directory, the exe as icon).
std::string powershell_shortcut_script(std::string_view link_path, std::string_view exe_path);

// Arguments joined as CommandLineToArgvW splits them again: quoted when
// empty or holding blanks or quotes, with backslashes doubled before a quote
// and before the closing quote. The program comes first, quoted.
std::string windows_command_line(std::string_view program, std::vector<std::string> const& args);

// PowerShell's arguments: "-NoProfile", "-Command" and the script as one.
std::vector<std::string> powershell_arguments(std::string const& script);

struct DesktopEntry {
    std::string text;
};

// The desktop entry that starts `exe_path` in its own folder. Fails for a
// path that a desktop entry cannot hold (line breaks, control characters).
platform::Result<DesktopEntry> desktop_entry(std::filesystem::path const& exe_path);

// .shortcut_offered in the folder velmora of the per-user settings folder;
// nullopt without that folder. Creates nothing.
std::optional<std::filesystem::path> shortcut_marker_path();

// Writes the empty marker (and its folder); every failure is silent.
void mark_shortcut_offered();

// Whether the offer is pending: no marker path, or nothing readable at it.
bool shortcut_offer_pending();

// Puts "Velmora Server" on the desktop; the error is the text after "Shortcut failed: ".
platform::Result<void> create_desktop_shortcut();

// The platform's forms behind the parts above that are written once
// (shortcut.cpp, shortcut_windows.cpp).
namespace detail {

// Creates the empty marker file, private to the user; a failure is silent.
void create_marker(std::filesystem::path const& path);
// Whether anything is readable at `path`.
bool marker_exists(std::filesystem::path const& path);
// Writes the shortcut to `exe` into the desktop folder `desktop`.
platform::Result<void> write_desktop_shortcut(std::filesystem::path const& desktop, std::filesystem::path const& exe);

} // namespace detail

} // namespace velmora::launcher
