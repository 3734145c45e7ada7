/*
 * Creates, fills and replaces files through POSIX calls and returns failures as error codes.
 * write_new joins create_new and write_bytes at the final name; replace joins them under a
 * temporary name and renames the result into place. FileHandle owns the descriptor between the
 * steps, so an early return still closes it.
 */
#include "fs/create_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::fs {

namespace {

// Must run straight after the failed call, before another one changes errno.
std::error_code last_error() { return { errno, std::generic_category() }; }

} // namespace

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileHandle::close()
{
    // The member is cleared before closing, so the destructor cannot close the same number again
    // after the system has given it to another file.
    return ::close(std::exchange(m_fd, -1)) == 0;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Result<FileHandle, std::error_code> create_new(std::filesystem::path const& dir, std::string_view name, unsigned mode)
{
    // A NUL would end the name early: another file than the one asked for.
    if (name.empty() || name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos)
        return std::make_error_code(std::errc::invalid_argument);
    auto const path = dir / std::filesystem::path(std::string(name));
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return last_error();
    return FileHandle(fd);
}

Result<void, std::error_code> write_bytes(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        // A write may take only part: if 4 of 10 bytes went out, the next turn sends the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void, std::error_code> write_new(std::filesystem::path const& dir, std::string_view name, std::string_view bytes, unsigned mode)
{
    auto file = TRY(create_new(dir, name, mode));
    TRY(write_bytes(file.get(), bytes));
    // Closed by hand because the destructor ignores the result, and a delayed write error may show
    // only here.
    if (!file.close())
        return last_error();
    return {};
}

Result<void, std::error_code> replace(std::filesystem::path const& path, std::string_view bytes, unsigned mode)
{
    // The temporary file must lie in the target's own folder, since rename does not work across
    // file systems.
    auto const dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    auto const name = path.filename().string();
    if (name.empty() || path.native().find('\0') != std::string::npos)
        return std::make_error_code(std::errc::invalid_argument);
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        auto const staged = "." + name + "." + std::to_string(random()) + ".part";
        auto file = create_new(dir, staged, mode);
        if (!file) {
            // Attempts 0 to 15 draw a new number on a clash; a clash on attempt 16 is returned as
            // the error.
            if (file.error() == std::errc::file_exists && attempt < 16)
                continue;
            return file.error();
        }
        auto const staged_path = dir / staged;
        auto written = write_bytes(file->get(), bytes);
        // Closing comes before the rename, so a late write error leaves the old file in place.
        if (written && !file->close())
            written = last_error();
        if (!written) {
            ::unlink(staged_path.c_str());
            return written.error();
        }
        if (::rename(staged_path.c_str(), path.c_str()) != 0) {
            // Saved first, because unlink may change errno.
            auto const failure = last_error();
            ::unlink(staged_path.c_str());
            return failure;
        }
        return {};
    }
}

Result<FolderCheck, std::error_code> plain_folder_inside(std::filesystem::path const& dir, std::string_view child)
{
    if (child.empty() || child == "." || child == ".." || child.find('/') != std::string_view::npos || child.find('\0') != std::string_view::npos)
        return FolderCheck::NotPlain;
    auto const path = dir / std::filesystem::path(std::string(child));
    // An existing entry is no error yet; lstat then judges what stands there without following it,
    // so a link to a folder is NotPlain.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return last_error();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return last_error();
    return S_ISDIR(status.st_mode) ? FolderCheck::Plain : FolderCheck::NotPlain;
}

} // namespace velmora::fs
