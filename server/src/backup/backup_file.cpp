/*
 * Writes and reads the sealed container. seal_backup lays the parts down front to back in one
 * pass, while open_backup checks the prefix and header, derives the key, and then fetches the tag
 * from the end before it streams the ciphertext. Both guard the output path before creating the
 * file and release that guard as their last step, so an early return does not leave a partial
 * result.
 */
#include "backup/backup_file.hpp"

#include "backup/backup_crypto.hpp"
#include "core/api_messages.hpp"
#include "backup/file_io.hpp"
#include "backup/temp_path.hpp"
#include "core/secure_random.hpp"
#include "core/time_format.hpp"
#include "velmora/common/base64.hpp"

#include <array>
#include <cstring>
#include <system_error>

namespace velmora {

namespace {

// Shifts make the result independent of the host's byte order: 300 is 0x012C and becomes 2C 01 00
// 00.
std::array<unsigned char, 4> little_endian(std::uint32_t value)
{
    return { static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 24) };
}

// Each byte is widened before its shift, since a byte promoted to int could overflow when moved up
// 24 bits. 2C 01 00 00 gives 44 + 256 = 300.
std::uint32_t read_little_endian(unsigned char const* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 | static_cast<std::uint32_t>(bytes[2]) << 16
        | static_cast<std::uint32_t>(bytes[3]) << 24;
}

} // namespace

Result<void> seal_backup(std::filesystem::path const& archive, std::filesystem::path const& out, std::string_view password)
{
    auto in = TRY(File::open_for_reading(archive));
    // Declared before the File so that it is destroyed after it: on an early return the file
    // object goes first, then the path is removed.
    TempPath remove_out(out);
    auto file = TRY(File::create(out));

    std::array<unsigned char, backup_salt_bytes> salt {};
    fill_secure_random(salt);
    BackupKey key;
    TRY(derive_backup_key(password, salt, key));
    std::array<unsigned char, backup_nonce_bytes> nonce {};
    fill_secure_random(nonce);

    // The header goes before the ciphertext in the file, so it is made
    // first; it carries nothing the encryption produces.
    BackupHeader header;
    header.salt_b64 = base64_encode(salt);
    header.nonce_b64 = base64_encode(nonce);
    header.created_at = now_rfc3339();
    auto header_text = write_backup_header(header);

    TRY(file.write_all(backup_magic));
    auto length = little_endian(static_cast<std::uint32_t>(header_text.size()));
    TRY(file.write_all(std::span<unsigned char const>(length)));
    TRY(file.write_all(header_text));
    auto tag = TRY(encrypt_stream(key, nonce, in, file));
    key.wipe();
    TRY(file.write_all(std::span<unsigned char const>(tag)));
    // Sync and close can still fail, so the guard is released only after both.
    TRY(file.sync());
    TRY(file.close());
    remove_out.release();
    return {};
}

Result<void> open_backup(std::filesystem::path const& in, std::string_view password, std::filesystem::path const& archive_out)
{
    auto file = TRY(File::open_for_reading(in));
    std::uint64_t const size = TRY(file.size());

    std::array<unsigned char, backup_prefix_bytes> prefix {};
    if (size < prefix.size())
        return api_message::BackupWrongMagic();
    TRY(file.read_exactly(prefix));
    if (std::memcmp(prefix.data(), backup_magic.data(), backup_magic.size()) != 0)
        return api_message::BackupWrongMagic();
    // Kept in 64 bits so the sum below cannot wrap: a claimed length of 4294967295 adds up to
    // 4294967319, not 23.
    std::uint64_t const header_length = read_little_endian(prefix.data() + backup_magic.size());
    // Also keeps cipher_length from going below zero. A 300-byte header needs a file of at least
    // 324 bytes, and exactly 324 means an empty ciphertext.
    if (size < header_length + backup_prefix_bytes + backup_tag_bytes)
        return api_message::BackupTruncated();
    if (header_length > max_backup_header_bytes)
        return api_message::BackupMalformedHeader(fmt::format("header of {} bytes exceeds the limit of {} bytes", header_length, max_backup_header_bytes));

    std::string header_text(static_cast<std::size_t>(header_length), '\0');
    TRY(file.read_exactly(std::span(reinterpret_cast<unsigned char*>(header_text.data()), header_text.size())));
    auto header = read_backup_header(header_text);
    if (!header)
        return api_message::BackupMalformedHeader(header.error());
    if (header->version != backup_format_version)
        return api_message::BackupUnsupportedVersion(header->version);
    if (header->kdf != backup_kdf)
        return api_message::BackupUnsupportedKdf(header->kdf);
    auto salt = base64_decode_strict(header->salt_b64);
    if (!salt)
        return api_message::BackupBadSalt(salt.error());
    auto nonce = base64_decode_strict(header->nonce_b64);
    if (!nonce)
        return api_message::BackupBadNonce(nonce.error());
    // start_cipher accepts the nonce length it is given, so the fixed length has to be enforced
    // here.
    if (nonce->size() != backup_nonce_bytes)
        return api_message::BackupNonceLength();

    // The header's own Argon2 values are never used: the parameters are
    // fixed, so an edited header cannot make the server spend more memory.
    BackupKey key;
    TRY(derive_backup_key(password, *salt, key));

    std::uint64_t const cipher_start = backup_prefix_bytes + header_length;
    // For a 1000-byte file with a 300-byte header, the ciphertext starts at 308 and has 1000 - 308
    // - 16 = 676 bytes.
    std::uint64_t const cipher_length = size - cipher_start - backup_tag_bytes;
    BackupTag tag {};
    TRY(file.seek(size - backup_tag_bytes));
    TRY(file.read_exactly(tag));
    // decrypt_stream reads from the current position, so go back after fetching the tag.
    TRY(file.seek(cipher_start));

    TempPath remove_archive(archive_out);
    auto out = TRY(File::create(archive_out));
    TRY(decrypt_stream(key, *nonce, file, cipher_length, tag, out));
    key.wipe();
    TRY(out.close());
    remove_archive.release();
    return {};
}

} // namespace velmora
