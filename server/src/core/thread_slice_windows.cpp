#include "core/thread_slice.hpp"

namespace velmora {

// Windows gives no thread a slice of its own: the quantum is one setting of
// the whole system (longer on server editions), and a woken thread of the
// same priority takes a processor only when its scheduler's priority boost
// lets it. Nothing is asked, and the read path keeps the system's slice.
void shorten_this_thread_slice() { }

std::optional<std::chrono::nanoseconds> this_thread_slice() { return std::nullopt; }

} // namespace velmora
