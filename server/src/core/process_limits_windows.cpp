#include "core/process_limits.hpp"

namespace velmora {

// Sockets and files are kernel handles on Windows, limited only by memory
// (the C runtime's own descriptor table, which the server's files pass
// through, grows to 8,192): no limit to raise or to share out.
std::optional<DescriptorLimit> raise_descriptor_limit() { return std::nullopt; }

} // namespace velmora
