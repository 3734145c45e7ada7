/*
 * Replaces a file in two steps: write() fills a uniquely named temporary file beside the
 * destination, and install() renames it over the destination. In between, the object owns the
 * temporary file through m_temporary, and a path still set there tells the destructor to remove
 * it. sync_folder() comes after install(), as it flushes the folder entry the rename changed.
 * prepare_note_body() resolves a stored path before it writes.
 */
#include "blob/pending_file.hpp"
#include "blob/fd_write.hpp"

#include "core/secure_random.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::blob {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to run right after the failed call, before another call overwrites it.
std::error_code last_error() { return std::error_code(errno, std::system_category()); }

} // namespace

Result<PendingFile, std::error_code> PendingFile::write(fs::path destination, std::string_view bytes, Flush flush)
{
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    if (error)
        return error;
    // In the destination's own folder, so the rename does not cross file systems; a.md becomes
    // .a.md.<uuid>.tmp.
    auto temporary = destination.parent_path() / fmt::format(".{}.{}.tmp", destination.filename().string(), new_uuid_v4());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return last_error();
    // Owns the temporary file before the first byte is written, so the error return below leaves
    // no partial file behind.
    PendingFile file(std::move(destination), temporary);
    error = write_all(fd, bytes);
    if (!error && flush == Flush::Now && ::fsync(fd) != 0)
        error = last_error();
    // Closes after a failed write too, and keeps the earlier error as the one reported.
    if (::close(fd) != 0 && !error)
        error = last_error();
    if (error)
        return error; // the destructor removes the temporary file
    return file;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_destination(std::move(other.m_destination))
    , m_temporary(std::exchange(other.m_temporary, {}))
{
}

PendingFile::~PendingFile()
{
    if (!m_temporary.empty()) {
        std::error_code ignored;
        fs::remove(m_temporary, ignored);
    }
}

Result<void, std::error_code> PendingFile::install()
{
    // Empty after an earlier install or a move, when there is nothing left to rename.
    if (m_temporary.empty())
        return std::make_error_code(std::errc::invalid_argument);
    if (::rename(m_temporary.c_str(), m_destination.c_str()) != 0)
        return last_error();
    m_temporary.clear();
    return {};
}

void PendingFile::sync_folder() const
{
    // A destination without a folder part has an empty parent, which means the current folder.
    auto folder = m_destination.parent_path();
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

} // namespace velmora::blob

#include "blob/stored_files.hpp"
#include "core/api_messages.hpp"
#include "db/data_dir.hpp"

namespace velmora::blob {

Result<PendingFile> prepare_note_body(fs::path const& data_dir, std::string_view note_id, std::string_view body_path, std::string_view body,
    Flush flush)
{
    auto folder = notes_dir(data_dir);
    auto path = resolve_stored_path(folder, body_path);
    // The read rule: a stored path that leads out of the notes folder (a
    // restored row could name any file on the host) is never written.
    if (!path)
        return api_message::BodyPathOutside(note_id);
    auto file = PendingFile::write(*path, body, flush);
    if (!file)
        return ApiError::Io(file.error().message());
    return std::move(*file);
}

} // namespace velmora::blob
