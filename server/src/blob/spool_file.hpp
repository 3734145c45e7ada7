#pragma once
// A file an upload is spooled into before its long work starts: created new
// (O_EXCL, never following or replacing anything) under a name drawn from
// the secure random source, readable by the server alone, and removed when
// its owner lets go of it, unless it was put in place under another name.
// Every upload (attachments, ENEX imports, restores) lands in one of these;
// an attachment's is hashed while it is written, so its blob name is known
// without reading the file again.

#include "blob/fd_write.hpp"
#include "core/result.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::blob {

// Whether a spool computes the SHA-256 of what is written to it.
enum class Hashing { None, Sha256 };

class SpoolFile {
public:
    // "<folder>/<prefix><6 random letters or digits><suffix>"; a name
    // already taken is drawn again a few times. The folder must exist.
    static Result<SpoolFile, std::error_code> create(std::filesystem::path const& folder, std::string_view prefix, std::string_view suffix,
        Hashing hashing = Hashing::None);

    SpoolFile(SpoolFile&& other) noexcept;
    SpoolFile& operator=(SpoolFile&& other) noexcept;
    SpoolFile(SpoolFile const&) = delete;
    SpoolFile& operator=(SpoolFile const&) = delete;
    ~SpoolFile(); // closes and removes the file unless it was put in place

    // Writes (and hashes) the next bytes; an error once finished.
    Result<void, std::error_code> write(std::string_view bytes);
    // Flushes the data to the disk (unless `flush` is Later), closes the
    // file and fixes the hash. Nothing is written after it; a second call
    // does nothing.
    Result<void, std::error_code> finish(Flush flush = Flush::Later);

    std::filesystem::path const& path() const { return m_path; }
    // Bytes written so far.
    std::uint64_t size() const { return m_size; }
    // Lower-case hex, after finish() of a hashing spool; empty otherwise.
    std::string const& sha256() const { return m_sha256; }

    // Renames the finished file to `destination`, which it then belongs to:
    // this object no longer removes it.
    Result<void, std::error_code> rename_to(std::filesystem::path const& destination);
    // Closes and removes the file now.
    void discard();

private:
    SpoolFile(std::filesystem::path path, int fd);

    std::filesystem::path m_path; // empty once moved from, put in place or discarded
    int m_fd = -1;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> m_digest; // null without hashing
    std::uint64_t m_size = 0;
    std::string m_sha256;
};

} // namespace velmora::blob
