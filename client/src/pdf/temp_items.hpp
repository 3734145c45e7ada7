#pragma once
// The PDF work files: created private and new (mkstemps 0600, mkdtemp 0700),
// never by name with a plain open, and removed when their owner goes.

#include "error/app_error.hpp"
#include "pdf/error_text.hpp"

#include "velmora/common/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::pdf {

// The system's temporary folder (TMPDIR, else /tmp).
std::filesystem::path temp_folder();

// A new file; when it goes, the file is deleted (a failure is ignored) and
// then its handle is closed.
class TempFile {
public:
    TempFile(int fd, std::filesystem::path path)
        : m_fd(fd)
        , m_path(std::move(path))
    {
    }
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile();

    int fd() const { return m_fd; }
    std::filesystem::path const& path() const { return m_path; }
    // The file stays (it was renamed into place); only the handle is closed.
    void keep();

private:
    int m_fd;
    std::filesystem::path m_path;
};

// A new folder, removed with everything in it when the object goes.
class TempFolder {
public:
    explicit TempFolder(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    TempFolder(TempFolder&& other) noexcept
        : m_path(std::exchange(other.m_path, {}))
    {
    }
    TempFolder& operator=(TempFolder&&) = delete;
    ~TempFolder();

    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// `folder`/<prefix>XXXXXX<suffix>, mode 0600. Failure: Other "temp file: <os
// text> at path <quoted pattern>".
Result<TempFile, error::AppError> create_temp_file(std::filesystem::path const& folder, std::string_view prefix, std::string_view suffix);
// `folder`/<prefix>XXXXXX, mode 0700. Failure: Other "temp dir: … at path …".
Result<TempFolder, error::AppError> create_temp_folder(std::filesystem::path const& folder, std::string_view prefix);

// Writes all of `bytes` to `fd` from its start, truncating what was there.
Result<void, error::AppError> write_whole(int fd, std::string_view bytes);

// The result file beside `dest`: "." + dest's file name + ".XXXXXX.pdf" in
// dest's folder (created with its missing parents first; Io on failure).
Result<TempFile, error::AppError> create_beside(std::string const& dest);
// Gives the file the mode a new file gets (0666 less the umask) and renames
// it over `dest`.
Result<void, error::AppError> commit_beside(TempFile& file, std::string const& dest);
// The whole file by its path; the error is the system's text.
Result<std::string, ErrorText> read_whole_file(std::filesystem::path const& path);
// A non-empty file beginning with "%PDF-".
bool looks_like_pdf(std::string_view bytes);

// The platform's forms behind the parts above that are written once
// (temp_items.cpp, windows/temp_items_windows.cpp).
namespace detail {

// Deletes the file by its path; a failure is ignored.
void delete_file(std::filesystem::path const& path);
void close_descriptor(int fd);
// The folder a file beside `target` goes in ("." for a bare name), created
// with its missing parents first; Io on failure.
Result<std::filesystem::path, error::AppError> folder_beside(std::filesystem::path const& target);

} // namespace detail

} // namespace velmora::pdf
