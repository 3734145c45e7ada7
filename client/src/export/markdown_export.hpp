#pragma once
// The Markdown exports: one note to a file, one docket to a folder, the
// whole library to a folder per docket. The payloads come complete from the
// interface, attachments as Base64; note files never replace each other
// and attachment files never replace anything.

#include "error/app_error.hpp"
#include "export/export_summary.hpp"

#include "velmora/common/decode_error.hpp"
#include "velmora/common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmora::export_ {

struct ExportAttachment {
    std::string filename;
    std::string mime_type; // carried, not used here
    // A view into the call's arguments (their text, or their JSON tree),
    // which outlive the export: a docket's Base64 is 150 MB, and is decoded
    // from where it arrived, one attachment at a time.
    std::string_view data_base64;
};

struct ExportNote {
    std::string title;
    std::string body;
    std::vector<ExportAttachment> attachments;
};

struct ExportNotebook {
    std::string name;
    std::vector<ExportNote> notes;
};

struct ExportVault {
    std::vector<ExportNotebook> notebooks;
};

// The attachment's Base64 is a view into `value`, which must outlive it.
Result<ExportAttachment, DecodeError> read_export_attachment(nlohmann::json const& value);
Result<ExportNote, DecodeError> read_export_note(nlohmann::json const& value);
Result<ExportNotebook, DecodeError> read_export_notebook(nlohmann::json const& value);
Result<ExportVault, DecodeError> read_export_vault(nlohmann::json const& value);

struct NotebookExportSummary {
    std::string destination;
    std::uint64_t notes_exported = 0;
    std::uint64_t attachments_copied = 0;
};

struct VaultExportSummary {
    std::string destination;
    std::uint64_t notes_exported = 0;
    std::uint64_t attachments_copied = 0;
};

nlohmann::ordered_json to_json(NotebookExportSummary const& summary);
nlohmann::ordered_json to_json(VaultExportSummary const& summary);

// Attachments written into one media folder: how many, and the name each
// was written under when that differs from the name the note's body uses.
struct WrittenAttachments {
    std::uint64_t count = 0;
    std::map<std::string, std::string> renamed; // name as received → file name
};

// Writes each attachment as a new file in `media_dir` (a plain folder
// inside its parent, made when the first attachment needs it). A name
// already taken gets the next free numbered name. An empty list writes
// nothing and creates no folder.
Result<WrittenAttachments, error::AppError> write_attachments(std::filesystem::path const& media_dir, std::vector<ExportAttachment> const& attachments);

// The body with every link to `media/<old name>` (plain or percent-encoded,
// also inside a single-quoted attribute) pointing at its new name.
std::string relink_media(std::string_view body, std::map<std::string, std::string> const& renamed);

// Failures are the system's error text alone, the Base64 complaint, or the
// refusal of a folder that is not a plain folder; what was written before
// stays.
Result<NoteExportSummary, error::AppError> export_note_markdown(ExportNote const& note, std::string const& dest);
Result<NotebookExportSummary, error::AppError> export_notebook_markdown(ExportNotebook const& notebook, std::string const& dest_dir);
Result<VaultExportSummary, error::AppError> export_vault_markdown(ExportVault const& vault, std::string const& dest_dir);

} // namespace velmora::export_
