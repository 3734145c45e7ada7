#pragma once
// The data directory's layout: server.db beside the folders notes, media and
// backups. The entry names live here and nowhere else.

#include "core/api_error.hpp"
#include "core/result.hpp"

#include <filesystem>

namespace velmora {

// Creates the data directory, then notes, media and backups inside it, each
// with any missing parents; existing folders are fine. Returns the first
// failure as an Io error with the system's text; folders created before it stay.
Result<void> data_dir_layout(std::filesystem::path const& data_dir);

// The folder of note body files (named by note id with ".md").
std::filesystem::path notes_dir(std::filesystem::path const& data_dir);
// The folder of attachment files.
std::filesystem::path media_dir(std::filesystem::path const& data_dir);
// The folder of backup files.
std::filesystem::path backups_dir(std::filesystem::path const& data_dir);
// The SQLite database file, server.db.
std::filesystem::path database_path(std::filesystem::path const& data_dir);

} // namespace velmora
