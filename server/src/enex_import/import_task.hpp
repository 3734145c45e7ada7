#pragma once
// One ENEX import: the uploaded file read twice from disk (titles first, to
// plan the dockets; then every note in full), one docket per recognised
// patient plus at most one catch-all docket for templates and unrecognised
// notes, each note stored on its own, then each patient docket's master
// note. Progress and per-note problems go to the import's job, when it has
// one.

#include "app_state.hpp"
#include "core/result.hpp"
#include "jobs/import_result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::enex_import {

using jobs::UploadEnexErrorEntry;
using jobs::UploadEnexNotebookSummary;
using jobs::UploadEnexResponse;

struct EnexImportRequest {
    std::filesystem::path path;       // the stored upload; the caller removes it afterwards
    std::string actor_user_id;        // owner, author and actor of everything written
    std::optional<std::string> file_name;     // the uploaded part's file name
    std::optional<std::string> notebook_name; // the wished catch-all name (trimmed here)
    std::optional<std::string> job_id;
    // Names the import across retries (the file's content, the wanted docket
    // and the actor): a retry of a finished import answers its stored
    // result; one of an interrupted import goes on where it stopped.
    std::optional<std::string> import_key;
};

// The key of an import of the file with SHA-256 `file_sha256` by `actor`.
std::string enex_import_key(std::string_view file_sha256, std::optional<std::string> const& notebook_name,
    std::optional<std::string> const& file_name, std::string_view actor_user_id);

// Synchronous and long: run it on the blocking pool, never on a network thread.
Result<UploadEnexResponse> run_enex_import(AppState const& state, EnexImportRequest const& request);

// The catch-all docket's wanted name: the trimmed notebook name, else the
// trimmed stem of the file name, else "Imported ENEX".
std::string import_target_name(std::optional<std::string> const& notebook_name, std::optional<std::string> const& file_name);

} // namespace velmora::enex_import
