#include "routes/api_read/visibility.hpp"

#include "http/extract.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmora::api_read {

std::string sanitize_id_literal(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        bool keep = c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (keep)
            kept.push_back(c);
    }
    return kept;
}

static std::string join_ids(std::span<std::int64_t const> ids)
{
    return fmt::format("{}", fmt::join(ids, ","));
}

std::string visible_notes_clause(std::span<std::int64_t const> full, std::span<std::int64_t const> limited,
    std::string_view user_id, std::string_view column_prefix)
{
    auto uid = sanitize_id_literal(user_id);
    std::string p = column_prefix.empty() ? std::string() : std::string(column_prefix) + ".";

    std::string clause;
    if (!full.empty())
        clause = fmt::format("{}notebook_id IN ({})", p, join_ids(full));
    if (!limited.empty()) {
        if (!clause.empty())
            clause += " OR ";
        // The prefix stops at the sub-selects' own columns but applies to the
        // outer notebook_id that the master-note sub-select compares against.
        clause += fmt::format(
            "({0}notebook_id IN ({1}) AND ({0}created_by_user_id = '{2}' OR {0}id IN (SELECT note_id FROM note_acl WHERE user_id = '{2}') OR {0}id = (SELECT master_note_id FROM notebooks WHERE id = {0}notebook_id)))",
            p, join_ids(limited), uid);
    }
    if (clause.empty())
        return "1 = 0";
    return clause;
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

Result<NotesPageQuery, Reply> NotesPageQuery::from_request(Request const& request)
{
    // Decoded as an HTML form query: '+' is a blank and "%2B" a plus, so
    // "limit=+2" is refused while "limit=%2B2" reads 2. (The session token
    // keeps its own rule, where '+' stays '+'.)
    auto reader = read_query(request, { "limit", "offset", "include_deleted" });
    if (!reader)
        return std::move(reader).error();
    NotesPageQuery query;
    auto limit = reader->integer("limit");
    if (!limit)
        return query_refusal(limit.error().detail);
    auto offset = reader->integer("offset");
    if (!offset)
        return query_refusal(offset.error().detail);
    auto include_deleted = reader->boolean("include_deleted");
    if (!include_deleted)
        return query_refusal(include_deleted.error().detail);
    query.limit = *limit;
    query.offset = *offset;
    query.include_deleted = *include_deleted;
    return query;
}

} // namespace velmora::api_read
