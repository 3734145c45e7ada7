#pragma once
// The process's limit on open descriptors (files and sockets), and its heap.

#include <cstddef>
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

// Hands the heap's freed memory back to the system now. The server keeps
// what a request freed for the next one (see main.cpp), per thread that
// touched it: after a note body of megabytes, the request's bytes read on
// a network thread would stay beside the copies the writer makes next.
void give_back_freed_heap();

// A body of at least this many bytes has its freed buffers given back once
// read and once stored; below it, what is freed is too little to matter
// and the trim's cost would be paid on every ordinary save.
constexpr std::size_t give_back_after_bytes = 1024 * 1024;

inline void give_back_freed_heap_after(std::size_t body_bytes)
{
    if (body_bytes >= give_back_after_bytes)
        give_back_freed_heap();
}

} // namespace velmora
