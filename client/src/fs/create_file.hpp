#pragma once
// The one place the client creates files and folders it writes patient data
// into. New files are created exclusively and never through a link, so an
// export or an opened attachment cannot replace a file by accident or be
// steered elsewhere by a link planted at its name.

#include "velmora/common/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace velmora::fs {

// An open file descriptor, closed when the object goes.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd)
        : m_fd(fd)
    {
    }
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(FileHandle const&) = delete;
    FileHandle& operator=(FileHandle const&) = delete;

    int get() const { return m_fd; }
    // Closes now; false (errno set) when the system reports a failure, such
    // as a write that could not be completed.
    bool close();

private:
    int m_fd = -1;
};

// Creates dir/name for writing with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC:
// an existing file or link at the name fails with EEXIST.
Result<FileHandle, std::error_code> create_new(std::filesystem::path const& dir, std::string_view name, unsigned mode);

// Writes every byte; interrupted and partial writes are retried.
Result<void, std::error_code> write_bytes(int fd, std::string_view bytes);

// create_new, then the bytes; a half-written file stays (the caller decides).
Result<void, std::error_code> write_new(std::filesystem::path const& dir, std::string_view name, std::string_view bytes, unsigned mode);

// Replaces `path` with a file holding `bytes`: a new exclusive file beside it
// is written and then renamed over it, so a link at `path` is replaced, never
// followed, and a reader never sees a half-written file.
Result<void, std::error_code> replace(std::filesystem::path const& path, std::string_view bytes, unsigned mode);

// Creates the folder dir/child when missing (0777 before the umask) and
// checks that it is a real folder, not a link or a file. For folders whose
// name the user did not choose, so an export writes nowhere but inside dir.
enum class FolderCheck { Plain, NotPlain };
Result<FolderCheck, std::error_code> plain_folder_inside(std::filesystem::path const& dir, std::string_view child);

#ifdef _WIN32
// Whether the name is one Windows maps to a device (CON, PRN, AUX,
// NUL, COM1–COM9, LPT1–LPT9, with any extension, in any case); such names
// are refused wherever a file or folder is made.
bool is_reserved_device_name(std::string_view name);
#endif

} // namespace velmora::fs
