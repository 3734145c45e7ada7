#pragma once
// The texts of the intake routes, in one place: intake stations and the
// desktop client match these words exactly.

#include "core/api_error.hpp"

#include <string_view>

namespace velmora::intake_errors {

ApiError browse_forbidden();
ApiError read_forbidden();
ApiError apply_forbidden();
ApiError not_found(std::string_view intake_id);
// An intake that is no longer pending, with its stored status.
ApiError not_pending(std::string_view intake_id, std::string_view status);
ApiError name_underivable();
// The stored form text does not parse (written by other means than submit).
ApiError form_unreadable(std::string_view intake_id);

} // namespace velmora::intake_errors
