#include "store/search.hpp"

#include "auth/policy.hpp"
#include "store/notes.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

namespace velmora::store {

nlohmann::ordered_json SearchHit::to_record() const { return record_value(*this); }

namespace {

std::vector<std::string_view> split_at_white_space(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t word_start = 0;
    std::size_t offset = 0;
    bool in_word = false;
    for_each_code_point(text, [&](char32_t code_point, std::string_view bytes) {
        if (is_white_space(code_point)) {
            if (in_word)
                words.push_back(text.substr(word_start, offset - word_start));
            in_word = false;
        } else if (!in_word) {
            word_start = offset;
            in_word = true;
        }
        offset += bytes.size();
    });
    if (in_word)
        words.push_back(text.substr(word_start));
    return words;
}

// General category Cc: C0 controls, DEL and C1 controls.
bool is_control_character(char32_t code_point)
{
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

struct CleanedWord {
    std::string text;
    bool has_letter_or_digit = false;
};

CleanedWord clean_word(std::string_view word)
{
    CleanedWord cleaned;
    for_each_code_point(word, [&](char32_t code_point, std::string_view bytes) {
        if (is_alphabetic(code_point) || is_numeric(code_point)) {
            cleaned.text += bytes;
            cleaned.has_letter_or_digit = true;
        } else if (code_point == U'-' || code_point == U'_') {
            cleaned.text += bytes;
        }
    });
    return cleaned;
}

} // namespace

std::string build_match_expression(std::string_view trimmed_q)
{
    std::string expression;
    for (auto word : split_at_white_space(trimmed_q)) {
        auto cleaned = clean_word(word);
        // A word of only '-' or '_' has no token to match and would make the
        // whole AND match nothing ("heart - attack"); it is dropped instead.
        if (!cleaned.has_letter_or_digit)
            continue;
        if (!expression.empty())
            expression += " AND ";
        expression += '"';
        expression += cleaned.text;
        expression += '"';
        // A one-byte word (one ASCII letter or digit) matches only itself.
        if (cleaned.text.size() > 1)
            expression += '*';
    }
    if (!expression.empty())
        return expression;

    // Nothing searchable survived: the whole text as one phrase, which has
    // no indexable token either and so finds nothing, without a syntax error.
    // Control characters are dropped: FTS5 reads its expression as a C
    // string, so a NUL would end it inside the open phrase.
    std::string phrase = "\"";
    for_each_code_point(trimmed_q, [&](char32_t code_point, std::string_view bytes) {
        if (code_point == U'"')
            phrase += ' ';
        else if (!is_control_character(code_point))
            phrase += bytes;
    });
    return phrase + "\"";
}

namespace {

// The route's statement for callers of `role` (the visibility condition
// differs by role only; the caller's values are bound). Notes past the
// excerpt bound get the bounded excerpt (db/fts_snippet.hpp), everyone else
// FTS5's own.
std::string search_statement(Role role, bool tagged)
{
    auto condition = policy::notes_condition(policy::NoteList::Visible, role);
    if (tagged)
        condition = fmt::format("{} AND {}", condition, note_tag_condition());
    return fmt::format(
        "SELECT n.id, n.notebook_id, nb.name, n.title, CASE WHEN snippet_in_bounds(notes_fts, 1) THEN snippet(notes_fts, 1, '<b>', '</b>', '…', 12) "
        "ELSE bounded_snippet(notes_fts, 1, '<b>', '</b>', '…', 12) END AS snip, n.updated_at "
        "FROM notes_fts JOIN notes n ON n.rowid = notes_fts.rowid JOIN notebooks nb ON nb.id = n.notebook_id "
        "WHERE notes_fts MATCH ?1 AND n.is_deleted = 0 AND {} ORDER BY rank LIMIT ?2 OFFSET ?3",
        condition);
}

// The column's text, at most search_hit_text_bytes of it, cut before a
// character's first byte; `mark` follows a cut. Read in place, so a huge
// stored value is never copied whole.
Result<std::string> capped_text(Statement const& statement, int column, std::string_view mark = {})
{
    auto* raw = statement.raw();
    if (sqlite3_column_type(raw, column) != SQLITE_TEXT)
        return statement.text(column); // the strict reader's error
    auto const* bytes = reinterpret_cast<char const*>(sqlite3_column_text(raw, column));
    std::string_view text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(raw, column)));
    if (text.size() <= search_hit_text_bytes)
        return std::string(text);
    std::size_t end = search_hit_text_bytes - mark.size();
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    std::string cut(text.substr(0, end));
    cut += mark;
    return cut;
}

} // namespace

Result<std::vector<SearchHit>> run_note_search(DbConnection& db, AuthUser const& user,
    std::string const& match_expression, PageBounds page, std::optional<std::int64_t> tag)
{
    static std::string const sql[2][4] = {
        { search_statement(Role::Admin, false), search_statement(Role::Doctor, false), search_statement(Role::Nurse, false),
            search_statement(Role::Intake, false) },
        { search_statement(Role::Admin, true), search_statement(Role::Doctor, true), search_statement(Role::Nurse, true),
            search_statement(Role::Intake, true) },
    };
    auto statement = TRY(db.prepare(sql[tag ? 1 : 0][static_cast<std::size_t>(user.role)]));
    TRY(statement.bind_all(match_expression, page.limit, page.offset));
    TRY(policy::bind_caller(statement, user));
    TRY(bind_note_tag(statement, tag));
    std::vector<SearchHit> hits;

    while (TRY(statement.step())) {
        SearchHit hit;
        hit.note_id = TRY(statement.text(0));
        hit.notebook_id = TRY(statement.integer(1));
        hit.notebook_name = TRY(capped_text(statement, 2));
        hit.title = TRY(capped_text(statement, 3));
        hit.snippet = TRY(capped_text(statement, 4, "…"));
        hit.updated_at = TRY(statement.text(5));
        hits.push_back(std::move(hit));
    }
    return hits;
}

} // namespace velmora::store
