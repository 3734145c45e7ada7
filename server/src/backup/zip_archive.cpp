/*
 * Builds a backup's ZIP with libzip and reads one back. For writing, add_text() and add_file()
 * only register sources through add_source(), and finish() makes libzip pull the bytes from them,
 * so both texts and files must stay in place until then. For reading, open() fixes the entry
 * count, and name() and read() take an index below it. Each class owns one libzip handle; null
 * means it was moved away or, in a writer, finished.
 */
#include "backup/zip_archive.hpp"

#include "blob/stored_files.hpp"

#include <map>
#include <optional>

#include "core/api_messages.hpp"
#include "core/disk_full.hpp"
#include "core/os_file.hpp"
#include "backup/file_io.hpp"
#include "velmora/common/unicode.hpp"

#include <zip.h>

#include <utility>
#include <vector>

namespace velmora {

namespace {

// Every entry: deflate at the fast level (notes are small text, attachments
// mostly compressed already), the DOS time 1980-01-01 00:00:00 instead of the
// file's own, and the plain regular-file mode.
constexpr zip_uint32_t deflate_level = 1;
// DOS dates pack years since 1980 from bit 9, the month from bit 5 and the day from bit 0: 0x0021
// is year 0, month 1, day 1.
constexpr zip_uint16_t dos_date_1980_01_01 = 0x0021;
constexpr zip_uint16_t dos_time_midnight = 0;
constexpr zip_uint32_t regular_file_mode = 0100644;
constexpr std::size_t entry_read_chunk = 8 * 1024;

std::string archive_message(::zip* archive)
{
    return zip_error_strerror(zip_get_error(archive));
}

// libzip's text for the error code zip_open() gave.
std::string open_error_message(int code)
{
    // A failed zip_open() leaves no archive to ask, so the code goes through a temporary error
    // object. The text is copied out before zip_error_fini() frees it.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return message;
}

} // namespace

// ---- ZipWriter ----

Result<ZipWriter> ZipWriter::create(std::filesystem::path const& path)
{
    int code = 0;
    ::zip* archive = zip_open(os::path_text(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return ApiError::Io(open_error_message(code));
    return ZipWriter(archive);
}

// Moving the deque hands over its storage, so the buffer addresses libzip was given stay valid
// under the new owner.
ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : m_archive(std::exchange(other.m_archive, nullptr))
    , m_texts(std::move(other.m_texts))
{
}

ZipWriter& ZipWriter::operator=(ZipWriter&& other) noexcept
{
    if (this != &other) {
        if (m_archive)
            zip_discard(m_archive);
        m_archive = std::exchange(other.m_archive, nullptr);
        m_texts = std::move(other.m_texts);
    }
    return *this;
}

// Without a successful finish() the pending entries are dropped unwritten. The handle goes first,
// while m_texts still holds the buffers its sources point to.
ZipWriter::~ZipWriter()
{
    if (m_archive)
        zip_discard(m_archive);
}

Result<void> ZipWriter::add_text(std::string const& name, std::string text, StartError start_error)
{
    // libzip keeps the bare pointer (the final 0 tells it not to free the buffer). A deque never
    // moves its elements on emplace_back(); a growing vector would, and a short string's bytes
    // move with it.
    auto& stored = m_texts.emplace_back(std::move(text));
    return add_source(name, zip_source_buffer(m_archive, stored.data(), stored.size(), 0), start_error);
}

Result<void> ZipWriter::add_file(std::string const& name, std::filesystem::path const& file, StartError start_error)
{
    // Checked here so an unreadable file is an Io error of its own; libzip
    // opens it again when it writes the entry, keeping few files open.
    TRY(File::open_for_reading(file));
    // Start 0 and length -1 mean the whole file, to its end.
    return add_source(name, zip_source_file(m_archive, os::path_text(file).c_str(), 0, -1), start_error);
}

Result<void> ZipWriter::add_source(std::string const& name, zip_source_t* source, StartError start_error)
{
    if (!source)
        return start_error(archive_message(m_archive));
    auto index = zip_file_add(m_archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // libzip owns the source only once zip_file_add() succeeds, so it is freed here and
        // nowhere after.
        zip_source_free(source);
        return start_error(archive_message(m_archive));
    }
    auto const entry = static_cast<zip_uint64_t>(index);
    // The Unix mode sits in the upper 16 bits of the external attributes, hence the shift.
    if (zip_set_file_compression(m_archive, entry, ZIP_CM_DEFLATE, deflate_level) != 0
        || zip_file_set_dostime(m_archive, entry, dos_time_midnight, dos_date_1980_01_01, 0) != 0
        || zip_file_set_external_attributes(m_archive, entry, 0, ZIP_OPSYS_UNIX, regular_file_mode << 16) != 0)
        return start_error(archive_message(m_archive));
    return {};
}

Result<void> ZipWriter::finish()
{
    // A failed zip_close() leaves the archive open, so m_archive stays set: its error can still be
    // read, and the destructor discards it.
    if (zip_close(m_archive) != 0) {
        // libzip writes the whole archive here: a full disk shows first now.
        auto* error = zip_get_error(m_archive);
        if (zip_error_system_type(error) == ZIP_ET_SYS && is_disk_full(zip_error_code_system(error)))
            return api_message::ChangeDiskFull();
        return api_message::BackupZipFinish(archive_message(m_archive));
    }
    // zip_close() has freed the handle; clearing it keeps the destructor from freeing it twice.
    // Only now may the texts go.
    m_archive = nullptr;
    m_texts.clear();
    return {};
}

Result<void> write_backup_files(ZipWriter& archive, std::filesystem::path const& folder, std::string_view prefix,
    std::vector<std::string> const& stored_names, std::map<std::string, std::int64_t> const& sizes)
{
    // Sorted and without duplicates: two stored names resolving to one file give one entry, with
    // the size found for the first. No size means only presence is checked.
    std::map<std::string, std::optional<std::int64_t>> names;
    for (auto const& stored : stored_names) {
        auto path = blob::resolve_stored_path(folder, stored);
        if (!path || path->parent_path() != folder)
            continue;
        auto size = sizes.find(stored);
        names.emplace(path->filename().string(), size == sizes.end() ? std::nullopt : std::optional(size->second));
    }
    for (auto const& [name, size] : names) {
        auto const path = folder / name;
        // The disk is asked for the name as it is, while the entry gets valid UTF-8, which
        // add_source() declares it to be.
        auto const entry = std::string(prefix) + "/" + lossy_utf8(name);
        // The snapshot names the file and held its removal: one that is not
        // there (or not whole) is lost, and an archive without it would
        // restore a database naming nothing.
        std::error_code status_error;
        auto const regular = std::filesystem::is_regular_file(path, status_error);
        if (!regular || status_error)
            return api_message::BackupFileMissing(entry);
        if (size) {
            auto const actual = std::filesystem::file_size(path, status_error);
            if (status_error || static_cast<std::int64_t>(actual) != *size)
                return api_message::BackupFileMissing(entry);
        }
        TRY(archive.add_file(entry, path, api_message::BackupZipEntry<std::string_view>));
    }
    return {};
}

// ---- ZipReader ----

Result<ZipReader> ZipReader::open(std::filesystem::path const& path)
{
    // ZIP_CHECKCONS makes libzip compare the archive's headers on opening, so an inconsistent one
    // fails here and not midway through a restore.
    int code = 0;
    ::zip* archive = zip_open(os::path_text(path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive)
        return api_message::RestoreZip(open_error_message(code));
    auto entries = zip_get_num_entries(archive, 0);
    if (entries < 0) {
        auto message = archive_message(archive);
        zip_discard(archive);
        return api_message::RestoreZip(message);
    }
    return ZipReader(archive, static_cast<std::uint64_t>(entries));
}

ZipReader::ZipReader(ZipReader&& other) noexcept
    : m_archive(std::exchange(other.m_archive, nullptr))
    , m_entries(other.m_entries)
{
}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept
{
    if (this != &other) {
        if (m_archive)
            zip_discard(m_archive);
        m_archive = std::exchange(other.m_archive, nullptr);
        m_entries = other.m_entries;
    }
    return *this;
}

ZipReader::~ZipReader()
{
    if (m_archive)
        zip_discard(m_archive);
}

Result<std::string> ZipReader::name(std::uint64_t index) const
{
    // Raw means the stored bytes without conversion, so the result need not be valid UTF-8.
    char const* name = zip_get_name(m_archive, index, ZIP_FL_ENC_RAW);
    if (!name)
        return api_message::RestoreZipIndex(archive_message(m_archive));
    return std::string(name);
}

// The view given to `sink` is only valid during that call, as the next chunk overwrites the
// buffer. An empty entry never calls it, and an error from it ends the read. A bad CRC shows only
// at the entry's end, after `sink` has seen the data.
Result<void> ZipReader::read(std::uint64_t index, std::function<Result<void>(std::string_view)> const& sink) const
{
    zip_file_t* entry = zip_fopen_index(m_archive, index, 0);
    if (!entry)
        return api_message::RestoreZipIndex(archive_message(m_archive));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(entry, zip_fclose);
    std::vector<char> buffer(entry_read_chunk);
    for (;;) {
        auto n = zip_fread(entry, buffer.data(), buffer.size());
        if (n < 0)
            return ApiError::Io(zip_error_strerror(zip_file_get_error(entry)));
        if (n == 0)
            break;
        TRY(sink(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    }
    return {};
}

} // namespace velmora
