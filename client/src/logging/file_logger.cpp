/*
 * Appends formatted lines to one log file and moves that file aside once it has grown past the
 * limit. install opens the file, hands the logger to the facade and only then raises the maximum
 * level. From there each log call filters, formats, then writes and checks the size under m_lock,
 * which also guards the descriptor that rotation swaps. A rotation that fails part way leaves the
 * old descriptor in place, so logging goes on.
 */
#include "logging/file_logger.hpp"

#include "platform/write_all.hpp"
#include "logging/line_format.hpp"
#include "text/os_error.hpp"
#include "text/quoted.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velmora::system_log {

namespace {

int open_for_appending(std::filesystem::path const& path)
{
#ifdef _WIN32
    // Shared for renaming: the rotation moves the open log aside.
    HANDLE const file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // CreateFileW reports through GetLastError, but FileLogger::open reads errno, so a value
        // is set here for it.
        errno = EACCES;
        return -1;
    }
    int const fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_APPEND | _O_BINARY);
    // On success the descriptor owns the handle, and closing it closes both. Only on failure must
    // the handle be closed here.
    if (fd < 0)
        CloseHandle(file);
    return fd;
#else
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
#endif
}

#ifdef _WIN32
std::uint64_t size_at(std::filesystem::path const& path, bool& found)
{
    std::error_code failure;
    auto const size = std::filesystem::file_size(path, failure);
    found = !failure;
    return found ? size : 0;
}
bool move_aside(std::filesystem::path const& from, std::filesystem::path const& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
#else
std::uint64_t size_at(std::filesystem::path const& path, bool& found)
{
    struct stat status {};
    found = ::stat(path.c_str(), &status) == 0;
    return found ? static_cast<std::uint64_t>(status.st_size) : 0;
}
bool move_aside(std::filesystem::path const& from, std::filesystem::path const& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}
#endif

} // namespace

Result<std::unique_ptr<FileLogger>, std::error_code> FileLogger::open(std::filesystem::path path, Clock clock)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return error;
    int const fd = open_for_appending(path);
    if (fd < 0)
        return std::error_code(errno, std::generic_category());
    return std::unique_ptr<FileLogger>(new FileLogger(std::move(path), fd, std::move(clock)));
}

// m_rotated_path is computed from m_path, not from the moved-out parameter, so m_path must stay
// declared before it in the class.
FileLogger::FileLogger(std::filesystem::path path, int fd, Clock clock)
    : m_path(std::move(path))
    , m_rotated_path(m_path.parent_path() / rotated_file_name)
    , m_clock(std::move(clock))
    , m_fd(fd)
{
}

FileLogger::~FileLogger()
{
    ::close(m_fd);
}

bool FileLogger::passes(logging::Level level, std::string_view target)
{
    // A plain prefix test: "velmora_lib::pdf" passes at Info, while a target such as "http" needs
    // Warn or Error.
    bool const own = target.starts_with("velmora") || target == logging::targets::panic;
    return logging::to_filter(level) <= (own ? logging::LevelFilter::Info : logging::LevelFilter::Warn);
}

void FileLogger::log(logging::Record const& record)
{
    if (!passes(record.level, record.target))
        return;
    auto const line = format_line(m_clock(), record.level, record.target, record.message);
    std::lock_guard guard(m_lock);
    platform::write_all(m_fd, line);
    rotate_if_needed();
}

void FileLogger::flush()
{
    std::lock_guard guard(m_lock);
}

void FileLogger::rotate_if_needed() noexcept
{
    // The size of the file at the path, not of the handle: after a rotation
    // that could not open a new file, the old handle writes into velmora.log.1.
    bool found = false;
    // A file of exactly 2,097,152 bytes stays; one byte more rotates it. The line that crosses the
    // limit is already written, so it ends up in the older generation.
    if (size_at(m_path, found) <= rotation_limit || !found)
        return;
    try {
        std::error_code ignored;
        std::filesystem::remove(m_rotated_path, ignored);
        if (!move_aside(m_path, m_rotated_path))
            return;
        std::filesystem::create_directories(m_path.parent_path(), ignored);
        // The new file is opened before the old descriptor is closed, so m_fd refers to an open
        // file at every exit from this function.
        int const fd = open_for_appending(m_path);
        if (fd < 0)
            return;
        ::close(m_fd);
        m_fd = fd;
    } catch (...) {
        // Only allocation can throw here; the old handle stays in use.
    }
}

void install(logging::Facade& facade, std::filesystem::path const& directory, Clock clock)
{
    // Checked before opening, so that a facade with a sink causes no folder or file to be created.
    if (facade.has_sink())
        return;
    auto const path = directory / log_file_name;
    auto logger = FileLogger::open(path, std::move(clock));
    if (!logger) {
        auto const message = fmt::format("velmora: could not open system log at {}: {}\n", text::quoted_path(path), text::os_error_text(logger.error()));
        platform::write_all(STDERR_FILENO, message);
        return;
    }
    // Another thread may have filled the slot since the check above. The refused logger is then
    // destroyed, which closes its descriptor, and the maximum level is left alone.
    if (!facade.set_sink(std::move(*logger)))
        return;
    // Must come before the first line below: a new facade starts at Off, which would refuse an
    // Info record.
    facade.set_max_level(logging::LevelFilter::Info);
    // The panic hook needs no chaining here: fatal() and the terminate handler
    // consult the facade, so from now on they write the PANIC line to this file.
    VELMORA_LOG_TO(facade, logging::Level::Info, logging::targets::system_log, "system log initialised at {}", text::quoted_path(path));
}

} // namespace velmora::system_log
