#pragma once
// The Markdown export commands' whole argument text read in one pass,
// straight into their records: a docket's export carries its attachments as
// Base64 (150 MB for a large docket), which as a JSON tree and then as
// records would be held three times over and read twice. Only the shape the
// interface sends is taken (objects with exactly the records' members, each
// once); anything else (a record as an array, another member, a null, bad
// JSON or UTF-8) gives nullopt, and the caller reads the arguments the
// ordinary way, which words the complaint.

#include "export/markdown_export.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::export_ {

struct NoteExportCall {
    ExportNote note;
    std::string dest;
};

struct NotebookExportCall {
    ExportNotebook notebook;
    std::string dest_dir;
};

struct VaultExportCall {
    ExportVault vault;
    std::string dest_dir;
};

// The attachments' Base64 are views into `text`, which must outlive the call.
// {"note": ExportNote, "dest": text}
std::optional<NoteExportCall> read_note_export_call(std::string_view text);
// {"notebook": ExportNotebook, "destDir": text}
std::optional<NotebookExportCall> read_notebook_export_call(std::string_view text);
// {"vault": ExportVault, "destDir": text}
std::optional<VaultExportCall> read_vault_export_call(std::string_view text);

} // namespace velmora::export_
