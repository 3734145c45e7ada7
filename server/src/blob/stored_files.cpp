#include "blob/stored_files.hpp"
#include "blob/fd_write.hpp"

#include "core/api_messages.hpp"
#include "core/secure_random.hpp"
#include "db/data_dir.hpp"
#include "store/note_tags.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::blob {

namespace fs = std::filesystem;

static bool lies_inside(fs::path const& folder, fs::path const& candidate)
{
    auto folder_end = folder.end();
    // A trailing separator leaves an empty last element; it is no component.
    if (folder_end != folder.begin() && std::prev(folder_end)->empty())
        --folder_end;
    auto inner = candidate.begin();
    for (auto outer = folder.begin(); outer != folder_end; ++outer, ++inner) {
        if (inner == candidate.end() || *inner != *outer)
            return false;
    }
    // Strictly below the folder, and not the folder itself spelled with a slash.
    return inner != candidate.end() && !inner->empty();
}

// What the server itself stores: one plain file name, nothing to resolve.
static bool is_bare_file_name(std::string_view stored)
{
    return !stored.empty() && stored != "." && stored != ".." && stored.find('/') == std::string_view::npos;
}

std::optional<fs::path> resolve_stored_path(fs::path const& folder, std::string_view stored)
{
    if (is_bare_file_name(stored))
        return folder / stored;
    fs::path stored_path { std::string(stored) };
    fs::path joined = stored_path.is_absolute() ? stored_path : folder / stored_path;
    // Both made absolute, so an absolute stored path inside a data directory
    // given as a relative path still counts as inside.
    std::error_code ignored;
    auto normal_folder = fs::absolute(folder, ignored).lexically_normal();
    auto normal_joined = fs::absolute(joined, ignored).lexically_normal();
    if (!lies_inside(normal_folder, normal_joined))
        return std::nullopt;
    // The normalised path is the one that was checked; the system would
    // resolve "x/.." through x, which need not be what the check saw.
    return normal_joined;
}

Result<std::string, std::error_code> read_whole_file(fs::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::error_code(errno, std::system_category());
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    while (true) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            std::error_code error(errno, std::system_category());
            ::close(fd);
            return error;
        }
        if (count == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return bytes;
}

namespace {

std::error_code last_error()
{
    return std::error_code(errno, std::system_category());
}

class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    int get() const { return m_fd; }
    // Closes now, reporting the error a deferred write may only show here.
    std::error_code close()
    {
        int fd = std::exchange(m_fd, -1);
        if (fd >= 0 && ::close(fd) != 0)
            return last_error();
        return {};
    }

private:
    int m_fd;
};

std::string hex(unsigned char const* bytes, unsigned length)
{
    std::string text;
    text.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i)
        text += fmt::format("{:02x}", bytes[i]);
    return text;
}

} // namespace

Result<StoredFile, std::error_code> open_for_reply(fs::path const& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return last_error();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return last_error();
    if (S_ISDIR(info.st_mode))
        return std::error_code(EISDIR, std::system_category());
    return StoredFile { path, static_cast<std::uint64_t>(info.st_size) };
}

Result<WrittenFile, std::error_code> write_file_atomically(fs::path const& destination, PieceSource next_piece)
{
    auto folder = destination.parent_path();
    auto temporary = folder / fmt::format(".{}.{}.tmp", destination.filename().string(), new_uuid_v4());
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return last_error();
    auto discard = [&](std::error_code error) -> Result<WrittenFile, std::error_code> {
        (void)fd.close();
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return error;
    };

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        return discard(std::make_error_code(std::errc::not_enough_memory));
    WrittenFile written;
    while (true) {
        auto piece = next_piece();
        if (!piece)
            return discard(piece.error());
        if (piece->empty())
            break;
        if (auto error = write_all(fd.get(), *piece))
            return discard(error);
        EVP_DigestUpdate(digest.get(), piece->data(), piece->size());
        written.size += piece->size();
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> hash {};
    unsigned hash_length = 0;
    EVP_DigestFinal_ex(digest.get(), hash.data(), &hash_length);
    written.sha256 = hex(hash.data(), hash_length);

    if (::fsync(fd.get()) != 0)
        return discard(last_error());
    if (auto error = fd.close()) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return error;
    }
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        auto error = last_error();
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return error;
    }
    // The rename itself lasts only once the folder's entry is on disk.
    Fd folder_fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() >= 0)
        (void)::fsync(folder_fd.get());
    return written;
}

std::string read_note_body(fs::path const& data_dir, std::string_view body_path)
{
    auto path = resolve_stored_path(notes_dir(data_dir), body_path);
    if (!path)
        return {};
    auto bytes = read_whole_file(*path);
    // Not lossy-decoded: a body that is not UTF-8 reads as no body at all.
    if (!bytes || !is_valid_utf8(*bytes))
        return {};
    return std::move(*bytes);
}

Result<void> store_note_body(DbConnection& db, fs::path const& data_dir, std::string_view note_id,
    std::string_view body_path, std::string_view title, std::string_view body)
{
    auto path = resolve_stored_path(notes_dir(data_dir), body_path);
    if (!path)
        return api_message::BodyPathOutside(note_id);
    bool sent = false;
    auto written = write_file_atomically(*path, [&]() -> Result<std::string, std::error_code> {
        if (sent)
            return std::string();
        sent = true;
        return std::string(body);
    });
    if (!written)
        return ApiError::Io(written.error().message());
    return store::replace_note_fts(db, note_id, title, body);
}

} // namespace velmora::blob
