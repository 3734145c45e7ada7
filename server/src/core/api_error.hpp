#pragma once
// The server's one error type. Every handler answers either its reply or an
// ApiError; the conversion into a status and a body (an {"error","code"}
// object, or the HTTP layer's plain text) is error_reply in http/reply.cpp
// and nowhere else.

#include <ostream> // boost/core string_view needs it before beast/http/status.hpp

#include <boost/beast/http/status.hpp>

#include <string>
#include <string_view>

namespace velmora {

// X(variant, status, code, prefix, carries_detail, form)
// The prefix is joined to the detail with ": "; variants that carry nothing use
// the prefix alone as their whole text. The `json` form answers
// {"error","code"}; the `plain` form is the HTTP layer's own refusal (body
// decoding, path and query values, the WebSocket upgrade): its detail is the
// whole text/plain body, and it has no code.
#define VELMORA_ENUMERATE_API_ERRORS(X)                                                            \
    X(Db, internal_server_error, "internal", "database error", true, json)                         \
    X(Io, internal_server_error, "internal", "i/o error", true, json)                              \
    X(Json, internal_server_error, "internal", "json error", true, json)                           \
    X(Argon2, internal_server_error, "internal", "argon2 error", true, json)                       \
    X(InvalidCredentials, unauthorized, "invalid_credentials", "invalid credentials", false, json) \
    X(Unauthenticated, unauthorized, "unauthenticated", "not authenticated", false, json)          \
    X(Forbidden, forbidden, "forbidden", "forbidden", true, json)                                  \
    X(NotFound, not_found, "not_found", "not found", true, json)                                   \
    X(BadRequest, bad_request, "bad_request", "bad request", true, json)                           \
    X(Conflict, conflict, "conflict", "conflict", true, json)                                      \
    X(Internal, internal_server_error, "internal", "internal", true, json)                         \
    X(Unavailable, service_unavailable, "unavailable", "service unavailable", true, json)          \
    X(TooManyRequests, too_many_requests, "too_many_requests", "too many requests", true, json)    \
    X(PayloadTooLarge, payload_too_large, "payload_too_large", "payload too large", true, json)    \
    X(InsufficientStorage, insufficient_storage, "insufficient_storage", "insufficient storage", true, json) \
    X(BodyDamaged, internal_server_error, "damaged",                                               \
        "this note's text is damaged on the server; ask the administrator to restore it", false, json) \
    X(NotDurable, service_unavailable, "not_durable",                                             \
        "saved but not yet safe on disk; the server is stopping", false, json)                    \
    X(PlainBadRequest, bad_request, "", "", true, plain)                                           \
    X(PlainUnauthorized, unauthorized, "", "", true, plain)                                        \
    X(PlainMethodNotAllowed, method_not_allowed, "", "", true, plain)                              \
    X(PlainPayloadTooLarge, payload_too_large, "", "", true, plain)                                \
    X(PlainUnsupportedMediaType, unsupported_media_type, "", "", true, plain)                      \
    X(PlainUnprocessable, unprocessable_entity, "", "", true, plain)                               \
    X(PlainUpgradeRequired, upgrade_required, "", "", true, plain)                                 \
    X(PlainInternal, internal_server_error, "", "", true, plain)                                   \
    X(PlainUnavailable, service_unavailable, "", "", true, plain)

// How an error's reply body is written.
enum class ApiErrorForm { json, plain };

enum class ApiErrorKind {
#define VELMORA_API_ERROR_ENUM(name, status, code, prefix, carries, form) name,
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

#define VELMORA_API_ERROR_FACTORY(name, status, code, prefix, carries, form) \
    static ApiError name(std::string detail = {}) { return ApiError(ApiErrorKind::name, std::move(detail)); }
    VELMORA_ENUMERATE_API_ERRORS(VELMORA_API_ERROR_FACTORY)
#undef VELMORA_API_ERROR_FACTORY

    ApiErrorKind kind() const { return m_kind; }
    // The carried text: the lower-level error's text for Db/Io/Json/Argon2.
    std::string const& detail() const { return m_detail; }

    boost::beast::http::status status() const;
    std::string_view code() const;
    ApiErrorForm form() const;
    // The display text sent as "error": prefix + ": " + detail, or the bare
    // text; for the plain form, the detail alone.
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
