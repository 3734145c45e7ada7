#pragma once
// The bulk ENEX import's upload: the file is streamed from disk to the
// server's import route as a multipart form with a declared length, so
// memory stays flat whatever its size, and the import's summary is handed
// to the page. The session token travels only in the request's header.

#include "error/app_error.hpp"

#include "velmora/common/decode_error.hpp"
#include "velmora/common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::upload {

struct UploadEnexArgs {
    std::string server_url;
    std::string bearer_token;
    std::string file_path;
    std::optional<std::string> notebook_name;
    std::optional<std::string> job_id;
};

Result<UploadEnexArgs, DecodeError> read_upload_enex_args(nlohmann::json const& value);

struct UploadEnexNotebookSummary {
    std::int64_t notebook_id = 0;
    std::string notebook_name;
    std::uint64_t notes = 0;
    bool is_patient_docket = false;
};

struct UploadEnexErrorEntry {
    std::string title;
    std::string message;
    std::string phase; // empty when the server gave none
};

struct UploadEnexResponse {
    std::int64_t notebook_id = 0;
    std::string notebook_name;
    std::uint64_t notes_imported = 0;
    std::uint64_t attachments_imported = 0;
    std::vector<std::string> errors;
    std::vector<UploadEnexNotebookSummary> notebooks;
    std::uint64_t templates_imported = 0;
    std::uint64_t patient_notes_routed = 0;
    std::uint64_t masters_generated = 0;
    std::vector<UploadEnexErrorEntry> error_details;
};

// The server's reply: members in any order, unknown ones ignored, the
// optional ones defaulted.
Result<UploadEnexResponse, DecodeError> read_upload_enex_response(nlohmann::json const& value);
// All ten members in the page's order.
nlohmann::ordered_json to_json(UploadEnexResponse const& response);

// server_url without its trailing "/" + "/api/admin/import-enex", with
// "?job_id=" when the id is made only of ASCII letters, digits and "-".
std::string upload_url(std::string_view server_url, std::optional<std::string> const& job_id);

// Whether the server URL names its scheme as http:// or https:// (in any
// case). An HTTP library reads a URL without one ("127.0.0.1:8443") as
// http of its own accord; the upload, which carries the session token,
// goes only where the URL plainly says.
bool is_http_url(std::string_view server_url);

// The last normal component of the path (trailing "/" and "." components
// skipped), or "upload.enex" when it ends in ".." or has none.
std::string upload_file_name(std::string_view file_path);

// "Forbidden" for 403; empty for a status the table lacks.
std::string_view reason_phrase(long status);

// Once at start-up, before any thread exists: libcurl's global set-up.
void init_http_once();

// The whole command: the summary, or the failure text.
Result<nlohmann::ordered_json, error::AppError> upload_enex_file(UploadEnexArgs const& args);

} // namespace velmora::upload
