#pragma once
// How many threads a pool sized by the processors should have.

#include <cstddef>

namespace velmora {

// The processors this process may run on (its affinity: taskset, cgroup
// cpusets), at least one. The machine's own count overstates a server given
// two processors of eight.
std::size_t usable_processors();

} // namespace velmora
