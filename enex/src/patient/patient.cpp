/*
 * Works out whether a note's title names a patient and, if so, under which key. classify_title
 * turns away template titles, then tries the visit form, the comma form and the space form in that
 * order, and the first to reach a verdict ends the search. Each form builds its key through
 * make_key, so "LOPEZ, Ana" and "New Patient: Ana Lopez" both become "lopez:ana". The token tests
 * further down settle what counts as a date, a surname in capitals or an initial.
 */
#include "velmora/enex/patient.hpp"

#include "velmora/common/unicode.hpp"

#include <unicode/uchar.h>

#include <array>
#include <vector>

namespace velmora::enex {

namespace {

// Searched in this order; the first hit ends the search.
constexpr std::array<std::string_view, 15> visit_types = {
    "Regular Patient",
    "Patient Prescription",
    "New Patient Review",
    "New Patient",
    "Obstetric Visit",
    "Obstetric Visits",
    "Final Obstetric visit and Letter",
    "Final Obstetric Visit",
    "Surgical Patient",
    "OBGYN Patient",
    "Pap Smear",
    "Nutrition Patient",
    "New Nutrition Patient",
    "IV THERAPY",
    "Vaccine, Mesigyna, Depoprovera Schedule",
};

// A capital in any script (É, Ü, Ễ as well as A..Z): an upper- or
// title-case letter.
bool is_capital_letter(char32_t c)
{
    if (c < 0x80)
        return is_ascii_upper(static_cast<char>(c));
    auto const type = u_charType(static_cast<UChar32>(c));
    return type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER;
}

bool is_letter(char32_t c)
{
    if (c < 0x80)
        return is_ascii_alpha(static_cast<char>(c));
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

// Text in decomposed form carries a letter's accents as marks after it.
bool is_combining_mark(char32_t c)
{
    return c >= 0x80 && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

// Apostrophes that names carry (O'BRIEN, D’ANGELO): the typewriter one and
// the typographic one word processors put in their place.
bool is_name_apostrophe(char32_t c)
{
    return c == U'\'' || c == U'\u2019';
}

// A trailing number must have at least this many digits; shorter digit words
// stay name words.
constexpr std::size_t min_trailing_number_digits = 3;

std::string key_part(std::string_view word)
{
    return to_lower(canonical_key_chars(word));
}

std::string make_key(std::string_view surname_word, std::string_view first_name_word)
{
    // The ':' cannot occur inside either part, because canonical_key_chars drops it, so the two
    // halves stay distinct. An empty first name leaves "lopez:".
    return key_part(surname_word) + ":" + key_part(first_name_word);
}

// Accepts a type as it stands or followed by a space and more words, ignoring ASCII case: "new
// patient intake" matches "New Patient", while "Obstetric Visitor" fails because an 'o' and not a
// space follows "Obstetric Visit".
bool matches_visit_type(std::string_view prefix)
{
    std::string const wanted = ascii_lower(trim(prefix));
    for (std::string_view const visit_type : visit_types) {
        std::string const type = ascii_lower(visit_type);
        if (wanted == type)
            return true;
        if (wanted.size() > type.size() && wanted.starts_with(type) && wanted[type.size()] == ' ')
            return true;
    }
    return false;
}

std::string join_words(std::span<std::string_view const> words)
{
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            joined += ' ';
        joined += words[i];
    }
    return joined;
}

// The name part of a visit title's rest: a date at its end, as a last word or
// glued to the last name, is not part of the name.
std::string visit_name_part(std::string_view rest)
{
    auto const words = split_words(rest);
    if (!words.empty() && is_date_token(words.back()))
        return join_words(std::span(words).first(words.size() - 1));
    if (rest.empty())
        return {};

    // No separate date word, so walk back over digits and at most two slashes: in "Ana
    // Lopez3/4/2024" the walk stops at the 'z' and the tail is "3/4/2024". In "Ana Lopez2024" it
    // meets no slash, and the text is returned unchanged.
    std::size_t tail_start = rest.size();
    int slashes = 0;
    while (tail_start > 0) {
        char const c = rest[tail_start - 1];
        if (c == '/') {
            if (slashes == 2)
                break; // a third '/' is not taken
            ++slashes;
        } else if (!is_ascii_digit(c)) {
            break;
        }
        --tail_start;
    }
    if (slashes == 2 && is_date_token(rest.substr(tail_start)))
        return std::string(trim_end(rest.substr(0, tail_start)));
    return std::string(rest);
}

std::optional<PatientTitle> classify_visit(std::string_view title)
{
    auto const colon = title.find(':');
    if (colon == std::string_view::npos || !matches_visit_type(title.substr(0, colon)))
        return std::nullopt;
    std::string const name = visit_name_part(trim(title.substr(colon + 1)));
    auto const words = split_words(name);
    if (words.size() < 2)
        return std::nullopt;
    // Only the outer words count: "New Patient: Ana Maria Lopez" gives the key "lopez:ana" and the
    // display name "Ana Lopez".
    return PatientTitle {
        .canonical_key = make_key(words.back(), words.front()),
        .display_name = std::string(words.front()) + " " + std::string(words.back()),
        .trailing_number = std::nullopt,
        .is_visit = true,
    };
}

// NotApplicable lets the space form try the title; NoPatient ends the search.
enum class CommaOutcome { NotApplicable, NoPatient, Patient };

struct CommaForm {
    CommaOutcome outcome = CommaOutcome::NotApplicable;
    PatientTitle title;
};

// "SURNAME, First ..." with an optional trailing number.
CommaForm classify_comma_form(std::string_view title)
{
    auto const comma = title.find(',');
    if (comma == std::string_view::npos)
        return {};
    std::string_view const surname = trim(title.substr(0, comma));
    // Such a token holds no space, so a surname of several words before the comma is left to the
    // space form.
    if (surname.empty() || !is_id_like_token(surname))
        return {};

    auto const words = split_words(title.substr(comma + 1));
    if (words.empty())
        return { CommaOutcome::NoPatient, {} };

    std::optional<std::string> trailing_number;
    std::string_view first_name = words.front();
    std::string_view const last = words.back();
    if (is_all_ascii_digits(last) && last.size() >= min_trailing_number_digits) {
        trailing_number = std::string(last);
        // In "LOPEZ, 12345" the number is the only word and must not serve as the first name too;
        // the key becomes "lopez:".
        if (words.size() == 1)
            first_name = {};
    }
    return {
        CommaOutcome::Patient,
        PatientTitle {
            .canonical_key = make_key(surname, first_name),
            .display_name = std::string(title),
            .trailing_number = std::move(trailing_number),
            .is_visit = false,
        },
    };
}

bool begins_with_capital(std::string_view word)
{
    return !word.empty() && is_capital_letter(decode_char(word, 0).code_point);
}

// The last word of `words` (scanning back to index `lowest`) that is not an
// initial, or the very last word when all of them are initials.
std::string_view last_non_initial(std::span<std::string_view const> words, std::size_t lowest)
{
    // Counting down and reading words[i - 1] keeps the unsigned index from wrapping when `lowest`
    // is 0. `words` must not be empty, since back() is the fallback.
    for (std::size_t i = words.size(); i > lowest; --i) {
        if (!is_initial_token(words[i - 1]))
            return words[i - 1];
    }
    return words.back();
}

// "SURNAME First ..." or "First Surname 12345".
std::optional<PatientTitle> classify_space_form(std::string_view title)
{
    auto words = split_words(title);
    if (words.size() < 2)
        return std::nullopt;

    std::optional<std::string> trailing_number;
    std::size_t const count = words.size();
    std::string_view const last = words[count - 1];
    // A number split in two is rejoined: "LOPEZ Ana 12 345" has 2 + 3 digits, giving "12345" and
    // leaving two words. The count of three guarantees that a word remains for words.front()
    // below.
    if (count >= 3 && is_all_ascii_digits(words[count - 2]) && is_all_ascii_digits(last)
        && words[count - 2].size() + last.size() >= min_trailing_number_digits) {
        trailing_number = std::string(words[count - 2]) + std::string(last);
        words.resize(count - 2);
    } else if (is_all_ascii_digits(last) && last.size() >= min_trailing_number_digits) {
        trailing_number = std::string(last);
        words.resize(count - 1);
    }

    bool const surname_first = is_id_like_token(words.front());
    bool all_capitalised = true;
    for (auto const word : words)
        all_capitalised = all_capitalised && begins_with_capital(word);
    // A first word in capitals is evidence enough. Without one, the title needs a trailing number
    // and a capital on each word: "Ana Lopez 12345" is a patient, "Ana Lopez" is not.
    if (!surname_first && !(all_capitalised && trailing_number))
        return std::nullopt;

    std::string_view surname;
    std::string_view first_name;
    if (surname_first) {
        surname = words.front();
        // A lone word fills both halves: "LOPEZ 12345" gives "lopez:lopez". Otherwise initials are
        // passed over, so "LOPEZ Ana B." yields "Ana".
        first_name = words.size() == 1 ? words.back() : last_non_initial(words, 1);
    } else {
        first_name = words.front();
        surname = last_non_initial(words, 0);
    }
    return PatientTitle {
        .canonical_key = make_key(surname, first_name),
        .display_name = std::string(title),
        .trailing_number = std::move(trailing_number),
        .is_visit = false,
    };
}

} // namespace

// Tests only the shape, three digit groups between slashes, with no range check: "99/99/9999"
// passes and "3/4" does not.
bool is_date_token(std::string_view word)
{
    int pieces = 0;
    std::size_t start = 0;
    while (true) {
        auto const slash = word.find('/', start);
        auto const piece = word.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!is_all_ascii_digits(piece))
            return false;
        ++pieces;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return pieces == 3;
}

// Needs at least one capital and nothing outside capitals, digits, dots, hyphens, apostrophes and
// combining marks. "O'BRIEN" passes; "12345" and an empty text fail for want of a capital.
bool is_id_like_token(std::string_view text)
{
    bool has_capital = false;
    bool other = false;
    // The c < 0x80 test guards the cast to char: 'ı' (U+0131) would otherwise be cut to 0x31 and
    // pass as the digit '1'.
    for_each_code_point(text, [&](char32_t c, std::string_view) {
        if (is_capital_letter(c))
            has_capital = true;
        else if (!(c < 0x80 && is_ascii_digit(static_cast<char>(c))) && c != U'.' && c != U'-' && !is_name_apostrophe(c)
            && !is_combining_mark(c))
            other = true;
    });
    return has_capital && !other;
}

bool is_initial_token(std::string_view word)
{
    // Trailing dots go first, so "B." is an initial. "J.R." is not: "J.R" is left, and the dot
    // after the 'J' is no combining mark.
    while (!word.empty() && word.back() == '.')
        word.remove_suffix(1);
    if (word.empty())
        return false;
    auto const first = decode_char(word, 0);
    if (!first.well_formed || !is_letter(first.code_point))
        return false;
    // The letter's own accents, written as combining marks, belong to it.
    bool only_marks = true;
    for_each_code_point(word.substr(first.length), [&](char32_t c, std::string_view) { only_marks = only_marks && is_combining_mark(c); });
    return only_marks;
}

std::string canonical_key_chars(std::string_view word)
{
    std::string kept;
    std::size_t offset = 0;
    while (offset < word.size()) {
        auto const decoded = decode_char(word, offset);
        if (decoded.well_formed && (decoded.code_point == U'-' || is_alphanumeric(decoded.code_point)))
            kept.append(word.substr(offset, decoded.length));
        offset += decoded.length;
    }
    return kept;
}

bool is_template_title(std::string_view title)
{
    std::string const upper = to_upper(title);
    // The prefix must end in ':' or a space, so "Templateton" is no template title, while
    // "EXAMPLE" counts anywhere, even inside a longer word.
    for (std::string_view const prefix : { "TEMPLATE:", "TEMPLATE ", "TEMPLATES:", "TEMPLATES " }) {
        if (upper.starts_with(prefix))
            return true;
    }
    return upper.find("EXAMPLE") != std::string::npos;
}

std::optional<PatientTitle> classify_title(std::string_view title)
{
    std::string_view const trimmed = trim(title);
    if (trimmed.empty() || is_template_title(trimmed))
        return std::nullopt;
    // Visits go first because a later form would misread them: in "IV THERAPY: Ana Lopez" the
    // space form would take "IV" for a surname.
    if (auto visit = classify_visit(trimmed))
        return visit;
    // A visit title with fewer than two name words is tried as a master-like title.
    auto comma_form = classify_comma_form(trimmed);
    switch (comma_form.outcome) {
    case CommaOutcome::Patient:
        return std::move(comma_form.title);
    // This has to return here: in "LOPEZ ," the space form would see two words and accept the
    // title.
    case CommaOutcome::NoPatient:
        return std::nullopt;
    case CommaOutcome::NotApplicable:
        break;
    }
    return classify_space_form(trimmed);
}

std::string docket_display_name(std::span<PatientTitle const> records)
{
    // The order of the records matters: the first that is no visit wins, since its name is the
    // full title, while a visit's is cut to two words.
    for (auto const& record : records) {
        if (!record.is_visit)
            return record.display_name;
    }
    return records.empty() ? std::string() : records.front().display_name;
}

bool is_template_notebook_name(std::optional<std::string_view> file_name)
{
    if (!file_name)
        return false;
    std::string_view component = *file_name;
    // Only the last path component counts, with either slash as separator: "templates/notes.enex"
    // is not a template notebook, "My Template.enex" is.
    if (auto const separator = component.find_last_of("/\\"); separator != std::string_view::npos)
        component = component.substr(separator + 1);
    std::string_view stem = component;
    auto const dot = component.rfind('.');
    // ".template" is its own stem: a leading dot with no other dot is no extension.
    if (dot != std::string_view::npos && dot != 0)
        stem = component.substr(0, dot);
    return to_upper(stem).find("TEMPLATE") != std::string::npos;
}

} // namespace velmora::enex
