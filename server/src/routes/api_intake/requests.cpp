/*
 * Turns intake request bodies into checked values and stored intakes into reply text. A submitted
 * form must pass a depth limit, then a key limit. On the way out intake_record sets the field
 * order of every reply; a pending form has a shortcut that sets its stored text between the other
 * fields unparsed, once form_text_writes_back_as_is finds that a rewrite would give the same
 * bytes. A false answer there costs only the longer path, while a wrong true would change the
 * reply.
 */
#include "routes/api_intake/requests.hpp"

#include "core/api_messages.hpp"
#include "http/extract.hpp"
#include "velmora/common/strict_json.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace velmora::api_intake {

namespace {

// Walks with an explicit stack: the value may be as deep as its text allows.
bool deeper_than(nlohmann::json const& value, std::size_t limit)
{
    // The value itself is level 1 and only objects and arrays count: with a limit of 1, [5] passes
    // and [[]] does not.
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
        // The total is tested before the children are queued, so an oversized object ends the walk
        // at once. Exactly `limit` keys still pass; arrays add none but are walked for the objects
        // in them.
        if (node->is_object() && (keys += node->size()) > limit)
            return true;
        if (node->is_structured()) {
            for (auto const& child : *node)
                pending.push_back(&child);
        }
    }
    return false;
}

// The order of these assignments is the order in the reply, and record_around_form splits at
// `data` by it. An unset optional becomes an explicit null, so no key is ever left out.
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

namespace {

// Checks a form's text as the strict reader would (depth, syntax) and that
// every object's keys come in rising byte order, so none twice.
class FormTextCheck {
public:
    bool null() { return true; }
    bool boolean(bool) { return true; }
    // An integer too large for 64 bits arrives at number_float instead: 100000000000000000000
    // would be written as 1e+20, so it is refused there.
    bool number_integer(nlohmann::json::number_integer_t) { return true; }
    bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
    // As the writer spells it ("1.0", not "1.00" or "1e0").
    bool number_float(nlohmann::json::number_float_t value, std::string const& text) { return nlohmann::json(value).dump() == text; }
    bool string(std::string&) { return true; }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(true); }
    bool end_object()
    {
        m_levels.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(false); }
    bool end_array()
    {
        m_levels.pop_back();
        return true;
    }
    bool key(std::string& key)
    {
        // Without `keyed`, a first key of "" would equal the empty last_key and be refused. After
        // "b", both "a" and a second "b" stop the parse.
        auto& level = m_levels.back();
        if (level.keyed && key <= level.last_key)
            return false;
        level.keyed = true;
        level.last_key = key;
        return true;
    }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) { return false; }

private:
    struct Level {
        bool keyed = false;
        std::string last_key;
    };
    // Arrays get a level too, so depth counts both kinds and each end call pops what its start
    // pushed. With max_json_depth levels open, one more is refused.
    bool open(bool)
    {
        if (m_levels.size() >= max_json_depth)
            return false;
        m_levels.emplace_back();
        return true;
    }
    std::vector<Level> m_levels;
};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// An escape as the writer makes it: the short forms, and \u00XX (lower-case
// hex) only for the other control characters.
bool written_escape(std::string_view text, std::size_t at)
{
    if (at + 1 >= text.size())
        return false;
    switch (text[at + 1]) {
    case '"':
    case '\\':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
        return true;
    case 'u':
        break;
    default:
        return false;
    }
    if (at + 5 >= text.size() || text[at + 2] != '0' || text[at + 3] != '0' || !is_lower_hex(text[at + 4]) || !is_lower_hex(text[at + 5]))
        return false;
    auto const code = std::stoi(std::string(text.substr(at + 4, 2)), nullptr, 16);
    return code < 0x20 && code != '\b' && code != '\t' && code != '\n' && code != '\f' && code != '\r';
}

// The writer's spelling outside what the parser checks: no blank, tab or
// line break between tokens, no "-0", and only its own escapes in strings.
bool spelled_as_written(std::string_view text)
{
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (in_string) {
            if (c == '\\') {
                if (!written_escape(text, i))
                    return false;
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            return false;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '0'
            && (i + 2 == text.size() || (text[i + 2] != '.' && text[i + 2] != 'e' && text[i + 2] != 'E'))) {
            // A bare -0 parses to the integer 0 and would be written without its sign; -0.5 and
            // -0.0 go on to the parser.
            return false;
        }
    }
    return true;
}

// The record's fields before and after `data`, written once each.
std::pair<std::string, std::string> record_around_form(store::Intake const& intake)
{
    auto whole = intake_record(intake);
    nlohmann::ordered_json before;
    nlohmann::ordered_json after;
    bool past_data = false;
    for (auto& [name, value] : whole.items()) {
        if (name == "data")
            past_data = true;
        else
            (past_data ? after : before)[name] = value;
    }
    auto head = to_compact(before); // {"id":…,"submitted_by_user_id":…}
    auto tail = to_compact(after); // {"applied_at":…,"clinician_notes":…}
    // Both parts have fields, so each is text in braces: the closing brace of one and the opening
    // brace of the other become the commas around `data`. An empty part would be the text null,
    // and this would spoil it.
    head.back() = ',';
    tail.front() = ',';
    return { std::move(head), std::move(tail) };
}

} // namespace

bool form_text_writes_back_as_is(std::string_view text)
{
    if (text.empty() || !spelled_as_written(text))
        return false;
    FormTextCheck check;
    // The parser skips blanks and decodes escapes before calling the handler, hence the separate
    // scan above. The last argument refuses anything left after the value, as in {}{}.
    return nlohmann::json::sax_parse(text.begin(), text.end(), &check, nlohmann::detail::input_format_t::json, true);
}

std::string pending_intake_json_text(store::StoredIntake& stored)
{
    if (!form_text_writes_back_as_is(stored.data_json)) {
        // Has to come first: intake_json_text writes the form from stored.intake, not from
        // data_json.
        store::read_stored_form(stored);
        return intake_json_text(stored.intake);
    }
    auto [head, tail] = record_around_form(stored.intake);
    std::string text;
    text.reserve(head.size() + 7 + stored.data_json.size() + tail.size());
    text += head;
    text += "\"data\":";
    text += stored.data_json;
    text += tail;
    return text;
}

std::string intake_list_json_text(std::vector<store::Intake> const& intakes)
{
    // Made an array from the start, so no intakes give [] and not null.
    auto list = nlohmann::ordered_json::array();
    for (auto const& intake : intakes)
        list.push_back(intake_record(intake));
    return to_compact(list);
}

} // namespace velmora::api_intake
