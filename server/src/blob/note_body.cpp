#include "blob/note_body.hpp"

#include "blob/held_removals.hpp"
#include "blob/stored_files.hpp"
#include "core/api_messages.hpp"
#include "core/blocking.hpp"
#include "core/disk_full.hpp"
#include "core/os_file.hpp"
#include "core/record_json.hpp"
#include "core/secure_random.hpp"
#include "db/data_dir.hpp"
#include "logging.hpp"
#include "velmora/common/ascii.hpp"
#include "velmora/common/unicode.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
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
// note again, or cutting a search excerpt from it, costs no second hash of its
// body; a read of a small body costs not even the file's opening and
// reading: the bytes checked are kept with the verdict and served while the
// file still looks as it did, so what is served is always what passed the
// check. Their JSON text (a note read's reply writes the body so) is kept
// beside them once made, so a note read again is not escaped again either.
// The file system stamps times from a clock that moves in ticks of a
// few milliseconds, so a write in the same tick as the last change could
// leave the look alone: a file changed less than `settled` before the check
// is checked again at its next read. Damage the file system cannot see
// (the disk's own) is caught once the verdict expires. Only whole bodies are
// remembered: a damaged one is checked, and logged, at every read.
class WholeBodies {
public:
    // Whether the file at `path` is known whole; with the checked bytes
    // when they were kept, and their JSON text once a note read made it
    // (null when not).
    struct Known {
        std::shared_ptr<std::string const> text;
        std::shared_ptr<std::string const> json;
    };

    // Which run of verdicts a check belongs to: notes_folder_replaced()
    // starts another, and a check that began in the old one keeps nothing.
    std::uint64_t epoch() const { return m_epoch.load(std::memory_order_acquire); }

    std::optional<Known> still_whole(std::string const& path, FileLook const& look, BodyCheck const& check)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_verdicts.find(path);
        if (found == m_verdicts.end())
            return std::nullopt;
        auto const& verdict = found->second;
        if (verdict.look == look && verdict.check.size == check.size && verdict.check.sha256 == check.sha256
            && std::chrono::steady_clock::now() - verdict.at < verdict_lifetime)
            return Known { verdict.text, verdict.json };
        erase(found);
        return std::nullopt;
    }

    // `text` is the file's checked content, `json` its JSON text when the
    // check made it (or null); small ones are kept for the next reads.
    // Nothing is remembered for a check that began in another epoch.
    void remember(std::string path, FileLook const& look, BodyCheck const& check, std::string_view text,
        std::shared_ptr<std::string const> json, std::uint64_t epoch)
    {
        auto const now = std::chrono::system_clock::now().time_since_epoch();
        if (now - std::chrono::nanoseconds(look.changed_ns) <= settled)
            return;
        bool const keep = text.size() <= max_kept_text;
        std::shared_ptr<std::string const> kept = keep ? std::make_shared<std::string const>(text) : nullptr;
        if (!keep)
            json = nullptr;
        auto const bytes = kept_size(kept, json);
        std::lock_guard lock(m_mutex);
        if (epoch != m_epoch.load(std::memory_order_relaxed))
            return;
        if (auto found = m_verdicts.find(path); found != m_verdicts.end())
            erase(found);
        if (m_verdicts.size() >= max_verdicts || m_kept_bytes + bytes > max_kept_bytes) {
            m_verdicts.clear();
            m_kept_bytes = 0;
        }
        m_kept_bytes += bytes;
        m_verdicts.emplace(std::move(path), Verdict { look, check, std::chrono::steady_clock::now(), std::move(kept), std::move(json) });
    }

    // The JSON text of `text`, a kept text still_whole() gave, made after
    // its verdict: kept with the verdict while it still holds that very
    // text and the kept bytes stay within their bound.
    void keep_json(std::string const& path, std::shared_ptr<std::string const> const& text, std::shared_ptr<std::string const> json,
        std::uint64_t epoch)
    {
        std::lock_guard lock(m_mutex);
        if (epoch != m_epoch.load(std::memory_order_relaxed))
            return;
        auto found = m_verdicts.find(path);
        if (found == m_verdicts.end() || found->second.text != text || found->second.json)
            return;
        if (m_kept_bytes + json->size() > max_kept_bytes)
            return;
        m_kept_bytes += json->size();
        found->second.json = std::move(json);
    }

    // A version no row names any more: its text leaves memory with it.
    void forget(std::string const& path)
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_verdicts.find(path); found != m_verdicts.end())
            erase(found);
    }

    // Another notes folder at the path: nothing known of the old one holds.
    void forget_all()
    {
        std::lock_guard lock(m_mutex);
        m_verdicts.clear();
        m_kept_bytes = 0;
        m_epoch.fetch_add(1, std::memory_order_acq_rel);
    }

private:
    static constexpr std::size_t max_verdicts = 16384;
    // What the kept texts (with their JSON texts) may take together, and
    // the largest text kept: the notes a clinic is reading fit, a large body
    // is read from its file.
    static constexpr std::size_t max_kept_bytes = 64 * 1024 * 1024;
    static constexpr std::size_t max_kept_text = 256 * 1024;
    static constexpr std::chrono::minutes verdict_lifetime { 10 };
    static constexpr std::chrono::seconds settled { 1 };

    struct Verdict {
        FileLook look;
        BodyCheck check;
        std::chrono::steady_clock::time_point at;
        std::shared_ptr<std::string const> text;
        std::shared_ptr<std::string const> json;
    };
    using Verdicts = std::unordered_map<std::string, Verdict>;

    // The kept texts and JSON texts count alike against max_kept_bytes.
    static std::size_t kept_size(std::shared_ptr<std::string const> const& text, std::shared_ptr<std::string const> const& json)
    {
        return (text ? text->size() : 0) + (json ? json->size() : 0);
    }

    void erase(Verdicts::iterator found)
    {
        m_kept_bytes -= kept_size(found->second.text, found->second.json);
        m_verdicts.erase(found);
    }

    std::mutex m_mutex;
    Verdicts m_verdicts;
    std::size_t m_kept_bytes = 0;
    std::atomic<std::uint64_t> m_epoch { 0 };
};

WholeBodies& whole_bodies()
{
    static WholeBodies verdicts;
    return verdicts;
}

// <data_dir>/notes held open, where the system looks names up in a held
// folder: a body is looked at and opened by its name in it, so a read does
// not have the system walk the data folder's whole path (half of the check
// of a body whose verdict is known). One folder is held at a time: the
// server has one data folder (tests take turns with theirs). The folder
// keeps the verdicts' epoch it was opened in, so after
// notes_folder_replaced() the next check opens whatever folder stands at
// the path then.
class HeldNotesFolder {
public:
    struct Folder {
        Folder(int fd, std::uint64_t epoch, fs::path::string_type data_dir, std::string text)
            : fd(fd)
            , epoch(epoch)
            , data_dir(std::move(data_dir))
            , text(std::move(text))
        {
        }
        Folder(Folder const&) = delete;
        Folder& operator=(Folder const&) = delete;
        // Closed once the last check using it is done.
        ~Folder() { os::close_file(fd); }

        int fd;
        std::uint64_t epoch;
        fs::path::string_type data_dir;
        std::string text; // the notes folder's path as text: how the verdicts' keys begin
    };

    // The notes folder of `data_dir`, held; null where names are not looked
    // up in folders, or when the folder does not open (each check then
    // tries again, and goes by the path).
    std::shared_ptr<Folder const> get(fs::path const& data_dir, std::uint64_t epoch)
    {
        if (!os::looks_up_in_folders)
            return nullptr;
        std::lock_guard lock(m_mutex);
        if (m_held && m_held->epoch == epoch && m_held->data_dir == data_dir.native())
            return m_held;
        m_held.reset();
        auto folder = notes_dir(data_dir);
        int fd = os::open_file(folder, os::Open::Folder);
        if (fd < 0)
            return nullptr;
        m_held = std::make_shared<Folder const>(fd, epoch, data_dir.native(), os::path_text(folder));
        return m_held;
    }

    // `stale` is no longer the folder at its path: let go if it is still held.
    void let_go(Folder const* stale)
    {
        std::lock_guard lock(m_mutex);
        if (m_held.get() == stale)
            m_held.reset();
    }

    void let_go()
    {
        std::lock_guard lock(m_mutex);
        m_held.reset();
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<Folder const> m_held;
};

HeldNotesFolder& held_notes_folder()
{
    static HeldNotesFolder folder;
    return folder;
}

// Where one body is looked at and opened: by its name in the held notes
// folder, or by its whole path.
struct BodyLocation {
    std::shared_ptr<HeldNotesFolder::Folder const> folder; // null: by `path`
    fs::path path;
    // The verdicts' key: the text of the body's path, the same whichever
    // way it is reached (retire_note_body forgets by it).
    std::string key;
    std::size_t name_at = 0; // where the name in `folder` starts in `key`

    char const* name() const { return key.c_str() + name_at; }
    int look(os::FileInfo& info) const { return folder ? os::path_info_in(folder->fd, name(), info) : os::path_info(path, info); }
    int open() const { return folder ? os::open_file_in(folder->fd, name(), os::Open::Read) : os::open_file(path, os::Open::Read); }
};

// Nothing when the stored name points outside the notes folder.
std::optional<BodyLocation> locate_body(fs::path const& data_dir, std::string_view body_path, std::uint64_t epoch)
{
    BodyLocation location;
    // What the server stores, a bare name, resolves to <notes>/<name>
    // (resolve_stored_path): its text is the folder's, a separator and the name.
    if (os::is_plain_file_name(body_path)) {
        if (auto folder = held_notes_folder().get(data_dir, epoch)) {
            location.key.reserve(folder->text.size() + 1 + body_path.size());
            location.key.append(folder->text).append(1, '/').append(body_path);
            location.name_at = folder->text.size() + 1;
            location.folder = std::move(folder);
            return location;
        }
    }
    auto path = resolve_stored_path(notes_dir(data_dir), body_path);
    if (!path)
        return std::nullopt;
    location.key = os::path_text(*path);
    location.path = std::move(*path);
    return location;
}

// Looks at the body's file: 0, or -1 with errno set. A name missing from
// the held folder is looked for by its path too: a folder removed and made
// anew at the path (by hand, or by a test) leaves the held one empty. When
// the path finds it, the held folder is let go and this check goes on by
// the path.
int look_at_body(BodyLocation& location, fs::path const& data_dir, os::FileInfo& info)
{
    if (location.look(info) == 0)
        return 0;
    if (!location.folder || errno != ENOENT)
        return -1;
    auto path = resolve_stored_path(notes_dir(data_dir), location.name());
    if (!path) {
        errno = ENOENT;
        return -1;
    }
    if (os::path_info(*path, info) != 0)
        return -1;
    held_notes_folder().let_go(location.folder.get());
    location.folder.reset();
    location.path = std::move(*path);
    return 0;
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

// What a check hands back besides its verdict.
enum class BodyForm {
    Verdict, // nothing: is the file whole?
    Text,    // the checked text
    Json,    // the checked text as a quoted JSON string
};

struct ServedBody {
    std::string text;                        // BodyForm::Text
    std::shared_ptr<std::string const> json; // BodyForm::Json
};

std::shared_ptr<std::string const> json_text_of(std::string_view text)
{
    std::string json;
    json_text::append_string(json, text);
    return std::make_shared<std::string const>(std::move(json));
}

// Why a body is not served, for the log; nothing when it is whole. What
// `form` asks for goes to `served`.
std::optional<std::string_view> body_fault(fs::path const& data_dir, std::string_view body_path, BodyCheck const& check,
    BodyForm form, ServedBody& served)
{
    // Taken first: a check that overlaps notes_folder_replaced() remembers nothing.
    auto const epoch = whole_bodies().epoch();
    auto location = locate_body(data_dir, body_path, epoch);
    if (!location)
        return "outside the notes folder";
    os::FileInfo info {};
    // A file known whole is not read at all; a small one's checked bytes
    // were kept, and its JSON text once a read made it.
    if (look_at_body(*location, data_dir, info) != 0)
        return open_fault(errno);
    if (info.regular) {
        if (auto known = whole_bodies().still_whole(location->key, FileLook(info), check)) {
            switch (form) {
            case BodyForm::Verdict:
                return std::nullopt;
            case BodyForm::Text:
                if (known->text) {
                    served.text = *known->text;
                    return std::nullopt;
                }
                break;
            case BodyForm::Json:
                if (known->json) {
                    served.json = std::move(known->json);
                    return std::nullopt;
                }
                if (known->text) {
                    served.json = json_text_of(*known->text);
                    whole_bodies().keep_json(location->key, known->text, served.json, epoch);
                    return std::nullopt;
                }
                break;
            }
        }
    }
    int fd = location->open();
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
    bool const known_whole = whole_file && whole_bodies().still_whole(location->key, FileLook(info), check);
    if (!known_whole) {
        if (auto fault = content_fault(*bytes, check))
            return fault;
    }
    if (form == BodyForm::Json)
        served.json = json_text_of(*bytes);
    if (whole_file && !known_whole)
        whole_bodies().remember(std::move(location->key), FileLook(info), check, *bytes, served.json, epoch);
    if (form == BodyForm::Text)
        served.text = std::move(*bytes);
    return std::nullopt;
}

void log_damaged_body(std::string_view note_id, std::string_view fault)
{
    log::error(log_target, "note body is damaged; not served", { log::text("note_id", std::string(note_id)), log::display("fault", std::string(fault)) });
}

} // namespace

Result<std::string> read_checked_note_body(fs::path const& data_dir, std::string_view note_id, std::string_view body_path,
    BodyCheck const& check)
{
    ServedBody served;
    if (auto fault = body_fault(data_dir, body_path, check, BodyForm::Text, served)) {
        log_damaged_body(note_id, *fault);
        return ApiError::BodyDamaged();
    }
    return std::move(served.text);
}

Result<std::shared_ptr<std::string const>> read_checked_note_body_json(fs::path const& data_dir, std::string_view note_id,
    std::string_view body_path, BodyCheck const& check)
{
    ServedBody served;
    if (auto fault = body_fault(data_dir, body_path, check, BodyForm::Json, served)) {
        log_damaged_body(note_id, *fault);
        return ApiError::BodyDamaged();
    }
    return std::move(served.json);
}

namespace {

// What the verdicts know of the body as its file looks now, found without
// opening the file.
std::optional<WholeBodies::Known> known_whole_as_it_looks(fs::path const& data_dir, std::string_view body_path, BodyCheck const& check)
{
    auto location = locate_body(data_dir, body_path, whole_bodies().epoch());
    if (!location)
        return std::nullopt;
    os::FileInfo info {};
    if (look_at_body(*location, data_dir, info) != 0 || !info.regular)
        return std::nullopt;
    return whole_bodies().still_whole(location->key, FileLook(info), check);
}

} // namespace

std::shared_ptr<std::string const> kept_note_body_json(fs::path const& data_dir, std::string_view body_path, BodyCheck const& check)
{
    auto known = known_whole_as_it_looks(data_dir, body_path, check);
    return known ? std::move(known->json) : nullptr;
}

bool note_body_known_whole(fs::path const& data_dir, std::string_view body_path, BodyCheck const& check)
{
    return known_whole_as_it_looks(data_dir, body_path, check).has_value();
}

bool note_body_is_whole(fs::path const& data_dir, std::string_view body_path, BodyCheck const& check)
{
    ServedBody unused;
    return !body_fault(data_dir, body_path, check, BodyForm::Verdict, unused);
}

void notes_folder_replaced()
{
    // The epoch first: a check that opens the folder again after this
    // opens the one at the path now.
    whole_bodies().forget_all();
    held_notes_folder().let_go();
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
