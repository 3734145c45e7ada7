#include "auth/session_token.hpp"

#include "core/secure_random.hpp"
#include "velmora/common/ascii.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace velmora {

namespace {

// Fetched once: every request hashes its token, and EVP_sha256() makes
// OpenSSL look the algorithm up in its provider store (under a lock) on
// each use.
EVP_MD const* sha256()
{
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
}

} // namespace

std::string session_key(std::string_view token)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int digest_length = 0;
    if (EVP_Digest(token.data(), token.size(), digest.data(), &digest_length, sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 of a session token failed"); // only on a broken OpenSSL

    return hex_lower(std::span(digest.data(), digest_length));
}

std::string new_session_token()
{
    std::array<unsigned char, session_token_bytes> bytes {};
    fill_secure_random(bytes);
    return base64url_unpadded(bytes);
}

} // namespace velmora
