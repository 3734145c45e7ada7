#pragma once
// Full-text search over the titles and bodies of the notes a caller may see,
// best match first, with a marked excerpt of each body.

#include "auth/auth_user.hpp"
#include "core/record_json.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "store/note_bodies.hpp"
#include "store/paging.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

// One hit; never null anywhere.
struct SearchHit {
    std::string note_id;
    std::int64_t notebook_id = 0;
    std::string notebook_name;
    std::string title;
    std::string snippet; // body excerpt, matches in <b>…</b>
    std::string updated_at;

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("note_id", note_id);
        field("notebook_id", notebook_id);
        field("notebook_name", notebook_name);
        field("title", title);
        field("snippet", snippet);
        field("updated_at", updated_at);
    }
    nlohmann::ordered_json to_record() const;
};

// What one hit may carry of a title, a docket name or an excerpt, in bytes:
// longer ones are cut on a character boundary (an excerpt marked with "…").
// A search's reply is so bounded by its page size, whatever stored rows
// hold; ordinary titles and excerpts are far below it.
constexpr std::size_t search_hit_text_bytes = 4096;

// The FTS5 MATCH operand for the trimmed `q`: each word cleaned to letters,
// digits, '-' and '_', quoted, and prefix-marked when longer than one byte,
// joined with AND. No text of the request can act as an FTS5 operator.
std::string build_match_expression(std::string_view trimmed_q);

// The phrases of an operand build_match_expression made, in FTS5's order
// (left to right), each as written with its quotes and prefix mark; nothing
// for any other text.
std::vector<std::string_view> match_phrases(std::string_view expression);

// A page hit's body text, checked against its row, to cut the excerpt from;
// for a body that is lost or damaged, the error whose text the hit shows in
// place of an excerpt (the index still finds the note by its words, which
// are never shown as its text).
using HitBody = std::function<Result<std::string>(std::string_view note_id, BodyRef const& ref)>;

// The caller's visible live notes matching `match_expression`, best rank
// first (FTS5's bm25; equal ranks oldest note first), one page of them; with
// a tag, only the notes carrying it. Runs statements that must see one
// snapshot: call it inside a read transaction or with the writer held, and
// keep the store's files from being removed meanwhile (blob::StoreReaders).
Result<std::vector<SearchHit>> run_note_search(DbConnection& db, AuthUser const& user, std::string const& match_expression,
    PageBounds page, HitBody const& body, std::optional<std::int64_t> tag = std::nullopt);

} // namespace velmora::store
