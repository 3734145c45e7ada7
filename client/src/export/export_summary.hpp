#pragma once
// What the export commands answer the page. NoteExportSummary is shared
// with the PDF export, whose kind is "pdf".

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace velmora::export_ {

struct NoteExportSummary {
    std::string destination; // the destination argument exactly as received
    std::string kind;        // "markdown" or "pdf"
};

inline nlohmann::ordered_json to_json(NoteExportSummary const& summary)
{
    nlohmann::ordered_json json;
    json["destination"] = summary.destination;
    json["kind"] = summary.kind;
    return json;
}

} // namespace velmora::export_
