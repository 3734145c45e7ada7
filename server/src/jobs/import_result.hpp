#pragma once
// What one ENEX import reports: the reply of the upload and the summary its
// finished job keeps. Here, below the import, so the job registry keeps it
// without knowing the import (enex_import/import_task.hpp names these types
// for the import's callers). Keys go out in declaration order, every one
// always present; the client groups the problems by their `phase`.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::jobs {

struct UploadEnexErrorEntry {
    std::string title; // as read, not trimmed; "(pass 1 parse)" / "(pass 2 parse)" for broken XML
    std::string message;
    std::string phase; // "pass1", "pass2", "pass2-routing", "pass2-insert"

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("title", title);
        field("message", message);
        field("phase", phase);
    }
    bool operator==(UploadEnexErrorEntry const&) const = default;
};

struct UploadEnexNotebookSummary {
    std::int64_t notebook_id = 0;
    std::string notebook_name;
    std::uint64_t notes = 0;
    bool is_patient_docket = false;

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("notebook_id", notebook_id);
        field("notebook_name", notebook_name);
        field("notes", notes);
        field("is_patient_docket", is_patient_docket);
    }
    bool operator==(UploadEnexNotebookSummary const&) const = default;
};

// The counters follow the lists: clients read the keys in this order.
struct UploadEnexResponse {
    std::int64_t notebook_id = 0;
    std::string notebook_name;
    std::uint64_t notes_imported = 0;
    std::uint64_t attachments_imported = 0;
    std::vector<std::string> errors;
    std::vector<UploadEnexErrorEntry> error_details;
    std::vector<UploadEnexNotebookSummary> notebooks;
    std::uint64_t templates_imported = 0;
    std::uint64_t patient_notes_routed = 0;
    std::uint64_t masters_generated = 0;

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("notebook_id", notebook_id);
        field("notebook_name", notebook_name);
        field("notes_imported", notes_imported);
        field("attachments_imported", attachments_imported);
        field("errors", errors);
        field("error_details", error_details);
        field("notebooks", notebooks);
        field("templates_imported", templates_imported);
        field("patient_notes_routed", patient_notes_routed);
        field("masters_generated", masters_generated);
    }
    bool operator==(UploadEnexResponse const&) const = default;
};

} // namespace velmora::jobs
