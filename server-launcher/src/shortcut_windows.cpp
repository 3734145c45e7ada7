// The desktop shortcut on Windows: a shell link written by PowerShell's
// WScript.Shell, and the marker in the roaming folder.
#include "shortcut.hpp"

#include "platform/windows_text.hpp"

#include "velmora/common/unicode.hpp"

#include <fstream>
#include <optional>
#include <thread>

namespace velmora::launcher {

namespace fs = std::filesystem;

void detail::create_marker(fs::path const& path)
{
    std::ofstream marker(path, std::ios::binary | std::ios::trunc);
}

bool detail::marker_exists(fs::path const& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

std::string read_to_end(platform::UniqueFd const& pipe)
{
    std::string bytes;
    char buffer[4096];
    for (;;) {
        auto count = platform::read_pipe(pipe, buffer, sizeof buffer);
        if (count <= 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

// When the file at `path` was last written; nullopt when there is no file.
std::optional<FILETIME> last_write(fs::path const& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    return data.ftLastWriteTime;
}

} // namespace

platform::Result<void> detail::write_desktop_shortcut(fs::path const& desktop, fs::path const& exe)
{
    fs::path link = desktop / L"Velmora Server.lnk";
    // PowerShell's exit code alone does not prove a shortcut: a script that
    // never reached Save(), a stand-in or a locked-down PowerShell all end
    // with 0. A link written by this run is new or newer than before.
    auto written_before = last_write(link);
    std::string script = powershell_shortcut_script(platform::path_text(link), platform::path_text(exe));
    auto powershell = platform::find_program(L"powershell");
    if (!powershell)
        return std::string("powershell: program not found");
    // No CREATE_NO_WINDOW: PowerShell shows its console while it runs.
    auto child = platform::spawn(*powershell, powershell_arguments(script), platform::Output::Capture);
    if (!child)
        return "powershell: " + child.error();
    // Both streams read at once, so a full pipe never stalls PowerShell.
    std::thread drain_output([pipe = std::move(child->stdout_read)] { (void)read_to_end(pipe); });
    std::string errors = read_to_end(child->stderr_read);
    drain_output.join();
    auto exited = child->process->wait_exit(std::chrono::hours(24));
    if (!exited)
        return "powershell: " + exited.error();
    if (*exited && (*exited)->code == 0) {
        auto written = last_write(link);
        if (!written || (written_before && ::CompareFileTime(&*written, &*written_before) == 0))
            return "powershell reported success but wrote no shortcut at " + platform::path_text(link);
        return {};
    }
    std::string code = *exited ? "Some(" + std::to_string((*exited)->code) + ")" : std::string("None");
    return "powershell exit " + code + ": " + lossy_utf8(errors);
}

} // namespace velmora::launcher
