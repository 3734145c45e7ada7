#pragma once
// Recognises patients in note titles and docket names, template titles and
// template uploads, and picks a patient docket's display name. Pure functions
// of their arguments: no state, no I/O, no failure.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::enex {

// The classifier's answer for a title that names a patient.
struct PatientTitle {
    // Key part of the surname word, ':', key part of the first-name word;
    // either part may be empty.
    std::string canonical_key;
    // Visit title: first and last name words joined by one blank.
    // Master-like title: the whole trimmed title.
    std::string display_name;
    // Digits ending a master-like title that are not part of the name.
    std::optional<std::string> trailing_number;
    // True for "visit type: name", false for a master-like title.
    bool is_visit = false;

    bool operator==(PatientTitle const&) const = default;
};

// The patient a title speaks of, or nothing.
std::optional<PatientTitle> classify_title(std::string_view title);

// Whether the (untrimmed) title marks a template: it starts with "TEMPLATE:",
// "TEMPLATE ", "TEMPLATES:" or "TEMPLATES " once upper-cased, or contains
// "EXAMPLE" anywhere.
bool is_template_title(std::string_view title);

// The display name of the first master-like record, else of the first record;
// empty for no records.
std::string docket_display_name(std::span<PatientTitle const> records);

// Whether the stem of the file name (last path component before its final
// '.'), upper-cased, contains "TEMPLATE". A missing name is no template.
bool is_template_notebook_name(std::optional<std::string_view> file_name);

// The word without every character that is neither Unicode alphanumeric nor
// '-'; order and case kept.
std::string canonical_key_chars(std::string_view word);

// Word tests the classifier is built from, exposed for their own tests.
// Names are read in any script: a capital is any upper- or title-case
// letter (MÜLLER, NGUYỄN), and apostrophes (' and ’) belong to a surname
// (O'BRIEN) as hyphens do.
//
// Three '/'-separated runs of ASCII digits (12/03/1985).
bool is_date_token(std::string_view word);
// Capitals, ASCII digits, '.', '-', apostrophes and combining marks only,
// with at least one capital (SMITH, DOE-SMITH, O'BRIEN, MÜLLER).
bool is_id_like_token(std::string_view text);
// One letter of any script (its combining marks with it), then any '.'s.
bool is_initial_token(std::string_view word);

} // namespace velmora::enex
