#pragma once
// POST /admin/import-enex's upload: the form read to a spool in the data
// directory's imports folder as it arrives (on the blocking pool), then the
// import task that owns it. The spool is removed when the task ends or the
// upload fails; start-up sweeps what a crash left there.

#include "app_state.hpp"
#include "blob/spool_file.hpp"
#include "core/result.hpp"
#include "core/write_gate.hpp"
#include "enex_import/import_task.hpp"
#include "http/request.hpp"
#include "jobs/job_runner.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::enex_import {

// A complete upload: the last `file` part spooled, with the form's names.
struct EnexUpload {
    blob::SpoolFile file;
    std::optional<std::string> file_name;
    std::optional<std::string> notebook_name;
    std::uint64_t bytes_received = 0; // every file part's
};

// Reads the form (multipart parts `file` and `notebook_name`; `boundary`
// from its content type) into <data_dir>/.imports, telling `uploading` the
// bytes received as they come. Errors, with the text the job ends with: the
// folder or spool failing, the form's ("read chunk: …", "read field: …",
// "multipart: …"), no file part, an empty upload.
boost::asio::awaitable<Result<EnexUpload, jobs::JobFailure>> receive_enex_upload(Request& request, std::string_view boundary,
    std::filesystem::path data_dir, std::function<void(std::uint64_t)> uploading);

// The import of `upload` as a task for the job runner. It owns the state's
// handles, the spool and `import_hold`, so it runs to its end and removes the
// spool even when the caller has gone.
std::function<Result<UploadEnexResponse>()> enex_import_task(AppState const& state, EnexUpload upload, std::string actor_user_id,
    std::optional<std::string> job_id, WriteGate::Hold import_hold);

} // namespace velmora::enex_import
