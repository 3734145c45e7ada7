#include "store/paging.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace velmora::store {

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

} // namespace velmora::store
