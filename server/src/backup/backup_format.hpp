#pragma once
// The records of a .vmbak file and their JSON texts: the header that opens
// the file and the manifest inside the archive. Layout of a file:
//   "VMBK" | header length N (u32, little-endian) | header (N bytes of
//   compact JSON) | AES-256-GCM ciphertext of the ZIP archive | 16-byte tag.
// The header is not authenticated: a reader uses only the salt and nonce
// from it, so editing its other values leaves the file readable.

#include "core/result.hpp"
#include "velmora/common/version.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view backup_magic = "VMBK";
inline constexpr std::size_t backup_prefix_bytes = 8; // magic + header length
inline constexpr std::size_t backup_tag_bytes = 16;
inline constexpr std::size_t backup_salt_bytes = 16;
inline constexpr std::size_t backup_nonce_bytes = 12;
inline constexpr std::uint32_t backup_format_version = 1;
inline constexpr std::string_view backup_kdf = "argon2id";
inline constexpr std::string_view backup_source = "velmora-server " VELMORA_PRODUCT_VERSION;
inline constexpr std::string_view backup_server_version = product_version;
// A header is a few hundred bytes; a length field beyond this is not read
// into memory (it would let a 4 GiB claim allocate 4 GiB).
inline constexpr std::uint32_t max_backup_header_bytes = 64 * 1024;

struct ArgonParams {
    std::uint32_t m_kib = 19456;
    std::uint32_t t = 2;
    std::uint32_t p = 1;
    bool operator==(ArgonParams const&) const = default;
};

struct BackupHeader {
    std::uint32_t version = backup_format_version;
    std::string kdf { backup_kdf };
    ArgonParams argon2;
    std::string salt_b64;
    std::string nonce_b64;
    std::string created_at;
    std::string source { backup_source };
    bool operator==(BackupHeader const&) const = default;
};

struct BackupManifest {
    std::uint32_t format_version = backup_format_version;
    std::string source_server_version { backup_server_version };
    std::string created_at;
    std::int64_t user_count = 0;
    std::int64_t notebook_count = 0;
    std::int64_t note_count = 0;
    std::int64_t attachment_count = 0;
    bool operator==(BackupManifest const&) const = default;
};

// Compact JSON, keys in declaration order.
std::string write_backup_header(BackupHeader const& header);
// Two-space indented JSON, keys in declaration order, no final line break.
std::string write_backup_manifest(BackupManifest const& manifest);

// The strict readers shared by both records: every key required, none twice,
// unknown keys ignored, integers whole and in range of their type, and a
// record given as an array of its values in declaration order accepted.
// Trailing white space is allowed, anything else after the value is not.
// The error is the reader's message.
Result<BackupHeader, std::string> read_backup_header(std::string_view text);
Result<BackupManifest, std::string> read_backup_manifest(std::string_view text);

} // namespace velmora
