#include "lib/file_size.hpp"
#include "text/path_text.hpp"

#include "text/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <sys/stat.h>

namespace velmora::lib {

Result<std::uint64_t, error::AppError> stat_file_size(std::string const& path)
{
    // The system would read the path only up to the NUL: another file's size.
    if (path.find('\0') != std::string::npos)
        return error::AppError::other(fmt::format("stat {}: file name contained an unexpected NUL byte", path));
    // stat(2) rather than std::filesystem::file_size, which refuses folders.
#ifdef _WIN32
    // The path is UTF-8 text; Windows takes it as UTF-16.
    struct _stat64 status {};
    if (::_wstat64(text::path_of(path).c_str(), &status) != 0)
        return error::AppError::other(fmt::format("stat {}: {}", path, text::os_error_text(errno)));
#else
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return error::AppError::other(fmt::format("stat {}: {}", path, text::os_error_text(errno)));
#endif
    return static_cast<std::uint64_t>(status.st_size);
}

} // namespace velmora::lib
