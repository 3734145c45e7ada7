#pragma once
// GET /search: the query record and the reply; the search itself is the
// store's (store/search).

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "auth/extract.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "routes/api_read/visibility.hpp"
#include "store/search.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::api_read {

using store::SearchHit;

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

// The query record: q required, limit, offset and tag optional.
struct SearchQuery {
    std::string q;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> tag;

    // Strict reading as for NotesPageQuery; a missing q is refused too.
    static Result<SearchQuery> from_request(Request const& request);
};

// A search statement still running this long after the request began is
// stopped and answered 503; so is one whose client has gone.
constexpr std::chrono::milliseconds default_search_deadline { 5000 };
// A search not done by its deadline plus this is answered 503 whatever holds
// it (a slot, a reader, a busy pool); the statement stops on its own.
constexpr std::chrono::milliseconds search_answer_grace { 250 };
// The deadline in force: VELMORA_SEARCH_DEADLINE_MS when set to a positive
// number (tests shorten it), else the default. Read once.
std::chrono::milliseconds search_deadline();
// Searches running on database readers at once, server-wide (of the four):
// one kept for users in good standing, the other open to all.
constexpr std::size_t searches_at_once = 2;
// A search that runs longer than this in the kept slot is moved to the
// other, and its user waits behind users in good standing for
// `search_heavy_memory`. Ordinary searches take milliseconds.
constexpr std::chrono::milliseconds search_light_budget { 500 };
constexpr std::chrono::seconds search_heavy_memory { 60 };
// One search per user in flight: a user's newer search replaces his running
// one (answered 503 at once, its statement stopped), so typing ahead never
// fills the server-wide slots with one user's stale searches.

// GET /search.
asio::awaitable<Result<Reply>> search_notes(AppState const& state, Request& request, CallerRead& caller);

} // namespace velmora::api_read
