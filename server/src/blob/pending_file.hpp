#pragma once
// A file written whole and synced under a temporary name beside its final
// place, put there later by one rename. Writers of note bodies make the slow
// part (write, fsync) before they take the database lock and rename inside
// their write transaction, so the row and the file change in the same order
// for every writer of one note, and a refused or failed change leaves the
// old file as it was.

#include "blob/fd_write.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace velmora::blob {

class PendingFile {
public:
    // Creates the destination's folder when missing, writes `bytes` to a
    // fresh temporary file there and fsyncs it (unless `flush` is Later).
    static Result<PendingFile, std::error_code> write(std::filesystem::path destination, std::string_view bytes, Flush flush = Flush::Now);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(PendingFile const&) = delete;
    ~PendingFile(); // removes the temporary file unless installed

    // Renames the temporary file over the destination (replacing it).
    Result<void, std::error_code> install();
    // Makes the rename durable (an fsync of the folder); call without locks.
    void sync_folder() const;

    std::filesystem::path const& destination() const { return m_destination; }

private:
    PendingFile(std::filesystem::path destination, std::filesystem::path temporary)
        : m_destination(std::move(destination))
        , m_temporary(std::move(temporary))
    {
    }
    std::filesystem::path m_destination;
    std::filesystem::path m_temporary; // empty once installed or moved from
};

} // namespace velmora::blob

namespace velmora::blob {

// The pending body file of a note whose stored `body_path` is given: the
// path must resolve inside <data_dir>/notes by the read rule; one that leads
// out is an Io error and nothing is written.
Result<PendingFile> prepare_note_body(std::filesystem::path const& data_dir, std::string_view note_id,
    std::string_view body_path, std::string_view body, Flush flush = Flush::Now);

} // namespace velmora::blob
