#include "auth/session.hpp"

#include "core/secure_random.hpp"
#include "core/time_format.hpp"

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
    return db.execute("INSERT INTO sessions (token, user_id, expires_at, user_agent, ip) VALUES (?1, ?2, ?3, ?4, ?5)",
        key, user_id, expires_at, user_agent, ip);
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
    auto statement = TRY(db.prepare("SELECT u.id, u.email, u.display_name, u.role, u.active, s.expires_at "
                                    "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token = ?1"));
    TRY(statement.bind(1, session_key(token)));
    if (!TRY(statement.step()))
        return std::optional<LiveSession>();
    if (TRY(statement.integer(4)) == 0)
        return std::optional<LiveSession>();

    auto expires_text = TRY(statement.text(5));
    auto expires_at = parse_rfc3339(expires_text);
    if (!expires_at)
        return ApiError::Internal(expires_at.error().message);
    if (*expires_at < TimeInstant::from(now))
        return std::optional<LiveSession>();

    auto role_name = TRY(statement.text(3));
    auto role = parse_role(role_name);
    if (!role)
        return ApiError::Internal("bad role: " + role_name);

    return std::optional<LiveSession>(LiveSession {
        .user = AuthUser {
            .id = TRY(statement.text(0)),
            .email = TRY(statement.text(1)),
            .display_name = TRY(statement.text(2)),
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

namespace {

// Runs a DELETE … RETURNING token and collects the keys it removed.
Result<EndedSessions> collect_deleted_keys(Statement statement)
{
    EndedSessions ended;
    while (TRY(statement.step()))
        ended.keys.push_back(TRY(statement.text(0)));
    return ended;
}

} // namespace

Result<EndedSessions> delete_session(DbConnection& db, std::string_view token)
{
    auto statement = TRY(db.prepare("DELETE FROM sessions WHERE token = ?1 RETURNING token"));
    TRY(statement.bind(1, session_key(token)));
    return collect_deleted_keys(std::move(statement));
}

Result<EndedSessions> delete_user_sessions(DbConnection& db, std::string_view user_id)
{
    auto statement = TRY(db.prepare("DELETE FROM sessions WHERE user_id = ?1 RETURNING token"));
    TRY(statement.bind(1, user_id));
    return collect_deleted_keys(std::move(statement));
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
