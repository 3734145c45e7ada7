/*
 * Derives the archive key from a password with Argon2id and runs AES-256-GCM over files one chunk
 * at a time. Both stream functions take a ready context from start_cipher and own it, so it is
 * freed on every return. Encryption has its tag only after the final step. Decryption writes plain
 * text as it goes and learns at the final step whether the tag matches.
 */
#include "backup/backup_crypto.hpp"

#include "core/api_messages.hpp"

#include <argon2.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace velmora {

namespace {

// These costs shape the key as much as the password and salt do, so changing one makes existing
// backups impossible to open. Keep them equal to the ArgonParams defaults, which are what a new
// header records.
constexpr std::uint32_t argon_memory_kib = 19456;
constexpr std::uint32_t argon_passes = 2;
constexpr std::uint32_t argon_lanes = 1;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Reports the oldest queued error and clears the rest, so a later failure on this thread does not
// pick up a stale message.
std::string openssl_message()
{
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

enum class Direction { Encrypt, Decrypt };

Result<CipherContext> start_cipher(Direction direction, BackupKey const& key, std::span<unsigned char const> nonce)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return api_message::BackupAesKey(openssl_message());
    int encrypt = direction == Direction::Encrypt ? 1 : 0;
    // The order matters: the cipher is chosen first without a key, then the nonce length is set,
    // and only then are key and nonce loaded, because the last call reads as many nonce bytes as
    // the length in force.
    bool ok = EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1
        && EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt) == 1;
    if (!ok)
        return api_message::BackupAesKey(openssl_message());
    return context;
}

} // namespace

Result<void> derive_backup_key(std::string_view password, std::span<unsigned char const> salt, BackupKey& key)
{
    int rc = argon2id_hash_raw(argon_passes, argon_memory_kib, argon_lanes, password.data(), password.size(),
        salt.data(), salt.size(), key.data(), BackupKey::size);
    if (rc != ARGON2_OK) {
        key.wipe();
        return api_message::BackupArgon2Derive(argon2_error_message(rc));
    }
    return {};
}

Result<BackupTag> encrypt_stream(BackupKey const& key, std::span<unsigned char const> nonce, File& in, File& out)
{
    auto context = TRY(start_cipher(Direction::Encrypt, key, nonce));
    std::vector<unsigned char> plain(file_chunk_bytes);
    // The extra block is the headroom EVP may ask for beyond the input size.
    std::vector<unsigned char> cipher(file_chunk_bytes + EVP_MAX_BLOCK_LENGTH);
    for (;;) {
        auto n = TRY(in.read_some(plain));
        // End of input. An empty file gets here at once and still goes through the final step,
        // which gives it a tag.
        if (n == 0)
            break;
        int produced = 0;
        if (EVP_EncryptUpdate(context.get(), cipher.data(), &produced, plain.data(), static_cast<int>(n)) != 1)
            return api_message::BackupAesEncrypt(openssl_message());
        TRY(out.write_all(std::span<unsigned char const>(cipher.data(), static_cast<std::size_t>(produced))));
    }
    int produced = 0;
    if (EVP_EncryptFinal_ex(context.get(), cipher.data(), &produced) != 1)
        return api_message::BackupAesEncrypt(openssl_message());
    TRY(out.write_all(std::span<unsigned char const>(cipher.data(), static_cast<std::size_t>(produced))));
    BackupTag tag {};
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1)
        return api_message::BackupAesEncrypt(openssl_message());
    return tag;
}

Result<void> decrypt_stream(BackupKey const& key, std::span<unsigned char const> nonce, File& in, std::uint64_t length,
    BackupTag const& tag, File& out)
{
    auto context = TRY(start_cipher(Direction::Decrypt, key, nonce));
    std::vector<unsigned char> cipher(file_chunk_bytes);
    std::vector<unsigned char> plain(file_chunk_bytes + EVP_MAX_BLOCK_LENGTH);
    std::uint64_t left = length;
    while (left > 0) {
        // Capped at what is left, so the tag that follows the ciphertext in a backup file is never
        // fed to the cipher.
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, cipher.size()));
        TRY(in.read_exactly(std::span(cipher.data(), want)));
        left -= want;
        int produced = 0;
        if (EVP_DecryptUpdate(context.get(), plain.data(), &produced, cipher.data(), static_cast<int>(want)) != 1)
            return api_message::BackupWrongPassword();
        TRY(out.write_all(std::span<unsigned char const>(plain.data(), static_cast<std::size_t>(produced))));
    }
    // The control call wants a pointer to mutable bytes, hence the copy of the const tag.
    auto expected = tag;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected.size()), expected.data()) != 1)
        return api_message::BackupAesKey(openssl_message());
    int produced = 0;
    // GCM holds back no plain text, so nothing is written here; the call is made for the tag
    // comparison.
    if (EVP_DecryptFinal_ex(context.get(), plain.data(), &produced) != 1) {
        ERR_clear_error();
        return api_message::BackupWrongPassword();
    }
    return {};
}

} // namespace velmora
