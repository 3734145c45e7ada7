#pragma once
// The process's limit on open descriptors (files and sockets).

#include <cstdint>
#include <optional>

namespace velmora {

struct DescriptorLimit {
    std::uint64_t before = 0; // the soft limit at start
    std::uint64_t now = 0;    // after raising it to the hard limit
};

// Raises the soft limit to the hard one. Nothing where the system sets no
// such limit (an unlimited one, or Windows, whose sockets are handles
// bounded only by memory).
std::optional<DescriptorLimit> raise_descriptor_limit();

} // namespace velmora
