#pragma once
// The server's one error type. Every handler answers either its reply or an
// ApiError; the conversion into a status and an {"error","code"} body lives in
// http/error_reply.cpp and nowhere else.

#include <ostream> // boost/core string_view needs it before beast/http/status.hpp

#include <boost/beast/http/status.hpp>

#include <string>
#include <string_view>

namespace velmora {

// X(variant, status, code, prefix, carries_detail)
// The prefix is joined to the detail with ": "; variants that carry nothing use
// the prefix alone as their whole text.
#define VELMORA_ENUMERATE_API_ERRORS(X)                                                      \
    X(Db, internal_server_error, "internal", "database error", true)                         \
    X(Io, internal_server_error, "internal", "i/o error", true)                              \
    X(Json, internal_server_error, "internal", "json error", true)                           \
    X(Argon2, internal_server_error, "internal", "argon2 error", true)                       \
    X(InvalidCredentials, unauthorized, "invalid_credentials", "invalid credentials", false) \
    X(Unauthenticated, unauthorized, "unauthenticated", "not authenticated", false)          \
    X(Forbidden, forbidden, "forbidden", "forbidden", true)                                  \
    X(NotFound, not_found, "not_found", "not found", true)                                   \
    X(BadRequest, bad_request, "bad_request", "bad request", true)                           \
    X(Conflict, conflict, "conflict", "conflict", true)                                      \
    X(Internal, internal_server_error, "internal", "internal", true)

enum class ApiErrorKind {
#define VELMORA_API_ERROR_ENUM(name, status, code, prefix, carries) name,
    VELMORA_ENUMERATE_API_ERRORS(VELMORA_API_ERROR_ENUM)
#undef VELMORA_API_ERROR_ENUM
};

class ApiError {
public:
    // Default-constructible because Result<T>::error() needs it on a value; never sent as such.
    ApiError()
        : m_kind(ApiErrorKind::Internal)
    {
    }
    ApiError(ApiErrorKind kind, std::string detail = {})
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

#define VELMORA_API_ERROR_FACTORY(name, status, code, prefix, carries) \
    static ApiError name(std::string detail = {}) { return ApiError(ApiErrorKind::name, std::move(detail)); }
    VELMORA_ENUMERATE_API_ERRORS(VELMORA_API_ERROR_FACTORY)
#undef VELMORA_API_ERROR_FACTORY

    ApiErrorKind kind() const { return m_kind; }
    // The carried text: the lower-level error's text for Db/Io/Json/Argon2.
    std::string const& detail() const { return m_detail; }

    boost::beast::http::status status() const;
    std::string_view code() const;
    // The display text sent as "error": prefix + ": " + detail, or the bare text.
    std::string message() const;
    // Log form: the variant name, with the carried value in parentheses.
    std::string debug_string() const;
    std::string_view variant_name() const;

    bool operator==(ApiError const&) const = default;

private:
    ApiErrorKind m_kind;
    std::string m_detail;
};

} // namespace velmora
