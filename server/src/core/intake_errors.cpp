/*
 * Builds the intake routes' errors from fixed or formatted texts; the functions test nothing
 * themselves, so callers check role and status first.
 */
#include "core/intake_errors.hpp"

#include <fmt/format.h>

namespace velmora::intake_errors {

ApiError browse_forbidden() { return ApiError::Forbidden("intake stations cannot browse the pending list"); }
ApiError read_forbidden() { return ApiError::Forbidden("intake stations cannot read past intakes"); }
ApiError apply_forbidden() { return ApiError::Forbidden("only doctors and admins can apply intakes"); }
ApiError not_found(std::string_view intake_id) { return ApiError::NotFound(fmt::format("intake {}", intake_id)); }
// The status is inserted as stored, so "applied" for intake 12 reads "intake 12 is already
// applied".
ApiError not_pending(std::string_view intake_id, std::string_view status)
{
    return ApiError::Conflict(fmt::format("intake {} is already {}", intake_id, status));
}
ApiError name_underivable() { return ApiError::BadRequest("could not derive a notebook name; pass notebook_name explicitly"); }
// Names only the intake, leaving out the parser's own message.
ApiError form_unreadable(std::string_view intake_id) { return ApiError::Json(fmt::format("stored form of intake {} is not valid JSON", intake_id)); }

} // namespace velmora::intake_errors
