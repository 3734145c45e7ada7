#pragma once
// The ZIP archive inside a backup, through libzip. Writing adds entries
// that libzip streams from their files when the archive is finished (and
// uses the 64-bit extension on its own for entries or archives past 4 GiB);
// reading hands out entries one at a time. Nothing is held whole in memory.

#include "core/api_error.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct zip;
struct zip_file;
struct zip_source;

namespace velmora {

class ZipWriter {
public:
    // Entries are written when finish() runs; until then nothing is on disk.
    static Result<ZipWriter> create(std::filesystem::path const& path);
    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;
    ~ZipWriter();

    // Adds an entry holding `text`. A refusal is `start_error(libzip's message)`.
    using StartError = ApiError (*)(std::string_view const&);
    Result<void> add_text(std::string const& name, std::string text, StartError start_error);
    // Adds an entry read from `file` when the archive is finished. The file
    // is opened now, so an unreadable one is an Io error here.
    Result<void> add_file(std::string const& name, std::filesystem::path const& file, StartError start_error);
    // Writes the archive; Internal "zip finish: {}" on failure.
    Result<void> finish();

private:
    ZipWriter(::zip* archive)
        : m_archive(archive)
    {
    }
    // Adds `source` (taking it over) as entry `name` with the backup's entry options.
    Result<void> add_source(std::string const& name, ::zip_source* source, StartError start_error);
    ::zip* m_archive = nullptr;
    std::deque<std::string> m_texts; // libzip reads these when finishing
};

// Adds the regular files directly inside `folder` as "<prefix>/<name>", in
// listing order: sub-folders, unreadable entries and names beginning
// ".backup-snapshot-" are left out; a missing folder adds nothing.
// Adds the files `stored_names` name inside `folder` (by the stores' read
// rule; only files directly in it) as "<prefix>/<name>". A name whose file
// is missing, not a regular file, or not of its size in `sizes` fails the
// archive (BackupFileMissing naming the entry, never a server path).
Result<void> write_backup_files(ZipWriter& archive, std::filesystem::path const& folder, std::string_view prefix,
    std::vector<std::string> const& stored_names, std::map<std::string, std::int64_t> const& sizes = {});

class ZipReader {
public:
    // Opens an archive file; a file that is not a readable ZIP is
    // BadRequest "zip: {}".
    static Result<ZipReader> open(std::filesystem::path const& path);
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    std::uint64_t entry_count() const { return m_entries; }
    // The name of entry `index`; BadRequest "zip index: {}" when unreadable.
    Result<std::string> name(std::uint64_t index) const;
    // Calls `sink(bytes)` with the entry's uncompressed content in chunks;
    // a damaged entry (bad CRC, bad data) is an Io error.
    Result<void> read(std::uint64_t index, std::function<Result<void>(std::string_view)> const& sink) const;

private:
    ZipReader(::zip* archive, std::uint64_t entries)
        : m_archive(archive)
        , m_entries(entries)
    {
    }
    ::zip* m_archive = nullptr;
    std::uint64_t m_entries = 0;
};

} // namespace velmora
