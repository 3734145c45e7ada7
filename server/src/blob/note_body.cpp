#include "blob/note_body.hpp"

#include "blob/held_removals.hpp"
#include "blob/stored_files.hpp"
#include "core/api_messages.hpp"
#include "core/blocking.hpp"
#include "core/os_file.hpp"
#include "core/secure_random.hpp"
#include "db/data_dir.hpp"
#include "logging.hpp"
#include "velmora/common/ascii.hpp"
#include "velmora/common/unicode.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <array>

namespace velmora::blob {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "velmora_server::blob::note_body";

std::string version_suffix()
{
    std::array<unsigned char, 8> bytes {};
    fill_secure_random(bytes);
    return hex_lower(bytes);
}

} // namespace

Result<NoteBodyFile> NoteBodyFile::write(fs::path const& data_dir, std::string_view note_id, std::string_view body, Flush flush)
{
    auto folder = notes_dir(data_dir);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return ApiError::Io(error.message());
    auto name = fmt::format("{}.{}.md", note_id, version_suffix());
    // A note id is a name the server made, but the rule that a body never
    // lies outside the notes folder holds for whatever it is given.
    auto path = resolve_stored_path(folder, name);
    if (!path || path->parent_path() != folder)
        return api_message::BodyPathOutside(note_id);
    int fd = os::open_file(*path, os::Open::CreateNew);
    if (fd < 0)
        return ApiError::Io(os::last_error().message());
    NoteBodyFile file(*path, std::move(name), body);
    error = write_all(fd, body);
    // Where no later flush of the whole file system exists, every body is flushed now.
    bool const flush_now = flush == Flush::Now || !os::flushes_file_system;
    if (!error && flush_now && os::sync_file(fd) != 0)
        error = os::last_error();
    if (os::close_file(fd) != 0 && !error)
        error = os::last_error();
    // The new name lasts only once the folder's entry is on disk.
    if (!error && flush == Flush::Now && os::sync_folder(folder) != 0)
        error = os::last_error();
    if (error)
        return ApiError::Io(error.message()); // the destructor removes the file
    return file;
}

NoteBodyFile::NoteBodyFile(NoteBodyFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
    , m_name(std::move(other.m_name))
    , m_size(other.m_size)
    , m_sha256(std::move(other.m_sha256))
{
}

std::string sha256_hex(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> hash {};
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), hash.data(), &length, EVP_sha256(), nullptr);
    return hex_lower(std::span(hash.data(), length));
}

namespace {

// Why a body is not served, for the log; nothing when it is whole.
std::optional<std::string_view> body_fault(fs::path const& data_dir, std::string_view body_path, BodyCheck const& check,
    std::string* text)
{
    auto path = resolve_stored_path(notes_dir(data_dir), body_path);
    if (!path)
        return "outside the notes folder";
    auto bytes = read_whole_file(*path);
    if (!bytes)
        return bytes.error() == std::errc::no_such_file_or_directory ? "missing" : "unreadable";
    if (check.size && static_cast<std::int64_t>(bytes->size()) != *check.size)
        return "size differs from its row";
    if (check.sha256 && sha256_hex(*bytes) != *check.sha256)
        return "content differs from its row";
    if (!is_valid_utf8(*bytes))
        return "not UTF-8";
    if (text)
        *text = std::move(*bytes);
    return std::nullopt;
}

} // namespace

Result<std::string> read_checked_note_body(fs::path const& data_dir, std::string_view note_id, std::string_view body_path,
    BodyCheck const& check)
{
    std::string text;
    if (auto fault = body_fault(data_dir, body_path, check, &text)) {
        log::error(log_target, "note body is damaged; not served", { log::text("note_id", std::string(note_id)), log::display("fault", std::string(*fault)) });
        return ApiError::BodyDamaged();
    }
    return text;
}

bool note_body_is_whole(fs::path const& data_dir, std::string_view body_path, BodyCheck const& check)
{
    return !body_fault(data_dir, body_path, check, nullptr);
}

NoteBodyFile::~NoteBodyFile()
{
    if (!m_path.empty()) {
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
}

boost::asio::awaitable<Result<NoteBodyFile>> write_note_body(fs::path data_dir, std::string note_id, std::string_view body)
{
    auto writing = run_blocking([&] { return NoteBodyFile::write(data_dir, note_id, body); });
    co_return co_await std::move(writing);
}

void retire_note_body(fs::path const& data_dir, std::string_view body_path)
{
    if (auto path = resolve_stored_path(notes_dir(data_dir), body_path))
        remove_when_unread(std::move(*path), StoreKind::NoteBody);
}

bool is_temporary_body_file(std::string_view file_name)
{
    return file_name.starts_with('.') && file_name.ends_with(".tmp");
}

} // namespace velmora::blob
