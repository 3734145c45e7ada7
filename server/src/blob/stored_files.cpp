#include "blob/stored_files.hpp"
#include "blob/fd_write.hpp"

#include "core/api_messages.hpp"
#include "core/os_file.hpp"
#include "core/secure_random.hpp"
#include "db/data_dir.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include <cerrno>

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
    return os::is_plain_file_name(stored);
}

// Every component a plain name or a step up (checked by the lexical test
// after it): no device name or drive colon reaches the system on Windows,
// nor a drive-relative path ("C:name", which Windows reads from that
// drive's own current folder). Linux paths have no root name.
static bool has_plain_components(fs::path const& path)
{
    if (path.has_root_name() && !path.has_root_directory())
        return false;
    for (auto const& component : path.relative_path()) {
        auto text = os::path_text(component);
        if (!text.empty() && text != "." && text != ".." && !os::is_plain_file_name(text))
            return false;
    }
    return true;
}

std::optional<fs::path> resolve_stored_path(fs::path const& folder, std::string_view stored)
{
    if (is_bare_file_name(stored))
        return folder / stored;
    if (stored.find('\0') != std::string_view::npos)
        return std::nullopt;
    fs::path stored_path = os::path_from_text(stored);
    if (!has_plain_components(stored_path))
        return std::nullopt;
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
    int fd = os::open_file(path, os::Open::Read);
    if (fd < 0)
        return os::last_error();
    // Read straight into the string, asking for one byte more than the file
    // holds: a note read is then one read() and no copy, and a short read of
    // a regular file is its end. A file that grew meanwhile is read on.
    std::size_t expected = 0;
    os::FileInfo info;
    if (os::file_info(fd, info) == 0 && info.regular && info.size > 0)
        expected = static_cast<std::size_t>(info.size);
    std::string bytes;
    std::size_t filled = 0;
    bool regular = expected > 0;
    while (true) {
        if (filled == bytes.size())
            bytes.resize(filled == 0 && regular ? expected + 1 : std::max<std::size_t>(filled * 2, 64 * 1024));
        auto count = os::read_file(fd, bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            auto error = os::last_error();
            os::close_file(fd);
            return error;
        }
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
        if (regular && filled == expected && filled < bytes.size())
            break;
    }
    os::close_file(fd);
    bytes.resize(filled);
    return bytes;
}

namespace {

class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            os::close_file(m_fd);
    }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    int get() const { return m_fd; }
    // Closes now, reporting the error a deferred write may only show here.
    std::error_code close()
    {
        int fd = std::exchange(m_fd, -1);
        if (fd >= 0 && os::close_file(fd) != 0)
            return os::last_error();
        return {};
    }

private:
    int m_fd;
};

} // namespace

Result<StoredFile, std::error_code> open_for_reply(fs::path const& path)
{
    Fd fd(os::open_file(path, os::Open::Read));
    if (fd.get() < 0)
        return os::last_error();
    os::FileInfo info;
    if (os::file_info(fd.get(), info) != 0)
        return os::last_error();
    if (info.folder)
        return std::error_code(EISDIR, std::system_category());
    return StoredFile { path, info.size };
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

} // namespace velmora::blob
