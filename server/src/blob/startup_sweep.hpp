#pragma once
// What no one can use any more once the server starts again, removed before
// it serves: temporary files of the note-body and blob stores, body versions
// no row names (a crash between a body's write and its commit, or between a
// commit and the removal of the version it replaced), and ENEX uploads
// spooled for an import (no import outlives the process), and blobs no
// attachment row names (a crash inside an import group or an upload, after
// the blob was put in place and before its row committed: no upload runs
// at start, so none can be about to name one). Each kind is logged as one
// line with its count when there was any.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::blob {

// Uploads for an import are spooled here, inside the data directory.
constexpr std::string_view imports_folder_name = ".imports";

struct SweptFiles {
    std::size_t temporary_bodies = 0;
    std::size_t unreferenced_bodies = 0;
    std::size_t temporary_blobs = 0;
    std::size_t spooled_imports = 0;
    std::size_t unreferenced_blobs = 0;
};

// `body_paths` are the stored body paths of every notes row, `blob_paths`
// the stored paths of every attachment row.
SweptFiles sweep_unused_files(std::filesystem::path const& data_dir, std::vector<std::string> const& body_paths,
    std::vector<std::string> const& blob_paths);

} // namespace velmora::blob
