#pragma once
// Writing to a file descriptor until every byte is taken: the one loop the
// blob and note-body stores share (short writes and EINTR are retried).

#include <string_view>
#include <system_error>

namespace velmora::blob {

// When a written file reaches the disk: at once (fsync before it is put in
// place), or later through one flush of the whole file system by a caller
// that writes many files in a row (the ENEX import).
enum class Flush { Now, Later };

// The error of the failing write, or none once all of `bytes` is written.
std::error_code write_all(int fd, std::string_view bytes);

} // namespace velmora::blob
