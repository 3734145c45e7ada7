#include "blob/note_body.hpp"

#include "blob/held_removals.hpp"
#include "blob/stored_files.hpp"
#include "core/api_messages.hpp"
#include "core/blocking.hpp"
#include "core/disk_full.hpp"
#include "core/os_file.hpp"
#include "core/secure_random.hpp"
#include "db/data_dir.hpp"
#include "logging.hpp"
#include "velmora/common/ascii.hpp"
#include "velmora/common/unicode.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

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
        return change_write_error(error);
    auto name = fmt::format("{}.{}.md", note_id, version_suffix());
    // A note id is a name the server made, but the rule that a body never
    // lies outside the notes folder holds for whatever it is given.
    auto path = resolve_stored_path(folder, name);
    if (!path || path->parent_path() != folder)
        return api_message::BodyPathOutside(note_id);
    int fd = os::open_file(*path, os::Open::CreateNew);
    if (fd < 0)
        return change_write_error(os::last_error());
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
        return change_write_error(error); // the destructor removes the file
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

// What the system tells of an open file: which file it is and when it last
// changed.
struct FileLook {
    std::uint64_t device = 0;
    std::uint64_t file_id = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    explicit FileLook(os::FileInfo const& info)
        : device(info.device)
        , file_id(info.file_id)
        , size(info.size)
        , modified_ns(info.modified_ns)
        , changed_ns(info.changed_ns)
    {
    }
    bool operator==(FileLook const& other) const = default;
};

// Body versions that passed the whole check (size, SHA-256, UTF-8), as
// their files looked then. A version is never written again once a row
// names it, and any write to its file or a file put in its place changes
// what the system reports of it: the file's id, the size, or the
// status-change time, which no call sets back on POSIX (only a change of the
// system clock could; on Windows a program with write access to the file
// may set it, and the data folder lets only the server's account, SYSTEM and
// administrators write). A file that
// still looks as it did holds the bytes that were checked, so reading a
// note again, or finding it again in a search, costs no second hash of its
// body; a read of a small body costs not even the file's opening and
// reading: the bytes checked are kept with the verdict and served while the
// file still looks as it did, so what is served is always what passed the
// check. The file system stamps times from a clock that moves in ticks of a
// few milliseconds, so a write in the same tick as the last change could
// leave the look alone: a file changed less than `settled` before the check
// is checked again at its next read. Damage the file system cannot see
// (the disk's own) is caught once the verdict expires. Only whole bodies are
// remembered: a damaged one is checked, and logged, at every read.
class WholeBodies {
public:
    // Whether the file at `path` is known whole; with the checked bytes
    // when they were kept (null when not).
    struct Known {
        std::shared_ptr<std::string const> text;
    };

    std::optional<Known> still_whole(std::string const& path, FileLook const& look, BodyCheck const& check)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_verdicts.find(path);
        if (found == m_verdicts.end())
            return std::nullopt;
        auto const& verdict = found->second;
        if (verdict.look == look && verdict.check.size == check.size && verdict.check.sha256 == check.sha256
            && std::chrono::steady_clock::now() - verdict.at < verdict_lifetime)
            return Known { verdict.text };
        erase(found);
        return std::nullopt;
    }

    // `text` is the file's checked content; small ones are kept for the
    // next reads.
    void remember(std::string path, FileLook const& look, BodyCheck const& check, std::string_view text)
    {
        auto const now = std::chrono::system_clock::now().time_since_epoch();
        if (now - std::chrono::nanoseconds(look.changed_ns) <= settled)
            return;
        bool const keep = text.size() <= max_kept_text;
        std::shared_ptr<std::string const> kept = keep ? std::make_shared<std::string const>(text) : nullptr;
        std::lock_guard lock(m_mutex);
        if (auto found = m_verdicts.find(path); found != m_verdicts.end())
            erase(found);
        if (m_verdicts.size() >= max_verdicts || m_kept_bytes + (keep ? text.size() : 0) > max_kept_bytes) {
            m_verdicts.clear();
            m_kept_bytes = 0;
        }
        if (keep)
            m_kept_bytes += text.size();
        m_verdicts.emplace(std::move(path), Verdict { look, check, std::chrono::steady_clock::now(), std::move(kept) });
    }

    // A version no row names any more: its text leaves memory with it.
    void forget(std::string const& path)
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_verdicts.find(path); found != m_verdicts.end())
            erase(found);
    }

private:
    static constexpr std::size_t max_verdicts = 16384;
    // What the kept texts may take together, and the largest kept: the
    // notes a clinic is reading fit, a large body is read from its file.
    static constexpr std::size_t max_kept_bytes = 64 * 1024 * 1024;
    static constexpr std::size_t max_kept_text = 256 * 1024;
    static constexpr std::chrono::minutes verdict_lifetime { 10 };
    static constexpr std::chrono::seconds settled { 1 };

    struct Verdict {
        FileLook look;
        BodyCheck check;
        std::chrono::steady_clock::time_point at;
        std::shared_ptr<std::string const> text;
    };
    using Verdicts = std::unordered_map<std::string, Verdict>;

    void erase(Verdicts::iterator found)
    {
        if (found->second.text)
            m_kept_bytes -= found->second.text->size();
        m_verdicts.erase(found);
    }

    std::mutex m_mutex;
    Verdicts m_verdicts;
    std::size_t m_kept_bytes = 0;
};

WholeBodies& whole_bodies()
{
    static WholeBodies verdicts;
    return verdicts;
}

// The rest of an open file whose size was `expected` (0: unknown), read
// straight into the string as read_whole_file does (one read() for a note).
Result<std::string, std::error_code> read_open_file(int fd, std::size_t expected)
{
    std::string bytes;
    std::size_t filled = 0;
    bool const regular = expected > 0;
    while (true) {
        if (filled == bytes.size())
            bytes.resize(filled == 0 && regular ? expected + 1 : std::max<std::size_t>(filled * 2, 64 * 1024));
        auto count = os::read_file(fd, bytes.data() + filled, bytes.size() - filled);
        if (count < 0)
            return os::last_error();
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
        if (regular && filled == expected && filled < bytes.size())
            break;
    }
    bytes.resize(filled);
    return bytes;
}

std::optional<std::string_view> content_fault(std::string_view bytes, BodyCheck const& check)
{
    if (check.size && static_cast<std::int64_t>(bytes.size()) != *check.size)
        return "size differs from its row";
    if (check.sha256 && sha256_hex(bytes) != *check.sha256)
        return "content differs from its row";
    if (!is_valid_utf8(bytes))
        return "not UTF-8";
    return std::nullopt;
}

std::optional<std::string_view> open_fault(int error)
{
    return error == ENOENT ? "missing" : "unreadable";
}

// Why a body is not served, for the log; nothing when it is whole. The text
// goes to `text` when asked for.
std::optional<std::string_view> body_fault(fs::path const& data_dir, std::string_view body_path, BodyCheck const& check,
    std::string* text)
{
    auto path = resolve_stored_path(notes_dir(data_dir), body_path);
    if (!path)
        return "outside the notes folder";
    auto const name = os::path_text(*path);
    os::FileInfo info {};
    // A file known whole is not read at all; a small one's checked bytes
    // were kept.
    if (os::path_info(*path, info) != 0)
        return open_fault(errno);
    if (info.regular) {
        if (auto known = whole_bodies().still_whole(name, FileLook(info), check); known && (!text || known->text)) {
            if (text)
                *text = *known->text;
            return std::nullopt;
        }
    }
    int fd = os::open_file(*path, os::Open::Read);
    if (fd < 0)
        return open_fault(errno);
    // The look and the bytes come from one open file, so the verdict
    // remembered is that of the file whose bytes were checked.
    bool const looked = os::file_info(fd, info) == 0 && info.regular;
    auto bytes = read_open_file(fd, looked && info.size > 0 ? static_cast<std::size_t>(info.size) : 0);
    os::close_file(fd);
    if (!bytes)
        return open_fault(bytes.error().value());
    bool const whole_file = looked && bytes->size() == info.size;
    if (!(whole_file && whole_bodies().still_whole(name, FileLook(info), check))) {
        if (auto fault = content_fault(*bytes, check))
            return fault;
        if (whole_file)
            whole_bodies().remember(name, FileLook(info), check, *bytes);
    }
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
    if (auto path = resolve_stored_path(notes_dir(data_dir), body_path)) {
        whole_bodies().forget(os::path_text(*path));
        remove_when_unread(std::move(*path), StoreKind::NoteBody);
    }
}

bool is_temporary_body_file(std::string_view file_name)
{
    return file_name.starts_with('.') && file_name.ends_with(".tmp");
}

} // namespace velmora::blob
