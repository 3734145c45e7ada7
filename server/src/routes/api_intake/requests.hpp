#pragma once
// The request records of the intake routes. Unknown keys are ignored; a
// failure is the 422 plain-text refusal.

#include "http/reply.hpp"
#include "patient_master/intake_master.hpp"
#include "store/intakes.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::api_intake {

// Nesting deeper than this is refused: the form is written back out and into
// a note by recursive writers, and no paper form nests more than a few levels.
constexpr std::size_t max_form_depth = 64;
// A submitted form's size: a clinic's intake form is a few kilobytes and a
// few dozen fields (a signature image as a data URL fits too). Every
// clinician's client reads every pending form whole, and each is parsed and
// written out again for it, so one oversized form slows every screen. A
// larger body is refused 413 before it is parsed; a form with more keys (all
// levels) 422.
constexpr std::uint64_t max_intake_body_bytes = 256 * 1024;
constexpr std::size_t max_form_keys = 2000;

// `data` is required and may be any value, null included.
Result<nlohmann::json> read_submit_intake(nlohmann::json const& body);
// Both fields optional, null reading as absent.
Result<patient_master::ApplyIntake> read_apply_intake(nlohmann::json const& body);

// The Intake record: ten keys in their fixed order, `data` with its object
// keys in byte order at every depth.
std::string intake_json_text(store::Intake const& intake);
// The same record for a form as stored: the form's text goes in as it is
// when writing it out again would give the same bytes (what this server
// stores: compact, keys in byte order, within the reader's depth); any other
// text is read and written out again (null when it does not parse). A
// clinician's pending list carries every waiting form, so reading each one
// into a tree only to write it back out cost more than all the rest of the
// list.
std::string pending_intake_json_text(store::StoredIntake& stored);
// Whether a stored form's text is already as the writer gives it.
bool form_text_writes_back_as_is(std::string_view text);
std::string intake_list_json_text(std::vector<store::Intake> const& intakes);

// The pending list is read and sent this many forms at a time (at most
// max_intake_body_bytes each): a list of fewer is answered whole, with its
// length; a longer one is made page by page while it is sent.
constexpr std::size_t pending_page_rows = 4;

} // namespace velmora::api_intake
