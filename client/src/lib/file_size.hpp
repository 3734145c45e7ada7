#pragma once
// The size of a file as the system reports it, for the interface to check
// before it sends a file somewhere.

#include "error/app_error.hpp"

#include "velmora/common/result.hpp"

#include <cstdint>
#include <string>

namespace velmora::lib {

// Follows a symbolic link to its target; a folder answers its own size.
// Fails with Other("stat {path}: {system text}"), the path as given.
Result<std::uint64_t, error::AppError> stat_file_size(std::string const& path);

} // namespace velmora::lib
