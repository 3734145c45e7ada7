#pragma once
// Key derivation and the AES-256-GCM pass over a whole archive. The cipher
// runs incrementally over files, so memory stays the same whatever the size;
// the ciphertext and tag equal those of a one-shot encryption.

#include "backup/file_io.hpp"
#include "core/secret.hpp"
#include "core/api_error.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora {

using BackupTag = std::array<unsigned char, 16>;

// Argon2id v0x13, 19456 KiB, 2 passes, 1 lane, 32 bytes, no secret and no
// associated data, from the password bytes as given. A failure (a salt
// shorter than 8 bytes, say) is Internal "argon2 derive: {}".
Result<void> derive_backup_key(std::string_view password, std::span<unsigned char const> salt, BackupKey& key);

// Encrypts everything `in` has left into `out` and returns the tag.
// Failures: Internal "aes key: {}" or "aes encrypt: {}", Io for the files.
Result<BackupTag> encrypt_stream(BackupKey const& key, std::span<unsigned char const> nonce, File& in, File& out);

// Decrypts `length` bytes of `in` into `out` and checks `tag`. A tag that
// does not verify (wrong password, any damage) is Forbidden "wrong backup
// password"; `out` then holds unauthenticated bytes the caller must discard.
Result<void> decrypt_stream(BackupKey const& key, std::span<unsigned char const> nonce, File& in, std::uint64_t length,
    BackupTag const& tag, File& out);

} // namespace velmora
