#pragma once
// Writes every byte to a file descriptor, unbuffered: interrupted and
// partial writes are retried, any other error loses the rest silently (a log
// line or a report has nowhere else to go). Never throws.

#include <string_view>

namespace velmora::platform {

void write_all(int fd, std::string_view bytes) noexcept;

} // namespace velmora::platform
