#pragma once
// The texts of the note and docket change routes, in one place: clients and
// their tests match these words exactly.

#include "core/api_error.hpp"

#include <cstdint>
#include <string_view>

namespace velmora::change_errors {

ApiError note_not_found(std::string_view note_id);
ApiError note_read_only(std::string_view note_id);
ApiError notebook_not_found(std::int64_t notebook_id);
// A note may be added (or a master note repaired) with limited access, not read.
ApiError notebook_no_write_or_limited(std::int64_t notebook_id);
ApiError notebook_no_write(std::int64_t notebook_id);
ApiError title_required();
ApiError title_empty();
ApiError name_required();
ApiError name_empty();
ApiError notebook_create_role();
ApiError notebook_name_taken(std::string_view name);
ApiError notebook_name_taken_by_other(std::string_view name);
// A stored body path that leads outside the notes folder is never written.
ApiError body_path_outside(std::string_view note_id);

// Attachments and docket deletion.
ApiError attachment_not_found(std::int64_t attachment_id);
ApiError expected_file_part();
ApiError multipart(std::string_view reader_message);  // the form's structure
ApiError read_field(std::string_view reader_message); // the file part's bytes
ApiError notebook_delete_forbidden();

// Grants.
ApiError notebook_grant_level();
ApiError note_grant_level();
ApiError notebook_grants_forbidden();
ApiError note_grants_forbidden();
ApiError grantee_not_found(std::string_view user_id);
ApiError grantee_owns_notebook();
ApiError grantee_wrote_note();
ApiError no_notebook_grant(std::string_view user_id, std::int64_t notebook_id);
ApiError no_note_grant(std::string_view user_id, std::string_view note_id);

} // namespace velmora::change_errors
