// The Windows body of fs/create_file.hpp: CreateFileW with CREATE_NEW (an
// existing file fails) and FILE_FLAG_OPEN_REPARSE_POINT (a link planted at
// the name is never followed), the handle then held as a C runtime
// descriptor so the callers stay the same. Names that Windows maps to a
// device (CON, NUL, COM1, …, with any extension) are refused: writing to
// them would go to the device, not into the folder.
#include "fs/create_file.hpp"

#include "text/path_text.hpp"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <random>

namespace velmora::fs {

namespace {

std::error_code last_error() { return { static_cast<int>(GetLastError()), std::system_category() }; }
std::error_code errno_error() { return { errno, std::generic_category() }; }

bool bad_name(std::string_view name)
{
    return name.empty() || name.find_first_of(std::string_view("\0/\\:", 4)) != std::string_view::npos || is_reserved_device_name(name);
}

} // namespace

bool is_reserved_device_name(std::string_view name)
{
    // The part before the first dot, trailing blanks dropped, in any case.
    auto stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string upper;
    for (char c : stem)
        upper += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" || upper == "CONOUT$")
        return true;
    // COM1…COM9 and LPT1…LPT9, and their superscript-digit forms.
    for (std::string_view prefix : { "COM", "LPT" }) {
        if (upper.size() < 4 || upper.compare(0, 3, prefix) != 0)
            continue;
        std::string_view const digit = std::string_view(upper).substr(3);
        if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9')
            return true;
        if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3")
            return true;
    }
    return false;
}

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::_close(m_fd);
}

bool FileHandle::close()
{
    return ::_close(std::exchange(m_fd, -1)) == 0;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::_close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Result<FileHandle, std::error_code> create_new(std::filesystem::path const& dir, std::string_view name, unsigned)
{
    if (bad_name(name))
        return std::make_error_code(std::errc::invalid_argument);
    auto const path = dir / text::path_of(name);
    // Folders the page's text names may be long: the \\?\ form lifts the
    // 260-character limit where the system still applies it.
    auto const absolute = std::filesystem::absolute(path);
    std::wstring const target = absolute.native().size() >= MAX_PATH ? L"\\\\?\\" + absolute.native() : absolute.native();
    HANDLE const file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return last_error();
    int const fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return errno_error();
    }
    return FileHandle(fd);
}

Result<void, std::error_code> write_bytes(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // _write takes an unsigned int count.
        auto const chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
        auto const written = ::_write(fd, bytes.data(), chunk);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void, std::error_code> write_new(std::filesystem::path const& dir, std::string_view name, std::string_view bytes, unsigned mode)
{
    auto file = TRY(create_new(dir, name, mode));
    TRY(write_bytes(file.get(), bytes));
    if (!file.close())
        return errno_error();
    return {};
}

Result<void, std::error_code> replace(std::filesystem::path const& path, std::string_view bytes, unsigned mode)
{
    auto const dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    auto const name = text::path_utf8(path.filename());
    if (bad_name(name))
        return std::make_error_code(std::errc::invalid_argument);
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        auto const staged = "." + name + "." + std::to_string(random()) + ".part";
        auto file = create_new(dir, staged, mode);
        if (!file) {
            if ((file.error() == std::errc::file_exists || file.error().value() == ERROR_FILE_EXISTS) && attempt < 16)
                continue;
            return file.error();
        }
        auto const staged_path = dir / text::path_of(staged);
        auto written = write_bytes(file->get(), bytes);
        if (written && !file->close())
            written = errno_error();
        if (!written) {
            DeleteFileW(staged_path.c_str());
            return written.error();
        }
        // Replaces a file or a link at `path`; never writes through the link.
        if (!MoveFileExW(staged_path.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            auto const failure = last_error();
            DeleteFileW(staged_path.c_str());
            return failure;
        }
        return {};
    }
}

Result<FolderCheck, std::error_code> plain_folder_inside(std::filesystem::path const& dir, std::string_view child)
{
    if (child == "." || child == ".." || bad_name(child))
        return FolderCheck::NotPlain;
    auto const path = dir / text::path_of(child);
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return last_error();
    DWORD const attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_error();
    // A junction or link is a reparse point: not a plain folder.
    bool const plain = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    return plain ? FolderCheck::Plain : FolderCheck::NotPlain;
}

} // namespace velmora::fs
