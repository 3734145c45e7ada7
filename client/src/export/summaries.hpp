#pragma once
// What the export commands answer the interface. PDF answers a
// NoteExportSummary with kind "pdf".

#include <nlohmann/json.hpp>

#include <string>

namespace velmora::export_ {

struct NoteExportSummary {
    std::string destination;
    std::string kind;
};

// {"destination": …, "kind": …}, in this order.
inline nlohmann::ordered_json to_json(NoteExportSummary const& summary)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["destination"] = summary.destination;
    json["kind"] = summary.kind;
    return json;
}

} // namespace velmora::export_
