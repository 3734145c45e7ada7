#include "routes/api_read/visibility.hpp"

#include "auth/access.hpp"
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

Result<std::optional<std::string>> caller_notes_clause(DbConnection& db, AuthUser const& user, std::string_view column_prefix)
{
    auto notebooks = TRY(accessible_notebook_ids(db, user));
    if (notebooks.full.empty() && notebooks.limited.empty())
        return std::optional<std::string>();
    return std::optional<std::string>(visible_notes_clause(notebooks.full, notebooks.limited, user.id, column_prefix));
}

std::string id_list_parameter(std::span<std::int64_t const> ids)
{
    // One parameter rather than one '?' per id: an admin or nurse lists every
    // docket, and SQLite refuses more than 32,766 host parameters.
    return fmt::format("[{}]", join_ids(ids));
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
