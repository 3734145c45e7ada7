#pragma once
// Plain file handles (core/os_file.hpp) for the backup's streamed reads and writes, with
// failures as Io errors. Files are created private (mode 0600; on
// Windows the data folder's access list): backups and staged databases hold
// patient data.

#include "blob/file_sync.hpp"
#include "core/api_error.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace velmora {

// Streaming copies and cipher passes move this much at a time.
inline constexpr std::size_t file_chunk_bytes = 1024 * 1024;

class File {
public:
    static Result<File> open_for_reading(std::filesystem::path const& path);
    // Creates or truncates; never follows a symbolic link at `path`.
    static Result<File> create(std::filesystem::path const& path);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(File const&) = delete;
    File& operator=(File const&) = delete;
    ~File();

    // Reads up to `out.size()` bytes; 0 at the end of the file.
    Result<std::size_t> read_some(std::span<unsigned char> out);
    // Reads exactly `out.size()` bytes; a short file is an Io error.
    Result<void> read_exactly(std::span<unsigned char> out);
    Result<void> write_all(std::span<unsigned char const> bytes);
    Result<void> write_all(std::string_view text)
    {
        return write_all(std::span(reinterpret_cast<unsigned char const*>(text.data()), text.size()));
    }
    Result<std::uint64_t> size() const;
    Result<void> seek(std::uint64_t offset);
    // Flushes the file's data to the disk.
    Result<void> sync();
    Result<void> close();

private:
    explicit File(int fd)
        : m_fd(fd)
    {
    }
    int m_fd = -1;
};

} // namespace velmora
