#pragma once
// Reading the files that rows name: note bodies under <data_dir>/notes and
// attachment blobs under <data_dir>/media.

#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::api_read {

// Where a stored `body_path` / `rel_path` points: an absolute value as it
// stands, any other under `folder`. Nothing when the result does not lie
// inside `folder` (a restored row could otherwise name any file on the host;
// the server itself only stores bare file names). The check is lexical.
std::optional<std::filesystem::path> resolve_stored_path(std::filesystem::path const& folder, std::string_view stored);

// The whole file, or the system's error (a folder gives EISDIR).
Result<std::string, std::error_code> read_whole_file(std::filesystem::path const& path);

} // namespace velmora::api_read
