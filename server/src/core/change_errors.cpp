/*
 * Builds the errors the note and notebook change routes answer with. Each function picks an
 * ApiError kind and fills in its text; it checks nothing and keeps no state, so the caller decides
 * that the error applies and does the returning or throwing. Ids and names are copied into the
 * text by fmt::format, so a view passed in need only live until the call returns.
 */
#include "core/change_errors.hpp"

#include <fmt/format.h>

namespace velmora::change_errors {

// Hands NotFound the subject alone: id "7" gives "note 7", with no words saying it is missing. The
// notebook and attachment versions do the same, while grantee_not_found spells the condition out
// in its own text.
ApiError note_not_found(std::string_view note_id) { return ApiError::NotFound(fmt::format("note {}", note_id)); }
ApiError note_read_only(std::string_view note_id) { return ApiError::Forbidden(fmt::format("read-only access to note {}", note_id)); }
ApiError notebook_not_found(std::int64_t notebook_id) { return ApiError::NotFound(fmt::format("notebook {}", notebook_id)); }
// Differs from notebook_no_write only in naming limited access too, so it fits checks that limited
// access would have passed.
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
// The name goes between the quotes unescaped, so one that holds an apostrophe shows it as it is.
ApiError notebook_name_taken(std::string_view name) { return ApiError::Conflict(fmt::format("a notebook named '{}' already exists", name)); }
ApiError notebook_name_taken_by_other(std::string_view name)
{
    return ApiError::Conflict(fmt::format("another notebook is already named '{}'", name));
}
// Carries the note's id and not the offending path, so the stored path does not reach the client
// through this text.
ApiError body_path_outside(std::string_view note_id) { return ApiError::Io(fmt::format("note body path outside the notes folder: {}", note_id)); }

ApiError attachment_not_found(std::int64_t attachment_id) { return ApiError::NotFound(fmt::format("attachment {}", attachment_id)); }
ApiError expected_file_part() { return ApiError::BadRequest("expected multipart field 'file' with binary content"); }
// The prefix is what tells this apart from read_field when both pass on a reader's message: "bad
// boundary" becomes "multipart: bad boundary".
ApiError multipart(std::string_view reader_message) { return ApiError::BadRequest(fmt::format("multipart: {}", reader_message)); }
ApiError read_field(std::string_view reader_message) { return ApiError::BadRequest(fmt::format("read field: {}", reader_message)); }
ApiError notebook_delete_forbidden() { return ApiError::Forbidden("only the notebook owner or an admin can delete a notebook"); }

// The accepted levels are written out by hand, four here and two for notes, so a change to the
// levels must be repeated in these texts.
ApiError notebook_grant_level() { return ApiError::BadRequest("permission must be one of: read, write, admin, limited"); }
ApiError note_grant_level() { return ApiError::BadRequest("permission must be one of: read, write"); }
ApiError notebook_grants_forbidden() { return ApiError::Forbidden("only the notebook owner or a clinic admin can manage access"); }
ApiError note_grants_forbidden()
{
    return ApiError::Forbidden("only the note's author, the notebook owner, or an admin can manage sharing");
}
// One text covers both an unknown and an inactive user, so the answer does not reveal which it
// was.
ApiError grantee_not_found(std::string_view user_id) { return ApiError::NotFound(fmt::format("user {} not found or inactive", user_id)); }
ApiError grantee_owns_notebook() { return ApiError::Conflict("that user already owns this notebook"); }
ApiError grantee_wrote_note() { return ApiError::Conflict("that user is already the note's author"); }
ApiError no_notebook_grant(std::string_view user_id, std::int64_t notebook_id)
{
    return ApiError::NotFound(fmt::format("no acl row for user {} on notebook {}", user_id, notebook_id));
}
// Both parameters are string views, so swapped ids would still compile and only garble the text:
// the user comes first.
ApiError no_note_grant(std::string_view user_id, std::string_view note_id)
{
    return ApiError::NotFound(fmt::format("no acl row for user {} on note {}", user_id, note_id));
}

} // namespace velmora::change_errors
