#pragma once
// The threads that write a note change's new body version: its check on a
// reader, the file written and flushed (api_write::check_then_write_body).

#include <boost/asio/thread_pool.hpp>

#include <cstddef>

namespace velmora {

// One thread per processor the server may run on, as nice as the blocking
// pool's (made beside it, in core/blocking.cpp). Every change waits for a
// flush of its file there, and each flush wakes its thread when the disk
// answers. On the shared blocking pool (twice the machine's processors) 16
// writers on a two-processor server had 16 such threads, woken in bursts by
// the same commit of the disk's journal, and a note read that woke among
// them waited for the processor behind all of them. Here the changes beyond
// one per processor wait in the pool's queue, where they take no processor
// time, and a burst of flushes wakes no more threads than there are
// processors to run them.
boost::asio::thread_pool& note_change_pool();

// How many threads note_change_pool() has: the processors this process may
// run on (its affinity), at least one.
std::size_t note_change_threads();

} // namespace velmora
