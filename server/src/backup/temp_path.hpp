#pragma once
// A file or folder that exists only for one operation: removed, with all it
// holds, when the owner goes away, however the operation ended. A failure to
// remove it is ignored (the start-up sweep catches what is left).

#include <filesystem>
#include <system_error>
#include <utility>

namespace velmora {

class TempPath {
public:
    explicit TempPath(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    TempPath(TempPath&& other) noexcept
        : m_path(std::exchange(other.m_path, {}))
    {
    }
    TempPath& operator=(TempPath&&) = delete;
    TempPath(TempPath const&) = delete;
    TempPath& operator=(TempPath const&) = delete;
    ~TempPath() { remove(); }

    std::filesystem::path const& path() const { return m_path; }
    // Keeps the file: the operation succeeded and someone else owns it now.
    void release() { m_path.clear(); }
    void remove()
    {
        if (m_path.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        m_path.clear();
    }

private:
    std::filesystem::path m_path;
};

} // namespace velmora
