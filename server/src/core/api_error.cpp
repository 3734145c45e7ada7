/*
 * Answers what an ApiError's kind means: status, code, form, name and texts. Each method expands
 * the same table, VELMORA_ENUMERATE_API_ERRORS, into a switch that picks out one or two columns,
 * so a new row gets its case everywhere at once. The return after each switch covers a value
 * outside the enumeration.
 */
#include "core/api_error.hpp"

namespace velmora {

namespace http = boost::beast::http;

http::status ApiError::status() const
{
    switch (m_kind) {
// A parameter called status would also replace that word inside http::status::, so this macro
// needs a different name for it.
#define VELMORA_API_ERROR_STATUS(name, http_status, code, prefix, carries, form) \
    case ApiErrorKind::name:                                               \
        return http::status::http_status;
        VELMORA_ENUMERATE_API_ERRORS(VELMORA_API_ERROR_STATUS)
#undef VELMORA_API_ERROR_STATUS
    }
    return http::status::internal_server_error;
}

// Empty for the plain kinds, which have no code.
std::string_view ApiError::code() const
{
    switch (m_kind) {
#define VELMORA_API_ERROR_CODE(name, status, code, prefix, carries, form) \
    case ApiErrorKind::name:                                        \
        return code;
        VELMORA_ENUMERATE_API_ERRORS(VELMORA_API_ERROR_CODE)
#undef VELMORA_API_ERROR_CODE
    }
    return "internal";
}

std::string_view ApiError::variant_name() const
{
    switch (m_kind) {
#define VELMORA_API_ERROR_NAME(name, status, code, prefix, carries, form) \
    case ApiErrorKind::name:                                        \
        return #name;
        VELMORA_ENUMERATE_API_ERRORS(VELMORA_API_ERROR_NAME)
#undef VELMORA_API_ERROR_NAME
    }
    return "Internal";
}

ApiErrorForm ApiError::form() const
{
    switch (m_kind) {
#define VELMORA_API_ERROR_FORM(name, status, code, prefix, carries, form) \
    case ApiErrorKind::name:                                              \
        return ApiErrorForm::form;
        VELMORA_ENUMERATE_API_ERRORS(VELMORA_API_ERROR_FORM)
#undef VELMORA_API_ERROR_FORM
    }
    return ApiErrorForm::json;
}

std::string ApiError::message() const
{
    // Has to come before the switch: plain rows have an empty prefix, so the join below would put
    // ": " in front of their text.
    if (form() == ApiErrorForm::plain)
        return m_detail;
    switch (m_kind) {
// NotFound with the detail "user 7" gives "not found: user 7". A kind that carries nothing ignores
// its detail.
#define VELMORA_API_ERROR_MESSAGE(name, status, code, prefix, carries, form) \
    case ApiErrorKind::name:                                           \
        return carries ? std::string(prefix ": ") + m_detail : std::string(prefix);
        VELMORA_ENUMERATE_API_ERRORS(VELMORA_API_ERROR_MESSAGE)
#undef VELMORA_API_ERROR_MESSAGE
    }
    return "internal: " + m_detail;
}

// Uses the variant name in place of the prefix, so the same error reads "NotFound(user 7)", for
// plain kinds too.
std::string ApiError::debug_string() const
{
    switch (m_kind) {
#define VELMORA_API_ERROR_DEBUG(name, status, code, prefix, carries, form) \
    case ApiErrorKind::name:                                         \
        return carries ? std::string(#name "(") + m_detail + ")" : std::string(#name);
        VELMORA_ENUMERATE_API_ERRORS(VELMORA_API_ERROR_DEBUG)
#undef VELMORA_API_ERROR_DEBUG
    }
    return "Internal";
}

} // namespace velmora
