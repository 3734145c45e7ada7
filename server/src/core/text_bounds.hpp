#pragma once
// The longest titles and names the server stores. Every list, search and
// docket screen carries them to every user, so one oversized title would
// slow every user's screens; a caller's own input past a bound is refused
// (400, nothing stored), while what arrives in a file (an ENEX import, an
// intake form) is cut on a character boundary and the cut reported. Rows
// stored before these bounds keep working: only new values are checked.

#include "core/api_error.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// A note title, in characters: a long sentence, far past what a card shows.
constexpr std::size_t max_note_title_chars = 1000;
// A docket name, in characters: a patient's names and birth date fit many times over.
constexpr std::size_t max_notebook_name_chars = 200;
// A tag name, in characters.
constexpr std::size_t max_tag_name_chars = 200;
// A user's display name, in characters.
constexpr std::size_t max_display_name_chars = 200;
// An attachment's file name, in UTF-8 bytes: what file systems accept as one name.
constexpr std::size_t max_attachment_file_name_bytes = 255;

// A note body, in UTF-8 bytes. Typed clinical notes run to tens of
// kilobytes and the largest imported ones (long letters and lab tables
// converted from Evernote) to a few megabytes; 8 MiB holds them several
// times over. Every reader of the note, the full-text index and each saved
// version carry it whole, so one body far past this would cost every user.
constexpr std::size_t max_note_body_bytes = 8 * 1024 * 1024;
// The JSON request that carries a note body: the body at its bound with
// room for its escapes (a line break is two bytes in JSON) and the other
// fields. Larger requests are refused by their length before being read.
constexpr std::size_t max_note_request_bytes = max_note_body_bytes + max_note_body_bytes / 4;

enum class TextBound { NoteTitle, NotebookName, TagName, DisplayName, AttachmentFileName };

// The bound's limit, in its unit (characters, or bytes for file names).
std::size_t bound_limit(TextBound bound);

// Nothing when `text` is within the bound; otherwise the 400 that names the
// field and its limit.
Result<void> check_bound(TextBound bound, std::string_view text);

// `text` cut to the bound on a character boundary (the whole text when it
// fits). A cut name may end in white space; callers trim again as they need.
std::string_view cut_to_bound(TextBound bound, std::string_view text);
// The same, leaving room for `reserve_chars` characters added after it.
std::string_view cut_to_bound(TextBound bound, std::string_view text, std::size_t reserve_chars);

// Whether a code point is a bidirectional formatting control (the marks,
// embeddings, overrides and isolates): in a file name they make
// "x\u202Egpj.exe" show as "xexe.jpg".
bool is_bidi_control(char32_t code_point);
// `text` without its bidirectional formatting controls.
std::string without_bidi_controls(std::string_view text);

// Nothing when `name` may name an attachment's file; otherwise the 400 that
// says why. "." and "..", a path separator ('/' or '\\') or a control
// character would make the name a path, or a trap, where a client saves or
// opens the file under it.
Result<void> check_file_name(std::string_view name);
// The same for a name that may be absent.
std::optional<std::string> without_bidi_controls_in(std::optional<std::string> const& name);

} // namespace velmora
