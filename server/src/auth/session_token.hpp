#pragma once
// A session's token and its stored key. The token itself is never stored:
// `sessions.token` holds its SHA-256, so a copied database or backup grants
// no session. No database here: the store's session rows and the session
// lookup both build on this.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Sessions last twelve hours from sign-in; use never extends them.
constexpr std::chrono::seconds session_lifetime { 43'200 };
// 32 random bytes: 43 characters of unpadded URL-safe base64.
constexpr std::size_t session_token_bytes = 32;

struct Session {
    std::string token; // what the client presents; not stored
    std::chrono::system_clock::time_point expires_at;
};

// The stored key of a token: its SHA-256 as lower-case hex (64 characters).
std::string session_key(std::string_view token);

// A fresh token from the system random source; throws std::system_error when that fails.
std::string new_session_token();

} // namespace velmora
