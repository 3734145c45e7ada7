#pragma once
// The operating system's file calls the blob and note-body stores, the
// backup and the log share, in one place: file descriptors, flushes,
// replace-renames, folder flushes and the names a folder may hold. POSIX in
// os_file_posix.cpp; Windows in os_file_windows.cpp (CreateFileW handed to
// the C runtime as a descriptor, FlushFileBuffers, MoveFileExW).
//
// Every call returns -1 (or an error) with errno set on failure, so callers
// report failures the same way on both systems. Paths are UTF-8 inside the
// server; on Windows every path reaches the system as UTF-16.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::os {

// How a file is opened. Files the server creates are its account's alone
// (mode 0600 on POSIX; on Windows the private data folder's access list,
// which they inherit).
enum class Open {
    Read,             // an existing file, for reading
    CreateNew,        // a new file for reading and writing; fails when the name exists (a link included)
    CreateOrTruncate, // for writing, emptied; never follows a link at the path
    Append,           // an existing file, every write at its end
    AppendOrCreate,   // the same, created when missing (the log file)
    Folder,           // a folder, for flushing its entries
};

// A descriptor, or -1 with errno set. A folder opened as a file gives EISDIR
// when read.
int open_file(std::filesystem::path const& path, Open how);
// Bytes read (0 at the end) or -1; an interrupted call is retried.
std::int64_t read_file(int fd, void* out, std::size_t size);
// Bytes written (at least one) or -1; an interrupted call is retried.
std::int64_t write_file(int fd, void const* bytes, std::size_t size);
// The file's data and what names its size on the disk: 0 or -1.
int sync_file(int fd);
// 0 or -1: the error a deferred write may show only here.
int close_file(int fd);

struct FileInfo {
    std::uint64_t size = 0;
    bool regular = false;
    bool folder = false;
    // Which file it is: the device (volume) and the file's number on it.
    std::uint64_t device = 0;
    std::uint64_t file_id = 0;
    // When its data last changed, and when the file last changed in any way
    // (data, name, attributes), in nanoseconds since 1970-01-01 UTC.
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
};
// 0 or -1.
int file_info(int fd, FileInfo& out);
// The same for the file at `path`, without reading it. 0 or -1.
int path_info(std::filesystem::path const& path, FileInfo& out);
// 0 or -1: the next read or write starts at `offset`.
int seek_file(int fd, std::uint64_t offset);

// Files looked at and opened by their name in a folder held open (a
// descriptor from open_file(folder, Open::Folder)), so the system does not
// walk the folder's whole path again at each call. A link at the name is
// followed as path_info() and open_file() follow it. POSIX only: where
// looks_up_in_folders is false (Windows) both fail with ENOSYS and callers
// use paths. `name` is one entry of the folder.
extern bool const looks_up_in_folders;
int path_info_in(int folder, char const* name, FileInfo& out);
int open_file_in(int folder, char const* name, Open how);

// Renames `from` to `to` in one step, replacing a file at `to`; the new name
// is on the disk when this returns where the system offers that in the same
// call (Windows: MOVEFILE_WRITE_THROUGH), else after sync_folder(). 0 or -1.
int replace_file(std::filesystem::path const& from, std::filesystem::path const& to);
// Puts the entries of `folder` (names made, renamed or removed in it) on the
// disk. 0 or -1.
int sync_folder(std::filesystem::path const& folder);
// Everything written to the file system that holds `folder`. 0 or -1.
int sync_file_system(std::filesystem::path const& folder);
// Whether sync_file_system() flushes files written without their own flush.
// Where it does not (Windows, which has no such call for a program without
// administrator rights), every file is flushed as it is finished.
extern bool const flushes_file_system;

// The error errno holds now.
std::error_code last_error();

// Whether `name` can be one entry of a folder on this system, as the server
// names them: not empty, not "." or "..", no separator; on Windows also no
// drive colon, no device name (CON, NUL, COM1, … with or without an
// extension), no trailing dot or space.
bool is_plain_file_name(std::string_view name);

// UTF-8 text of a path, and a path from UTF-8 text, the same on every system
// (std::filesystem::path(std::string) reads the ANSI code page on Windows).
inline std::string path_text(std::filesystem::path const& path)
{
    auto const text = path.u8string();
    return std::string(text.begin(), text.end());
}
inline std::filesystem::path path_from_text(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace velmora::os
