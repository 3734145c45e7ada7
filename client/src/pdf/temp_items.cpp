/*
 * Creates, fills, reads and removes the temporary files and folders of the PDF work, and moves a
 * finished result over its destination. A TempFile or TempFolder owns what its path names; an
 * empty path marks one that was moved from or kept, and its destructor then deletes nothing. For a
 * result, create_beside comes first, then the content, then commit_beside; a TempFile that goes
 * before the commit takes its file with it.
 */
#include "pdf/temp_items.hpp"

#include "text/os_error.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>

namespace velmora::pdf {

// The source is left with descriptor -1 and an empty path, so its destructor neither deletes the
// file nor closes the handle now owned here.
TempFile::TempFile(TempFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::exchange(other.m_path, {}))
{
}

TempFolder::~TempFolder()
{
    if (m_path.empty())
        return;
    // With an error code to fill, a failed removal is not thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

Result<std::string, ErrorText> read_whole_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ErrorText { text::os_error_text(errno) };
    std::ostringstream bytes;
    // An empty file sets the fail bit on `bytes`, not on `in`, so it comes back as an empty
    // string.
    bytes << in.rdbuf();
    if (in.bad())
        return ErrorText { text::os_error_text(errno) };
    return std::move(bytes).str();
}

bool looks_like_pdf(std::string_view bytes)
{
    return bytes.starts_with("%PDF-");
}

std::filesystem::path temp_folder()
{
#ifdef _WIN32
    // Neither TMP nor TEMP: the working folder.
    constexpr auto no_temp_folder = L".";
#else
    constexpr auto no_temp_folder = "/tmp";
#endif
    std::error_code ignored;
    auto folder = std::filesystem::temp_directory_path(ignored);
    return folder.empty() ? std::filesystem::path(no_temp_folder) : folder;
}

TempFile::~TempFile()
{
    // On Windows the file shares deletion, so it goes when its handle closes.
    if (!m_path.empty())
        detail::delete_file(m_path);
    if (m_fd >= 0)
        detail::close_descriptor(m_fd);
}

void TempFile::keep()
{
    // The empty path stops the destructor's delete, and the -1 stored below stops a second close
    // of a number that may by then name another open file.
    m_path.clear();
    if (m_fd >= 0)
        detail::close_descriptor(std::exchange(m_fd, -1));
}

namespace detail {

Result<std::filesystem::path, error::AppError> folder_beside(std::filesystem::path const& target)
{
    // "out/a/report.pdf" gives "out/a", while a bare "report.pdf" has no parent and gives "."; a
    // folder that already exists is not an error.
    auto const parent = target.parent_path();
    if (parent.empty())
        return std::filesystem::path(".");
    std::error_code failure;
    std::filesystem::create_directories(parent, failure);
    if (failure)
        return error::AppError::io(failure);
    return parent;
}

} // namespace detail

} // namespace velmora::pdf

// The Windows forms of the rest are in windows/temp_items_windows.cpp.
#ifndef _WIN32

#include "text/os_error.hpp"
#include "text/quoted.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::pdf {

namespace {

std::error_code last_error() { return { errno, std::generic_category() }; }

// The process's umask, read without changing it (umask() would, for every thread).
mode_t current_umask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The value starts after the six characters of "Umask:" and is octal: "0022" is read as
        // 022, which makes commit_beside set mode 0644.
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

} // namespace

namespace detail {

void delete_file(std::filesystem::path const& path)
{
    ::unlink(path.c_str());
}

void close_descriptor(int fd)
{
    ::close(fd);
}

} // namespace detail

Result<TempFile, error::AppError> create_temp_file(std::filesystem::path const& folder, std::string_view prefix, std::string_view suffix)
{
    auto const pattern = folder / fmt::format("{}XXXXXX{}", prefix, suffix);
    // mkstemps writes over the six X's in place, so it gets a copy; `pattern` stays intact for the
    // error text.
    std::string name = pattern.native();
    // mkstemps makes the file with mode 0600 and O_EXCL, drawing again on a clash.
    int const fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
        return error::AppError::other(fmt::format("temp file: {} at path {}", text::os_error_text(last_error()), text::quoted_path(pattern)));
    return TempFile(fd, std::filesystem::path(name));
}

Result<TempFolder, error::AppError> create_temp_folder(std::filesystem::path const& folder, std::string_view prefix)
{
    auto const pattern = folder / fmt::format("{}XXXXXX", prefix);
    std::string name = pattern.native();
    if (::mkdtemp(name.data()) == nullptr)
        return error::AppError::other(fmt::format("temp dir: {} at path {}", text::os_error_text(last_error()), text::quoted_path(pattern)));
    return TempFolder(std::filesystem::path(name));
}

Result<void, error::AppError> write_whole(int fd, std::string_view bytes)
{
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return error::AppError::io(last_error());
    while (!bytes.empty()) {
        auto const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return error::AppError::io(last_error());
        }
        // A write may take only part of the data: with 10 bytes left and 4 written, the next turn
        // sends the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<TempFile, error::AppError> create_beside(std::string const& dest)
{
    std::filesystem::path const target(dest);
    auto const pattern = TRY(detail::folder_beside(target)) / ("." + target.filename().native() + ".XXXXXX.pdf");
    std::string name = pattern.native();
    // 4 is the length of ".pdf", the part after the X's that must stay as it is.
    int const fd = ::mkstemps(name.data(), 4);
    if (fd < 0)
        return error::AppError::io(last_error());
    return TempFile(fd, std::filesystem::path(name));
}

Result<void, error::AppError> commit_beside(TempFile& file, std::string const& dest)
{
    // By path: a browser may have replaced the file it was given.
    if (::chmod(file.path().c_str(), 0666 & ~current_umask()) != 0)
        return error::AppError::io(last_error());
    // The mode is set before this, so `dest` never shows up with the private 0600. If either step
    // fails, the path is still held and the file is deleted with its owner.
    if (::rename(file.path().c_str(), dest.c_str()) != 0)
        return error::AppError::io(last_error());
    file.keep();
    return {};
}

} // namespace velmora::pdf

#endif
