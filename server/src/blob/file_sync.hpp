#pragma once
// Flushes that make written files and renames survive a crash: of one
// directory, or of the whole file system at once (cheaper than one fsync a
// file when many were written in a row: the ENEX import, a restore).

#include "core/api_error.hpp"
#include "core/result.hpp"

#include <filesystem>

namespace velmora {

// Flushes a directory so renames inside it survive a crash.
Result<void> sync_directory(std::filesystem::path const& directory);
// Flushes everything written to the file system that holds `directory`.
Result<void> sync_file_system(std::filesystem::path const& directory);

// An Io error carrying the text of errno; a full disk is the change's 507.
ApiError io_error_from_errno();

} // namespace velmora
