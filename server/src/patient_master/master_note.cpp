/*
 * Drafts a docket's master note in memory and stores it as a body file plus database rows. Both
 * creators start from draft_row, so the note has the same shape whichever of them runs. The body
 * file is written first and its result is handed to the insert, so a failed write ends the call
 * before the database is touched. One creator is a coroutine that awaits both steps; the other
 * blocks its own thread.
 */
#include "patient_master/master_note.hpp"

#include "blob/note_body.hpp"
#include "core/secure_random.hpp"
#include "core/time_format.hpp"
#include "db/database.hpp"
#include "store/master_notes.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#include <array>

namespace velmora::patient_master {

namespace {

store::MasterNoteRow draft_row(std::int64_t notebook_id, std::string_view display_name,
    std::optional<std::string> const& canonical_key, std::string_view user_id)
{
    store::MasterNoteRow row;
    row.title = std::string(trim(display_name));
    // Needs row.title, so the title is set first. The label gets the untrimmed name: without a
    // key, " Ann " gives the title "Ann" but keeps its spaces in the label.
    row.markdown = master_note_markdown(row.title, first_name_label(display_name, canonical_key));
    row.note_id = new_uuid_v4();
    row.timestamp = now_rfc3339();
    row.notebook_id = notebook_id;
    row.user_id = std::string(user_id);
    row.canonical_key = canonical_key;
    return row;
}

} // namespace

std::string first_name_label(std::string_view display_name, std::optional<std::string> const& canonical_key)
{
    if (!canonical_key)
        return std::string(display_name);
    auto colon = canonical_key->find(':');
    if (colon == std::string::npos)
        return std::string(display_name);
    // Later colons stay: "a:bo:c" gives "Bo:c". A key that ends at its colon gives an empty label,
    // not the display name.
    std::string_view rest = std::string_view(*canonical_key).substr(colon + 1);
    if (rest.empty())
        return {};
    // The first character may take several bytes, so its decoded length decides the cut;
    // upper-casing a single byte of "é" would not work.
    auto first = decode_char(rest, 0);
    return to_upper(rest.substr(0, first.length)) + std::string(rest.substr(first.length));
}

std::string master_note_markdown(std::string_view title, std::string_view label)
{
    // The size must match the entries: a larger one would add empty strings, each putting another
    // blank gap at the end of the note.
    std::array<std::string, 21> lines {
        fmt::format("# {}", title),
        "_Auto-generated patient summary. Fill in the fields and edit freely._",
        "**Patient ID:**",
        "**Date of Birth:**",
        "**Phone:**",
        "**Email:**",
        "**Address:**",
        "**Next of kin:**",
        "**Insurance:**",
        "---",
        "## Allergies",
        "_(none recorded \u2014 update as needed)_",
        "## Chronic conditions",
        "_(none recorded \u2014 update as needed)_",
        "## Current medications",
        "_(none recorded \u2014 update as needed)_",
        fmt::format("## Notes about {}", label),
        "_Free space for clinician notes that don't belong on a single visit._",
        "---",
        "## Visit history",
        "_Visits added to this docket are automatically back-linked from here._",
    };
    std::string markdown;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            markdown += "\n\n";
        markdown += lines[i];
    }
    markdown += '\n';
    return markdown;
}

boost::asio::awaitable<Result<std::string>> create_master_note(AppState const& state, std::int64_t notebook_id,
    std::string display_name, std::optional<std::string> canonical_key, std::string user_id)
{
    auto row = draft_row(notebook_id, display_name, canonical_key, user_id);
    auto writing = blob::write_note_body(state.config->data_dir, row.note_id, row.markdown);
    auto written = co_await std::move(writing);
    auto file = CO_TRY(std::move(written));
    // The lambda holds row and file by reference; both live in the coroutine frame, which outlasts
    // the awaited write.
    auto inserting = state.db->write([&](DbConnection& db) { return store::insert_master_note(db, row, file); });
    auto inserted = co_await std::move(inserting);
    CO_TRY(std::move(inserted));
    co_return row.note_id;
}

Result<std::string> create_master_note_blocking(AppState const& state, std::int64_t notebook_id, std::string_view display_name,
    std::optional<std::string> const& canonical_key, std::string_view user_id)
{
    auto row = draft_row(notebook_id, display_name, canonical_key, user_id);
    auto file = TRY(blob::NoteBodyFile::write(state.config->data_dir, row.note_id, row.markdown));
    // Taken after the file is written, so the disk work does not keep other database users
    // waiting.
    auto db = state.db->lock();
    TRY(store::insert_master_note(*db, row, file));
    return row.note_id;
}

} // namespace velmora::patient_master
