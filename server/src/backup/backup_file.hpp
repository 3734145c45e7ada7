#pragma once
// Sealing an archive into a .vmbak file and opening one again, both streamed
// from file to file.

#include "backup/backup_format.hpp"
#include "core/secret.hpp"
#include "core/api_error.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace velmora {

// Writes the .vmbak file for `archive` at `out`: fresh salt and nonce, the
// key derived from `password`, the header, then ciphertext and tag. The key
// is wiped on every return.
Result<void> seal_backup(std::filesystem::path const& archive, std::filesystem::path const& out, std::string_view password);

// Checks `in` in the reader's order (magic, length, header, version, kdf,
// salt, nonce, key, tag) and writes the decrypted archive to `archive_out`.
// `archive_out` is removed again unless the tag verified, so a caller never
// sees unauthenticated bytes. The key is wiped on every return.
Result<void> open_backup(std::filesystem::path const& in, std::string_view password, std::filesystem::path const& archive_out);

} // namespace velmora
