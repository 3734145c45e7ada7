#include "core/os_file.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace velmora::os {

namespace {

// The errno value closest to a Windows error, so callers and tests see the
// same conditions as on POSIX (a missing file, a name taken, a full disk).
int errno_for(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EIO;
    }
}

int fail_with(DWORD error)
{
    errno = errno_for(error);
    return -1;
}

int fail_with_last_error() { return fail_with(::GetLastError()); }

// The path as Windows takes it: UTF-16, absolute, with the long-path prefix
// once it nears MAX_PATH (260 units), so a deep data folder works as on
// Linux instead of failing at 260 characters. "\\?\" turns off the system's
// own clean-up of the path; the server's paths are made by joining folder
// and file names, never from "." or "..".
std::wstring wide_path(std::filesystem::path const& path)
{
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(path, ignored);
    if (ignored)
        absolute = path;
    std::wstring text = absolute.make_preferred().native();
    constexpr std::size_t short_path_limit = 240;
    if (text.size() < short_path_limit || text.starts_with(L"\\\\?\\"))
        return text;
    if (text.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

// Every handle lets other handles read, write, rename and remove the file
// while it is open, as POSIX does: a reader of a blob must not stop its
// replacement or its removal after the last reference goes.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int as_descriptor(HANDLE handle, int flags)
{
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool is_reparse_point(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag {};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return false;
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace

// Windows has no call that flushes a whole volume for a program without
// administrator rights: every file is flushed when finished instead.
bool const flushes_file_system = false;

int open_file(std::filesystem::path const& path, Open how)
{
    auto const name = wide_path(path);
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    int crt_flags = _O_RDONLY;
    switch (how) {
    case Open::Read:
        break;
    case Open::CreateNew:
        // CREATE_NEW fails on any entry under the name, a link included;
        // FILE_FLAG_OPEN_REPARSE_POINT keeps it from ever resolving one.
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_NEW;
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        crt_flags = _O_RDWR;
        break;
    case Open::CreateOrTruncate:
        // Opened without following a link, checked, then emptied: a link
        // planted under the name is refused, never written through.
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        crt_flags = _O_WRONLY;
        break;
    case Open::Append:
    case Open::AppendOrCreate:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = how == Open::Append ? OPEN_EXISTING : OPEN_ALWAYS;
        crt_flags = _O_WRONLY | _O_APPEND;
        break;
    case Open::Folder:
        // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; write access
        // lets FlushFileBuffers reach it.
        access = GENERIC_READ | GENERIC_WRITE;
        flags = FILE_FLAG_BACKUP_SEMANTICS;
        break;
    }
    HANDLE handle = ::CreateFileW(name.c_str(), access, share_all, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        // A folder opened as a file: EISDIR, as POSIX says when it is read.
        if (error == ERROR_ACCESS_DENIED && how != Open::Folder) {
            DWORD attributes = ::GetFileAttributesW(name.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                errno = EISDIR;
                return -1;
            }
        }
        return fail_with(error);
    }
    if (how == Open::CreateOrTruncate) {
        FILE_END_OF_FILE_INFO end {};
        if (is_reparse_point(handle)) {
            ::CloseHandle(handle);
            errno = ELOOP;
            return -1;
        }
        if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
            DWORD error = ::GetLastError();
            ::CloseHandle(handle);
            return fail_with(error);
        }
    }
    return as_descriptor(handle, crt_flags);
}

std::int64_t read_file(int fd, void* out, std::size_t size)
{
    // The C runtime reads at most UINT_MAX bytes a call, and its text mode is off.
    auto const asked = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    return ::_read(fd, out, asked);
}

std::int64_t write_file(int fd, void const* bytes, std::size_t size)
{
    auto const asked = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    return ::_write(fd, bytes, asked);
}

int sync_file(int fd)
{
    HANDLE handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return ::FlushFileBuffers(handle) ? 0 : fail_with_last_error();
}

int close_file(int fd) { return ::_close(fd); }

namespace {

// Windows counts 100 ns ticks from 1601-01-01 UTC.
std::int64_t unix_nanoseconds(LARGE_INTEGER const& time)
{
    constexpr std::int64_t ticks_1601_to_1970 = 116'444'736'000'000'000;
    return (time.QuadPart - ticks_1601_to_1970) * 100;
}

int handle_info(HANDLE handle, FileInfo& out)
{
    FILE_STANDARD_INFO standard {};
    FILE_BASIC_INFO basic {};
    BY_HANDLE_FILE_INFORMATION identity {};
    if (!::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)
        || !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
        || !::GetFileInformationByHandle(handle, &identity))
        return fail_with_last_error();
    out.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    out.folder = standard.Directory != FALSE;
    out.regular = !out.folder && (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    out.device = identity.dwVolumeSerialNumber;
    out.file_id = (static_cast<std::uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
    out.modified_ns = unix_nanoseconds(basic.LastWriteTime);
    out.changed_ns = unix_nanoseconds(basic.ChangeTime);
    return 0;
}

} // namespace

int file_info(int fd, FileInfo& out)
{
    HANDLE handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return handle_info(handle, out);
}

int path_info(std::filesystem::path const& path, FileInfo& out)
{
    // No access asked: only the file's attributes are read. A folder opens
    // only with FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE handle = ::CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail_with_last_error();
    int rc = handle_info(handle, out);
    int saved = errno;
    ::CloseHandle(handle);
    errno = saved;
    return rc;
}

// Windows opens a file by its whole path only (a name relative to a held
// folder handle needs the native NtCreateFile): callers use paths.
bool const looks_up_in_folders = false;

int path_info_in(int, char const*, FileInfo&)
{
    errno = ENOSYS;
    return -1;
}

int open_file_in(int, char const*, Open)
{
    errno = ENOSYS;
    return -1;
}

int seek_file(int fd, std::uint64_t offset)
{
    return ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int replace_file(std::filesystem::path const& from, std::filesystem::path const& to)
{
    // MOVEFILE_WRITE_THROUGH: the call returns once the move is on the disk.
    // A file under `to` that another handle holds open without
    // FILE_SHARE_DELETE cannot be replaced (EACCES); the server's own
    // handles all share it.
    if (::MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return fail_with_last_error();
}

// NTFS writes every change to a folder (a name made, renamed or removed) to
// its journal, and a flush of a file or a move with MOVEFILE_WRITE_THROUGH
// forces the journal to the disk up to that change: the folder holds no data
// of its own that could still be in memory. The code asks all the same:
// FlushFileBuffers on the folder, opened with write access, flushes its
// index where the file system allows it (NTFS and Wine do). Where it is
// refused (FAT volumes, a folder the account may read but not write), the
// file flushes and write-through moves are all there is, and the call
// counts as done.
int sync_folder(std::filesystem::path const& folder)
{
    HANDLE handle = ::CreateFileW(wide_path(folder).c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        return error == ERROR_ACCESS_DENIED ? 0 : fail_with(error);
    }
    BOOL flushed = ::FlushFileBuffers(handle);
    DWORD error = flushed ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(handle);
    if (flushed || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER)
        return 0;
    return fail_with(error);
}

int sync_file_system(std::filesystem::path const& folder) { return sync_folder(folder); }

// errno values, as on POSIX: the MinGW runtime's system category is errno's.
std::error_code last_error() { return std::error_code(errno, std::system_category()); }

namespace {

// CON, PRN, AUX, NUL, COM1–COM9, LPT1–LPT9 (and the superscript digits
// Windows also reads as 1–3), in any case, with or without an extension.
bool is_device_name(std::string_view name)
{
    auto stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string upper;
    for (char c : stem)
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    static constexpr std::array<std::string_view, 5> plain { "CON", "PRN", "AUX", "NUL", "CONIN$" };
    if (std::find(plain.begin(), plain.end(), upper) != plain.end() || upper == "CONOUT$")
        return true;
    if (upper.size() >= 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
        auto digit = std::string_view(upper).substr(3);
        return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2"
            || digit == "\xC2\xB3";
    }
    return false;
}

} // namespace

bool is_plain_file_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
            return false;
    }
    // Windows drops a trailing dot or space: "a." would name "a".
    if (name.back() == '.' || name.back() == ' ')
        return false;
    return !is_device_name(name);
}

} // namespace velmora::os
