#pragma once
// The capture's output file, shared by the render and its completion: taken
// and released exactly once, and released when the last reference goes
// while it is still inside. Releasing removes the file (a failure is
// ignored) and then closes its handle.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::pdf {

class OutputFile {
public:
    // `release` removes the file and closes its handle; run once.
    OutputFile(std::filesystem::path path, std::function<void(std::filesystem::path const&)> release)
        : m_path(std::move(path))
        , m_release(std::move(release))
    {
    }
    OutputFile(OutputFile&& other) noexcept
        : m_path(std::move(other.m_path))
        , m_release(std::exchange(other.m_release, nullptr))
    {
    }
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile() { release(); }

    std::filesystem::path const& path() const { return m_path; }
    void release()
    {
        if (auto release = std::exchange(m_release, nullptr))
            release(m_path);
    }

private:
    std::filesystem::path m_path;
    std::function<void(std::filesystem::path const&)> m_release;
};

class OutputFileHolder {
public:
    explicit OutputFileHolder(OutputFile file)
    {
        m_file.emplace(std::move(file));
    }

    // Lock, take the record out, unlock, then release it outside the lock.
    void release()
    {
        std::optional<OutputFile> taken;
        {
            std::lock_guard guard(m_lock);
            if (m_file) {
                taken.emplace(std::move(*m_file));
                m_file.reset();
            }
        }
        // Goes here, its destructor releasing the file.
    }

private:
    std::mutex m_lock;
    std::optional<OutputFile> m_file;
};

} // namespace velmora::pdf
