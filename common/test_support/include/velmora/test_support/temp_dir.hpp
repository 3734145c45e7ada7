#pragma once
// A fresh, empty directory for one test, removed with everything in it when
// the object goes. Tests never share a path, so they may run in parallel.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::test {

class TempDir {
public:
    TempDir()
    {
#ifdef _WIN32
        // No mkdtemp on Windows: a random name, drawn again while taken.
        std::random_device source;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() / ("velmora-test-" + std::to_string(source()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error))
                m_path = candidate;
        }
        if (m_path.empty())
            throw std::system_error(EEXIST, std::generic_category(), "creating a temporary directory");
#else
        auto pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "creating a temporary directory");
        m_path = pattern;
#endif
    }

    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }

    // A path inside the directory (nothing is created).
    std::filesystem::path operator/(std::filesystem::path const& relative) const { return m_path / relative; }

    // Writes `contents` to `relative` (creating missing parents) and returns its full path.
    std::filesystem::path write_file(std::filesystem::path const& relative, std::string_view contents) const
    {
        auto const target = m_path / relative;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        out.close();
        if (!out)
            throw std::system_error(errno, std::generic_category(), "writing " + target.string());
        return target;
    }

private:
    std::filesystem::path m_path;
};

} // namespace velmora::test
