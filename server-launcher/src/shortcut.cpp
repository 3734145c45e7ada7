/*
 * Builds the texts behind a desktop shortcut and, outside Windows, also writes the shortcut and
 * its marker file. create_desktop_shortcut looks up the launcher and the desktop folder and passes
 * both to detail::write_desktop_shortcut, which here turns the path into a desktop entry and puts
 * it in place through write_file. The PowerShell and command line builders only make strings and
 * touch no file. An existing marker is what ends the offer: mark_shortcut_offered creates it, and
 * shortcut_offer_pending looks for it at the same path.
 */
#include "shortcut.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>

namespace velmora::launcher {

namespace fs = std::filesystem;

std::string escape_powershell_quotes(std::string_view text)
{
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            out += "''";
            continue;
        }
        // substr shortens itself at the end of the text, but text[i + 2] does not, so the length
        // test keeps a cut-off sequence from being read past the end.
        if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size()) {
            auto last = static_cast<unsigned char>(text[i + 2]);
            if (last >= 0x98 && last <= 0x9B) {
                auto quote = text.substr(i, 3);
                out.append(quote);
                out.append(quote);
                // Two bytes are skipped here and the third by the loop. E2 80 99 thus comes out as
                // E2 80 99 E2 80 99.
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string powershell_shortcut_script(std::string_view link_path, std::string_view exe_path)
{
    // Both paths stand inside single-quoted PowerShell strings, where $ and backquotes are plain
    // text, so quotes are all that needs escaping.
    std::string link = escape_powershell_quotes(link_path);
    std::string exe = escape_powershell_quotes(exe_path);
    return "$ws = New-Object -ComObject WScript.Shell; $s = $ws.CreateShortcut('" + link + "'); $s.TargetPath = '" + exe
        + "'; $s.WorkingDirectory = (Split-Path -Parent '" + exe + "'); $s.Description = 'Velmora Server Launcher'; $s.IconLocation = '"
        + exe + "'; $s.Save()";
}

namespace {

void append_windows_argument(std::string& line, std::string_view arg)
{
    // An empty argument has to take the quoted way, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += arg;
        return;
    }
    line += '"';
    // Backslashes are counted and held back until the next character shows how many to write. One
    // before a quote becomes 1 * 2 + 1 = 3, while one before a letter stays one.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows: then each is doubled
        // and the quote escaped.
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    // Before the closing quote they are doubled too ("C:\My Data\\").
    line.append(backslashes * 2, '\\');
    line += '"';
}

} // namespace

std::string windows_command_line(std::string_view program, std::vector<std::string> const& args)
{
    // The program name is split by different rules (no escapes); a Windows
    // path cannot hold a quote, so quoting it whole is enough.
    std::string line = "\"" + std::string(program) + "\"";
    for (auto const& arg : args) {
        line += ' ';
        append_windows_argument(line, arg);
    }
    return line;
}

std::vector<std::string> powershell_arguments(std::string const& script)
{
    return { "-NoProfile", "-Command", script };
}

std::optional<fs::path> shortcut_marker_path()
{
    auto folder = platform::settings_folder();
    if (!folder)
        return std::nullopt;
    return *folder / "velmora" / ".shortcut_offered";
}

#ifndef _WIN32

namespace {

bool has_control_character(std::string_view text)
{
    for (char c : text) {
        // Without the cast, the bytes of non-ASCII letters would be negative where char is signed
        // and would pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// A desktop entry's string values escape backslashes themselves.
std::string desktop_string(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// One Exec argument: quoted, with the characters the desktop entry rules
// reserve escaped, and % doubled so it is no field code.
std::string desktop_exec_argument(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The string escaping comes second because a reader undoes it first. A $ becomes \$ and then
    // \\$; a single backslash ends up as four.
    return desktop_string(quoted);
}

} // namespace

platform::Result<DesktopEntry> desktop_entry(fs::path const& exe_path)
{
    std::string exe = platform::path_text(exe_path);
    // The entry is read line by line, so a line break in the path would begin a new key. The Path
    // value is the parent of this path and is covered by the same check.
    if (has_control_character(exe))
        return "the launcher's path " + exe + " cannot stand in a desktop entry";
    return DesktopEntry { "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velmora Server\n"
           "Comment=Velmora Server Launcher\n"
           "Exec="
        + desktop_exec_argument(exe) + "\nPath=" + desktop_string(platform::path_text(exe_path.parent_path())) + "\nTerminal=false\n" };
}

namespace detail {

void create_marker(fs::path const& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

bool marker_exists(fs::path const& path)
{
    struct stat info {};
    // Every stat failure counts as no marker, which leaves the offer pending.
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace detail

namespace {

// The mode given to open is cut by the umask and has no effect on a leftover temporary file, so it
// is set again on the open file before the rename. With umask 077, for example, 0755 would
// otherwise become 0700.
platform::Result<void> write_file(fs::path const& path, std::string_view text, mode_t mode)
{
    // Written beside and renamed into place, so a failed write never leaves
    // half a shortcut on the desktop.
    fs::path temporary = path;
    // The same folder means the same file system, which rename needs to replace the target in one
    // step.
    temporary += ".part";
    // A leftover file of this name is emptied and reused; a symbolic link there makes open fail
    // instead of being written through.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return "write " + platform::path_text(path) + ": " + platform::os_error_text(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        auto written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return "write " + platform::path_text(path) + ": " + platform::os_error_text(error);
        }
        // write may take fewer bytes than asked, so the loop goes on from here until all are
        // written.
        done += static_cast<std::size_t>(written);
    }
    ::fchmod(fd, mode);
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, as unlink may change errno.
        int error = errno;
        ::unlink(temporary.c_str());
        return "write " + platform::path_text(path) + ": " + platform::os_error_text(error);
    }
    return {};
}

} // namespace

platform::Result<void> detail::write_desktop_shortcut(fs::path const& desktop, fs::path const& exe)
{
    auto entry = TRY(desktop_entry(exe));
    // Desktops start only entries marked executable.
    return write_file(desktop / "Velmora Server.desktop", entry.text, 0755);
}

#endif

void mark_shortcut_offered()
{
    auto path = shortcut_marker_path();
    if (!path)
        return;
    std::error_code ignored;
    // If the folder cannot be made, create_marker fails quietly as well and the offer stays
    // pending.
    fs::create_directories(path->parent_path(), ignored);
    detail::create_marker(*path);
}

bool shortcut_offer_pending()
{
    auto path = shortcut_marker_path();
    // Without a path the left side already decides, so the empty optional is not dereferenced.
    return !path || !detail::marker_exists(*path);
}

platform::Result<void> create_desktop_shortcut()
{
    auto exe = platform::current_exe();
    if (!exe)
        return "current_exe: " + exe.error();
    auto desktop = platform::desktop_folder();
    if (!desktop)
        return std::string("no desktop dir");
    return detail::write_desktop_shortcut(*desktop, *exe);
}

} // namespace velmora::launcher
