#pragma once
// A file an upload is spooled into before its long work starts: created new
// (O_EXCL, never following or replacing anything) under a name drawn from
// the secure random source, readable by the server alone, and removed when
// its owner lets go of it.

#include "core/result.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace velmora::blob {

class SpoolFile {
public:
    // "<folder>/<prefix><6 random letters or digits><suffix>"; a name
    // already taken is drawn again a few times.
    static Result<SpoolFile, std::error_code> create(std::filesystem::path const& folder, std::string_view prefix, std::string_view suffix);

    SpoolFile(SpoolFile&& other) noexcept;
    SpoolFile& operator=(SpoolFile&& other) noexcept;
    SpoolFile(SpoolFile const&) = delete;
    SpoolFile& operator=(SpoolFile const&) = delete;
    ~SpoolFile(); // closes and removes the file

    Result<void, std::error_code> write(std::string_view bytes);
    Result<void, std::error_code> close();
    std::filesystem::path const& path() const { return m_path; }

private:
    SpoolFile(std::filesystem::path path, int fd)
        : m_path(std::move(path))
        , m_fd(fd)
    {
    }
    void discard();

    std::filesystem::path m_path; // empty once moved from
    int m_fd = -1;
};

} // namespace velmora::blob
