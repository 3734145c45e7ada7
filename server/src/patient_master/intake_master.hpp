#pragma once
// The master note an applied intake form starts its docket with. It has a
// form of its own (the form's fields, then the clinician's notes), not the
// generated skeleton, but goes through the same row and body-file writers.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "core/result.hpp"
#include "store/intakes.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace velmora::patient_master {

// "{name} ({dob})", "{name}", or "Intake YYYY-MM-DD HH:MM" (UTC, at `now`)
// when the form has no usable name. A field counts when the form is an object
// and the field a string that is not blank; both are trimmed. Never empty.
std::string derive_intake_notebook_name(nlohmann::json const& form, std::chrono::system_clock::time_point now);

// The note's Markdown: the form's fields one line each in key order (an
// object), or its compact JSON in a fenced block (anything else), then the
// clinician's notes when given (an empty text too). `&`, `<` and `>` of the
// form's keys and values are written as HTML entities, so a form cannot put
// markup into the note.
std::string intake_master_markdown(nlohmann::json const& form, std::optional<std::string> const& clinician_notes);

struct ApplyIntake {
    std::optional<std::string> notebook_name; // as sent
    std::optional<std::string> clinician_notes;
};

// Applies a pending intake for a caller the policy allows: the form is read
// (NotFound, Conflict, Json, then BadRequest for a blank name), the body
// file written, then every row in one transaction. A failure leaves the
// intake pending with nothing written. Answers the intake as re-read.
boost::asio::awaitable<Result<store::Intake>> apply_intake(AppState const& state, AuthUser const& user, std::string intake_id,
    ApplyIntake request);

} // namespace velmora::patient_master
