#include "routes/api_read/visibility.hpp"

#include "http/extract.hpp"

namespace velmora::api_read {

Result<void> read_page_fields(QueryReader const& reader, std::optional<std::int64_t>& limit,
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

Result<void> read_tag_field(QueryReader const& reader, std::optional<std::int64_t>& tag)
{
    auto read_tag = reader.integer("tag");
    if (!read_tag)
        return query_refusal(read_tag.error().detail);
    tag = *read_tag;
    return {};
}

Result<NotesPageQuery> NotesPageQuery::from_request(Request const& request)
{
    // Decoded as an HTML form query: '+' is a blank and "%2B" a plus, so
    // "limit=+2" is refused while "limit=%2B2" reads 2. (The session token
    // keeps its own rule, where '+' stays '+'.)
    auto reader = read_query(request, { "limit", "offset", "include_deleted", "tag" });
    if (!reader)
        return std::move(reader).error();
    NotesPageQuery query;
    TRY(read_page_fields(*reader, query.limit, query.offset));
    auto include_deleted = reader->boolean("include_deleted");
    if (!include_deleted)
        return query_refusal(include_deleted.error().detail);
    query.include_deleted = *include_deleted;
    TRY(read_tag_field(*reader, query.tag));
    return query;
}

} // namespace velmora::api_read
