#include "routes/api_read/visibility.hpp"

#include "http/extract.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace velmora::api_read {

std::string id_list_parameter(std::span<std::int64_t const> ids)
{
    // One parameter rather than one '?' per id: an admin or nurse lists every
    // docket, and SQLite refuses more than 32,766 host parameters.
    return fmt::format("[{}]", fmt::join(ids, ","));
}

PageBounds page_bounds(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset)
{
    PageBounds bounds;
    if (limit)
        bounds.limit = std::clamp(*limit, min_page_size, max_page_size);
    if (offset && *offset > 0)
        bounds.offset = *offset;
    return bounds;
}

Result<void, Reply> read_page_fields(QueryReader const& reader, std::optional<std::int64_t>& limit,
    std::optional<std::int64_t>& offset)
{
    auto read_limit = reader.integer("limit");
    if (!read_limit)
        return query_refusal(read_limit.error().detail);
    auto read_offset = reader.integer("offset");
    if (!read_offset)
        return query_refusal(read_offset.error().detail);
    limit = *read_limit;
    offset = *read_offset;
    return {};
}

Result<NotesPageQuery, Reply> NotesPageQuery::from_request(Request const& request)
{
    // Decoded as an HTML form query: '+' is a blank and "%2B" a plus, so
    // "limit=+2" is refused while "limit=%2B2" reads 2. (The session token
    // keeps its own rule, where '+' stays '+'.)
    auto reader = read_query(request, { "limit", "offset", "include_deleted" });
    if (!reader)
        return std::move(reader).error();
    NotesPageQuery query;
    TRY(read_page_fields(*reader, query.limit, query.offset));
    auto include_deleted = reader->boolean("include_deleted");
    if (!include_deleted)
        return query_refusal(include_deleted.error().detail);
    query.include_deleted = *include_deleted;
    return query;
}

} // namespace velmora::api_read
