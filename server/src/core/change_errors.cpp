#include "core/change_errors.hpp"

#include <fmt/format.h>

namespace velmora::change_errors {

ApiError note_not_found(std::string_view note_id) { return ApiError::NotFound(fmt::format("note {}", note_id)); }
ApiError note_read_only(std::string_view note_id) { return ApiError::Forbidden(fmt::format("read-only access to note {}", note_id)); }
ApiError notebook_not_found(std::int64_t notebook_id) { return ApiError::NotFound(fmt::format("notebook {}", notebook_id)); }
ApiError notebook_no_write_or_limited(std::int64_t notebook_id)
{
    return ApiError::Forbidden(fmt::format("no write/limited permission on notebook {}", notebook_id));
}
ApiError notebook_no_write(std::int64_t notebook_id) { return ApiError::Forbidden(fmt::format("no write permission on notebook {}", notebook_id)); }
ApiError title_required() { return ApiError::BadRequest("title is required"); }
ApiError title_empty() { return ApiError::BadRequest("title cannot be empty"); }
ApiError name_required() { return ApiError::BadRequest("name is required"); }
ApiError name_empty() { return ApiError::BadRequest("name cannot be empty"); }
ApiError notebook_create_role() { return ApiError::Forbidden("only admins and doctors can create notebooks"); }
ApiError notebook_name_taken(std::string_view name) { return ApiError::Conflict(fmt::format("a notebook named '{}' already exists", name)); }
ApiError notebook_name_taken_by_other(std::string_view name)
{
    return ApiError::Conflict(fmt::format("another notebook is already named '{}'", name));
}
ApiError body_path_outside(std::string_view note_id) { return ApiError::Io(fmt::format("note body path outside the notes folder: {}", note_id)); }

} // namespace velmora::change_errors
