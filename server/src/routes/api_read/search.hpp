#pragma once
// Full-text search over the titles and bodies of the notes a caller may see,
// best match first, with a marked excerpt of each body.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "routes/api_read/records.hpp"
#include "routes/api_read/visibility.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::api_read {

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

// The reply: hits in rank order and the trimmed query as sent.
struct SearchResults {
    std::vector<SearchHit> hits;
    std::string query;

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("hits", hits);
        field("query", query);
    }
    nlohmann::ordered_json to_record() const;
};

// The query record: q required, limit and offset optional.
struct SearchQuery {
    std::string q;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;

    // Strict reading as for NotesPageQuery; a missing q is refused too.
    static Result<SearchQuery, Reply> from_request(Request const& request);
};

// The FTS5 MATCH operand for the trimmed `q`: each word cleaned to letters,
// digits, '-' and '_', quoted, and prefix-marked when longer than one byte,
// joined with AND. No text of the request can act as an FTS5 operator.
std::string build_match_expression(std::string_view trimmed_q);

// The caller's visible live notes matching `match_expression`, by rank.
Result<std::vector<SearchHit>> run_note_search(DbConnection& db, AuthUser const& user,
    std::string const& match_expression, PageBounds page);

// GET /search.
asio::awaitable<Reply> search_notes(AppState const& state, Request& request, AuthUser const& user);

} // namespace velmora::api_read
