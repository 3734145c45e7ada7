#include "routes/api_read/search.hpp"

#include "auth/extract.hpp"
#include "core/api_messages.hpp"
#include "http/extract.hpp"
#include "http/record_reply.hpp"
#include "velmora/common/unicode.hpp"

namespace velmora::api_read {

nlohmann::ordered_json SearchResults::to_record() const { return record_value(*this); }

Result<SearchQuery> SearchQuery::from_request(Request const& request)
{
    // Decoded as an HTML form query: '+' is a blank and "%2B" a plus.
    auto reader = read_query(request, { "q", "limit", "offset" });
    if (!reader)
        return std::move(reader).error();
    SearchQuery query;
    TRY(read_page_fields(*reader, query.limit, query.offset));
    auto q = reader->text("q");
    if (!q)
        return api_message::QueryFieldMissing("q");
    query.q = std::move(*q);
    return query;
}

asio::awaitable<Result<Reply>> search_notes(AppState const& state, Request& request, AuthUser const& user)
{
    auto query = SearchQuery::from_request(request);
    if (!query)
        co_return std::move(query).error();

    auto trimmed = std::string(trim(query->q));
    if (trimmed.empty())
        co_return api_message::SearchQueryRequired();
    auto page = page_bounds(query->limit, query->offset);
    auto expression = store::build_match_expression(trimmed);

    auto hits = co_await state.db->read([&](DbConnection& db) { return store::run_note_search(db, user, expression, page); });
    if (!hits)
        co_return hits.error();
    co_return record_reply(SearchResults { std::move(*hits), std::move(trimmed) });
}

} // namespace velmora::api_read
