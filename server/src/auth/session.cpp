#include "auth/session.hpp"

#include "core/api_messages.hpp"
#include "core/secure_random.hpp"
#include "core/time_format.hpp"
#include "store/sessions.hpp"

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

    constexpr std::string_view hex_digits = "0123456789abcdef";
    std::string key;
    key.reserve(digest_length * 2);
    for (unsigned int index = 0; index < digest_length; ++index) {
        key.push_back(hex_digits[digest[index] >> 4]);
        key.push_back(hex_digits[digest[index] & 0x0F]);
    }
    return key;
}

std::string new_session_token()
{
    std::array<unsigned char, session_token_bytes> bytes {};
    fill_secure_random(bytes);
    return base64url_unpadded(bytes);
}

Result<void> insert_session(DbConnection& db, std::string_view key, std::string_view user_id,
    std::string_view expires_at, std::optional<std::string> const& user_agent, std::optional<std::string> const& ip)
{
    return store::insert_session(db, key, user_id, expires_at, user_agent, ip);
}

Result<Session> create_session_at(DbConnection& db, std::string_view user_id,
    std::optional<std::string> const& user_agent, std::optional<std::string> const& ip,
    std::chrono::system_clock::time_point now)
{
    Session session { new_session_token(), now + session_lifetime };
    TRY(insert_session(db, session_key(session.token), user_id, format_rfc3339(session.expires_at), user_agent, ip));
    return session;
}

Result<Session> create_session(DbConnection& db, std::string_view user_id,
    std::optional<std::string> const& user_agent, std::optional<std::string> const& ip)
{
    return create_session_at(db, user_id, user_agent, ip, std::chrono::system_clock::now());
}

Result<std::optional<LiveSession>> lookup_live_session_at(DbConnection& db, std::string_view token, std::chrono::system_clock::time_point now)
{
    auto row = TRY(store::find_session_user(db, session_key(token)));
    if (!row || !row->active)
        return std::optional<LiveSession>();

    auto expires_at = parse_rfc3339(row->expires_at);
    if (!expires_at)
        return ApiError::Internal(expires_at.error().message);
    if (*expires_at < TimeInstant::from(now))
        return std::optional<LiveSession>();

    auto role = parse_role(row->role);
    if (!role)
        return api_message::StoredRoleInvalid(row->role);

    return std::optional<LiveSession>(LiveSession {
        .user = AuthUser {
            .id = std::move(row->id),
            .email = std::move(row->email),
            .display_name = std::move(row->display_name),
            .role = *role,
        },
        .expires_at = *expires_at,
    });
}

Result<std::optional<AuthUser>> lookup_session_at(DbConnection& db, std::string_view token, std::chrono::system_clock::time_point now)
{
    auto session = TRY(lookup_live_session_at(db, token, now));
    if (!session)
        return std::optional<AuthUser>();
    return std::optional<AuthUser>(std::move(session->user));
}

Result<std::optional<AuthUser>> lookup_session(DbConnection& db, std::string_view token)
{
    return lookup_session_at(db, token, std::chrono::system_clock::now());
}

Result<std::optional<AuthUser>> lookup_session_locked(Database& database, std::string_view token)
{
    auto guard = database.lock();
    return lookup_session(*guard, token);
}

Result<std::optional<LiveSession>> lookup_live_session_locked(Database& database, std::string_view token)
{
    auto guard = database.lock();
    return lookup_live_session_at(*guard, token, std::chrono::system_clock::now());
}

Result<EndedSessions> delete_session(DbConnection& db, std::string_view token)
{
    return EndedSessions { TRY(store::delete_session_row(db, session_key(token))) };
}

Result<EndedSessions> delete_user_sessions(DbConnection& db, std::string_view user_id)
{
    return EndedSessions { TRY(store::delete_user_session_rows(db, user_id)) };
}

void close_ended_sessions(Notifier& notifier, EndedSessions const& ended)
{
    if (ended.keys.empty())
        return;
    notifier.sessions_ended(ended.keys);
}

Result<void> end_session(Database& database, Notifier& notifier, std::string_view token)
{
    auto ended = [&]() -> Result<EndedSessions> {
        auto guard = database.lock();
        return delete_session(*guard, token);
    }();
    if (!ended)
        return std::move(ended).error();
    close_ended_sessions(notifier, *ended);
    return {};
}

} // namespace velmora
