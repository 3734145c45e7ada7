#pragma once
// The query records of the paged lists (the paging rule itself is the
// store's: store/paging.hpp; which notes a caller may see is the access
// policy's: auth/policy.hpp).

#include "core/result.hpp"
#include "http/query.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "store/paging.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::api_read {

using store::PageBounds;
using store::page_bounds;

// Reads the optional `limit` and `offset` of a paged query record; a misfit
// is the plain-text 400 "Failed to deserialize query string: …".
Result<void> read_page_fields(QueryReader const& reader, std::optional<std::int64_t>& limit,
    std::optional<std::int64_t>& offset);

// Reads the optional `tag` (a tag id) of a note list's query record; a misfit
// is the same plain-text 400 as for `limit`.
Result<void> read_tag_field(QueryReader const& reader, std::optional<std::int64_t>& tag);

// The query record of the paged note lists.
struct NotesPageQuery {
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::optional<bool> include_deleted;
    // A tag id: only notes carrying that tag are listed and counted.
    std::optional<std::int64_t> tag;

    // Reads `request`'s query string strictly; a misfit is the framework's
    // plain-text 400 "Failed to deserialize query string: …".
    static Result<NotesPageQuery> from_request(Request const& request);

    PageBounds bounds() const { return page_bounds(limit, offset); }
    // Absent means false: deleted notes stay out.
    bool includes_deleted() const { return include_deleted.value_or(false); }
};

} // namespace velmora::api_read
