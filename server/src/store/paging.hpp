#pragma once
// The paging rule shared by every paged list, and the one form in which id
// lists reach a statement.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora::store {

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

} // namespace velmora::store
