/*
 * Carries out the file calls directly on POSIX descriptors, leaving errno as the system set it so
 * that last_error() can report it. Both open calls share flags_for(), the three info calls share
 * fill_info(), and both folder flushes go through flush_folder(). Callers own the descriptors they
 * are given and must close them.
 */
#include "core/os_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::os {

namespace {

constexpr mode_t private_file_mode = 0600;

int flags_for(Open how)
{
    switch (how) {
    case Open::Read:
        return O_RDONLY;
    case Open::CreateNew:
        // O_EXCL makes the existence check and the creation one step, so of two callers racing for
        // a name only one succeeds.
        return O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    case Open::CreateOrTruncate:
        // O_NOFOLLOW refuses a link only as the last part of the path; links among the parent
        // folders are still followed.
        return O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
    case Open::Append:
        return O_WRONLY | O_APPEND;
    case Open::AppendOrCreate:
        return O_WRONLY | O_APPEND | O_CREAT;
    case Open::Folder:
        return O_RDONLY | O_DIRECTORY;
    }
    return O_RDONLY;
}

} // namespace

bool const flushes_file_system = true;

int open_file(std::filesystem::path const& path, Open how)
{
    // The mode matters only when the call creates the file, and the umask may narrow it; an
    // existing file keeps its own. O_CLOEXEC keeps the descriptor from programs the process
    // starts.
    return ::open(path.c_str(), flags_for(how) | O_CLOEXEC, private_file_mode);
}

std::int64_t read_file(int fd, void* out, std::size_t size)
{
    for (;;) {
        auto count = ::read(fd, out, size);
        // Only an interruption is retried. A count below `size` is returned as it is, so callers
        // loop for the rest.
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

std::int64_t write_file(int fd, void const* bytes, std::size_t size)
{
    for (;;) {
        auto count = ::write(fd, bytes, size);
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

int sync_file(int fd) { return ::fsync(fd); }

// Not retried on EINTR, unlike read and write: Linux has already released the number, and a second
// close could hit a file another thread just opened.
int close_file(int fd) { return ::close(fd); }

namespace {

std::int64_t nanoseconds(timespec const& time)
{
    // Widened before multiplying, so a 32-bit time_t cannot overflow: 1 s and 500'000'000 ns give
    // 1'500'000'000.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

void fill_info(struct stat const& info, FileInfo& out)
{
    out.size = static_cast<std::uint64_t>(info.st_size);
    out.regular = S_ISREG(info.st_mode);
    out.folder = S_ISDIR(info.st_mode);
    out.device = static_cast<std::uint64_t>(info.st_dev);
    out.file_id = static_cast<std::uint64_t>(info.st_ino);
    out.modified_ns = nanoseconds(info.st_mtim);
    out.changed_ns = nanoseconds(info.st_ctim);
}

} // namespace

int file_info(int fd, FileInfo& out)
{
    struct stat info {};
    // On failure `out` is left untouched, as in the two path variants below.
    if (::fstat(fd, &info) != 0)
        return -1;
    fill_info(info, out);
    return 0;
}

int path_info(std::filesystem::path const& path, FileInfo& out)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    fill_info(info, out);
    return 0;
}

bool const looks_up_in_folders = true;

int path_info_in(int folder, char const* name, FileInfo& out)
{
    struct stat info {};
    if (::fstatat(folder, name, &info, 0) != 0)
        return -1;
    fill_info(info, out);
    return 0;
}

int open_file_in(int folder, char const* name, Open how)
{
    return ::openat(folder, name, flags_for(how) | O_CLOEXEC, private_file_mode);
}

int seek_file(int fd, std::uint64_t offset)
{
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int replace_file(std::filesystem::path const& from, std::filesystem::path const& to)
{
    // Works only within one file system; across two, rename fails with EXDEV.
    return ::rename(from.c_str(), to.c_str());
}

namespace {

int flush_folder(std::filesystem::path const& folder, int (*flush)(int))
{
    int fd = open_file(folder, Open::Folder);
    if (fd < 0)
        return -1;
    int rc = flush(fd);
    // close() may overwrite errno, so the flush's error is kept across it for the caller.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}

} // namespace

int sync_folder(std::filesystem::path const& folder) { return flush_folder(folder, ::fsync); }

int sync_file_system(std::filesystem::path const& folder) { return flush_folder(folder, ::syncfs); }

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

bool is_plain_file_name(std::string_view name)
{
    // A NUL is refused because c_str() callers would stop there: "a", NUL, "b" would name "a".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

} // namespace velmora::os
