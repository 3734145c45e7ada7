// The PDF work files on Windows: created new (CREATE_NEW, a clash draws a
// new name), open with every sharing mode so the browser may read, write or
// replace them by path, and deleted when their owner goes.
#include "pdf/temp_items.hpp"
#include "pdf/windows/output_file_name.hpp"
#include "pdf/windows/win_text.hpp"

#include "text/os_error.hpp"
#include "text/quoted.hpp"

#include <fmt/format.h>

#include <windows.h>
#include <fcntl.h>
#include <io.h>


namespace velmora::pdf {

namespace windows {

std::filesystem::path utf8_path(std::string_view text)
{
    return std::filesystem::path(wide(text));
}

std::error_code last_error()
{
    // Call this straight after the failing API function, as a later call may overwrite the
    // thread's error code.
    return { static_cast<int>(::GetLastError()), std::system_category() };
}

} // namespace windows

namespace {

// Shared limit of the three creation loops below. Six characters out of 62 give about 56.8 billion
// draws (fewer distinct names where the file system ignores case), so chance alone will hardly use
// up 100 attempts.
constexpr int name_attempts = 100;

std::string random_characters()
{
    std::string drawn;
    for (int i = 0; i < 6; ++i)
        drawn += windows::draw_random_character();
    return drawn;
}

// A new file at `path` as a C runtime descriptor; ERROR_FILE_EXISTS on a clash.
int create_new_file(std::filesystem::path const& path, DWORD& error)
{
    // CREATE_NEW checks for the name and creates the file in one step, so two processes that draw
    // the same name cannot both get it.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return -1;
    }
    // On success the descriptor owns the handle and _close() closes both; CloseHandle() is
    // therefore right only when this conversion fails.
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        // A code other than ERROR_FILE_EXISTS ends the callers' retry loops, so this failure is
        // reported instead of drawing more names.
        error = ERROR_INVALID_HANDLE;
        ::CloseHandle(file);
    }
    return fd;
}

std::string system_text(DWORD error)
{
    return text::os_error_text(std::error_code(static_cast<int>(error), std::system_category()));
}

} // namespace

namespace detail {

void delete_file(std::filesystem::path const& path)
{
    ::DeleteFileW(path.c_str());
}

void close_descriptor(int fd)
{
    ::_close(fd);
}

} // namespace detail

Result<TempFile, error::AppError> create_temp_file(std::filesystem::path const& folder, std::string_view prefix, std::string_view suffix)
{
    // Starts as a clash so that the first attempt runs; after that it holds the latest failure,
    // and only a clash earns another name.
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < name_attempts && error == ERROR_FILE_EXISTS; ++attempt) {
        auto path = folder / windows::utf8_path(fmt::format("{}{}{}", prefix, random_characters(), suffix));
        int fd = create_new_file(path, error);
        if (fd >= 0)
            return TempFile(fd, path);
    }
    // The error shows the name's pattern, not the last name tried: prefix "a-" and suffix ".pdf"
    // give "a-XXXXXX.pdf".
    auto pattern = folder / windows::utf8_path(fmt::format("{}XXXXXX{}", prefix, suffix));
    return error::AppError::other(fmt::format("temp file: {} at path {}", system_text(error), text::quoted_path(pattern)));
}

Result<TempFolder, error::AppError> create_temp_folder(std::filesystem::path const& folder, std::string_view prefix)
{
    // CreateDirectoryW reports a taken name with this code, not with the ERROR_FILE_EXISTS of
    // CreateFileW, so the loops must not share one constant.
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < name_attempts && error == ERROR_ALREADY_EXISTS; ++attempt) {
        auto path = folder / windows::utf8_path(fmt::format("{}{}", prefix, random_characters()));
        if (::CreateDirectoryW(path.c_str(), nullptr))
            return TempFolder(path);
        error = ::GetLastError();
    }
    auto pattern = folder / windows::utf8_path(fmt::format("{}XXXXXX", prefix));
    return error::AppError::other(fmt::format("temp dir: {} at path {}", system_text(error), text::quoted_path(pattern)));
}

Result<void, error::AppError> write_whole(int fd, std::string_view bytes)
{
    // Emptying the file first keeps the tail of longer old contents from surviving, and the seek
    // makes writing begin at the start wherever the descriptor stood.
    if (::_chsize_s(fd, 0) != 0 || ::_lseeki64(fd, 0, SEEK_SET) != 0)
        return error::AppError::io(std::error_code(errno, std::generic_category()));
    while (!bytes.empty()) {
        // _write returns an int, so a piece must stay below 2 GiB for its count to fit. With full
        // writes, 2.5 GiB goes out as 1, 1 and 0.5 GiB; a short write just leaves more for the
        // next round.
        auto chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
        int written = ::_write(fd, bytes.data(), chunk);
        if (written < 0)
            return error::AppError::io(std::error_code(errno, std::generic_category()));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<TempFile, error::AppError> create_beside(std::string const& dest)
{
    auto const target = windows::utf8_path(dest);
    auto const folder = TRY(detail::folder_beside(target));
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < name_attempts && error == ERROR_FILE_EXISTS; ++attempt) {
        // For the destination name "bill.pdf" and the draw "aB3xY9" the work file is
        // ".bill.pdf.aB3xY9.pdf".
        auto path = folder / (L"." + target.filename().native() + L"." + windows::wide(random_characters()) + L".pdf");
        int fd = create_new_file(path, error);
        if (fd >= 0)
            return TempFile(fd, path);
    }
    return error::AppError::io(std::error_code(static_cast<int>(error), std::system_category()));
}

Result<void, error::AppError> commit_beside(TempFile& file, std::string const& dest)
{
    // By path: a browser may have replaced the file it was given. The new
    // file inherits the folder's permissions, as any new file there would.
    if (!::MoveFileExW(file.path().c_str(), windows::utf8_path(dest).c_str(), MOVEFILE_REPLACE_EXISTING))
        return error::AppError::io(windows::last_error());
    // Reached only once the move has succeeded; after a failed move the work file is still the
    // TempFile's to delete.
    file.keep();
    return {};
}

} // namespace velmora::pdf
