/*
 * Supplies input bytes in chunks, from memory or from a stdio file. Each read fills the caller's
 * buffer as far as it can and returns the count, with 0 for a non-empty buffer meaning the end.
 * The memory source only views its bytes, so they must outlive it. The file source owns its
 * handle, which moves hand over.
 */
#include "velmora/enex/byte_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace velmora::enex {

MemorySource::MemorySource(std::string_view bytes)
    : m_remaining(bytes)
{
}

ReadOutcome MemorySource::read(std::span<char> buffer)
{
    std::size_t const count = std::min(buffer.size(), m_remaining.size());
    std::memcpy(buffer.data(), m_remaining.data(), count);
    m_remaining.remove_prefix(count);
    return count;
}

boost::system::result<FileSource, std::error_code> FileSource::open(std::filesystem::path const& path)
{
    // Cleared so that a stale value is not reported; EIO stands in when the failed call sets none.
    errno = 0;
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (!file)
        return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    // The readers keep their own fixed buffer; a second one in stdio would
    // only add a copy.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return FileSource(file);
}

FileSource::FileSource(std::FILE* file)
    : m_file(file)
{
}

FileSource::FileSource(FileSource&& other) noexcept
    : m_file(std::exchange(other.m_file, nullptr))
{
}

FileSource& FileSource::operator=(FileSource&& other) noexcept
{
    if (this != &other) {
        if (m_file)
            std::fclose(m_file);
        m_file = std::exchange(other.m_file, nullptr);
    }
    return *this;
}

FileSource::~FileSource()
{
    if (m_file)
        std::fclose(m_file);
}

ReadOutcome FileSource::read(std::span<char> buffer)
{
    errno = 0;
    std::size_t const count = std::fread(buffer.data(), 1, buffer.size(), m_file);
    // Zero alone is just the end of the file; bytes read before an error are still returned.
    if (count == 0 && std::ferror(m_file))
        return std::string(std::strerror(errno != 0 ? errno : EIO));
    return count;
}

} // namespace velmora::enex
