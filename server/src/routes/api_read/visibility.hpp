#pragma once
// The paging rule shared by every paged list, and the page query record.
// (Which notes a caller may see is the access policy's: auth/policy.hpp.)

#include "core/result.hpp"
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
