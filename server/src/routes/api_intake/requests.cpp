#include "routes/api_intake/requests.hpp"

#include "core/api_messages.hpp"
#include "http/extract.hpp"
#include "velmora/common/strict_json.hpp"

#include <utility>
#include <vector>

namespace velmora::api_intake {

namespace {

// Walks with an explicit stack: the value may be as deep as its text allows.
bool deeper_than(nlohmann::json const& value, std::size_t limit)
{
    std::vector<std::pair<nlohmann::json const*, std::size_t>> pending { { &value, 1 } };
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        if (depth > limit)
            return true;
        for (auto const& child : *node)
            pending.emplace_back(&child, depth + 1);
    }
    return false;
}

// Object members at every level.
bool more_keys_than(nlohmann::json const& value, std::size_t limit)
{
    std::size_t keys = 0;
    std::vector<nlohmann::json const*> pending { &value };
    while (!pending.empty()) {
        auto const* node = pending.back();
        pending.pop_back();
        if (node->is_object() && (keys += node->size()) > limit)
            return true;
        if (node->is_structured()) {
            for (auto const& child : *node)
                pending.push_back(&child);
        }
    }
    return false;
}

nlohmann::ordered_json intake_record(store::Intake const& intake)
{
    nlohmann::ordered_json record;
    record["id"] = intake.id;
    record["status"] = intake.status;
    record["submitted_at"] = intake.submitted_at;
    record["submitted_by_user_id"] = intake.submitted_by_user_id ? nlohmann::ordered_json(*intake.submitted_by_user_id) : nullptr;
    // Copied member by member, the form keeps the byte order its map gave it.
    record["data"] = nlohmann::ordered_json(intake.data);
    record["applied_at"] = intake.applied_at ? nlohmann::ordered_json(*intake.applied_at) : nullptr;
    record["applied_by_user_id"] = intake.applied_by_user_id ? nlohmann::ordered_json(*intake.applied_by_user_id) : nullptr;
    record["applied_to_notebook_id"] = intake.applied_to_notebook_id ? nlohmann::ordered_json(*intake.applied_to_notebook_id) : nullptr;
    record["applied_to_master_id"] = intake.applied_to_master_id ? nlohmann::ordered_json(*intake.applied_to_master_id) : nullptr;
    record["clinician_notes"] = intake.clinician_notes ? nlohmann::ordered_json(*intake.clinician_notes) : nullptr;
    return record;
}

} // namespace

Result<nlohmann::json> read_submit_intake(nlohmann::json const& body)
{
    auto record = RecordReader::create(body, "SubmitIntakeRequest", { "data" });
    if (!record)
        return json_data_refusal(record.error().detail);
    auto const* data = record->member("data");
    if (!data)
        return api_message::JsonFieldMissing("data");
    if (deeper_than(*data, max_form_depth))
        return api_message::IntakeFormTooDeep(max_form_depth);
    if (more_keys_than(*data, max_form_keys))
        return api_message::IntakeFormTooManyKeys(max_form_keys);
    return *data;
}

Result<patient_master::ApplyIntake> read_apply_intake(nlohmann::json const& body)
{
    auto record = RecordReader::create(body, "ApplyIntakeRequest", { "notebook_name", "clinician_notes" });
    if (!record)
        return json_data_refusal(record.error().detail);
    auto name = record->optional_string("notebook_name");
    if (!name)
        return json_data_refusal(name.error().detail);
    auto notes = record->optional_string("clinician_notes");
    if (!notes)
        return json_data_refusal(notes.error().detail);
    return patient_master::ApplyIntake { std::move(*name), std::move(*notes) };
}

std::string intake_json_text(store::Intake const& intake) { return to_compact(intake_record(intake)); }

std::string intake_list_json_text(std::vector<store::Intake> const& intakes)
{
    auto list = nlohmann::ordered_json::array();
    for (auto const& intake : intakes)
        list.push_back(intake_record(intake));
    return to_compact(list);
}

} // namespace velmora::api_intake
