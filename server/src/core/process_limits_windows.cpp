#include "core/process_limits.hpp"

namespace velmora {

// Sockets and files are kernel handles on Windows, limited only by memory
// (the C runtime's own descriptor table, which the server's files pass
// through, grows to 8,192): no limit to raise or to share out.
std::optional<DescriptorLimit> raise_descriptor_limit() { return std::nullopt; }

// The Windows heap maps a block of this size on its own and unmaps it when
// it is freed: nothing is kept to give back.
void give_back_freed_heap() { }

} // namespace velmora
