#pragma once
// Which notes a caller may see in cross-docket lists, as one SQL condition,
// and the paging rule shared by every paged list.
//
// Only two kinds of value are ever written into SQL text here: docket ids as
// decimal integers and the caller's id after sanitize_id_literal between
// single quotes. Neither can end a literal, so no value shapes a statement.

#include "auth/auth_user.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "http/query.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::api_read {

// Keeps only '-', ASCII digits and ASCII letters, in order; a server user id
// (lower-case UUID) passes unchanged.
std::string sanitize_id_literal(std::string_view text);

// The condition over `notes` that lets through the notes of the `full`
// dockets, and in the `limited` dockets those the user wrote, holds a note
// grant on, or that are the docket's master note. `column_prefix` is the
// alias of notes without the dot, or empty. Both lists empty: "1 = 0".
// Callers wrap it in parentheses: it contains OR.
std::string visible_notes_clause(std::span<std::int64_t const> full, std::span<std::int64_t const> limited,
    std::string_view user_id, std::string_view column_prefix);

// visible_notes_clause over the caller's accessible dockets, or nothing when
// no docket is open to them (the list is then empty without a query).
Result<std::optional<std::string>> caller_notes_clause(DbConnection& db, AuthUser const& user, std::string_view column_prefix);

// The ids as one JSON array text, "[1,2,3]", to bind as a single parameter
// and open with json_each.
std::string id_list_parameter(std::span<std::int64_t const> ids);

constexpr std::int64_t default_page_size = 100;
constexpr std::int64_t min_page_size = 1;
constexpr std::int64_t max_page_size = 500;

// LIMIT and OFFSET of one page.
struct PageBounds {
    std::int64_t limit = default_page_size;
    std::int64_t offset = 0;

    bool operator==(PageBounds const&) const = default;
};

// limit absent → 100, else held within 1..500; offset absent or not positive → 0.
PageBounds page_bounds(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);

// Reads the optional `limit` and `offset` of a paged query record; a misfit
// is the plain-text 400 "Failed to deserialize query string: …".
Result<void, Reply> read_page_fields(QueryReader const& reader, std::optional<std::int64_t>& limit,
    std::optional<std::int64_t>& offset);

// The query record of the paged note lists.
struct NotesPageQuery {
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::optional<bool> include_deleted;

    // Reads `request`'s query string strictly; a misfit is the framework's
    // plain-text 400 "Failed to deserialize query string: …".
    static Result<NotesPageQuery, Reply> from_request(Request const& request);

    PageBounds bounds() const { return page_bounds(limit, offset); }
    // Absent means false: deleted notes stay out.
    bool includes_deleted() const { return include_deleted.value_or(false); }
};

} // namespace velmora::api_read
