#pragma once
// The data directory holds patient notes: nothing in it may be readable by
// other local users. The process umask (on Windows, the folder's protected
// access list, which everything inside inherits) makes what the server creates private;
// this repairs what was there before it (a folder another program made 0755,
// a database copied in with 0644).

#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

// The umask the server runs under: files 0600, folders 0700.
inline constexpr unsigned private_umask = 077;

// Sets the process umask to private_umask. Called first thing at start-up,
// before any thread or file exists.
void make_created_files_private();

struct PrivacyRepair {
    // Entries whose group or other permission bits were cleared, relative to
    // the data directory ("." for the directory itself), in the order found.
    std::vector<std::string> repaired;
    // Entries whose bits could not be cleared (not ours, read-only medium).
    std::vector<std::string> failed;
};

// Clears the group and other bits of the data directory and of each entry
// directly inside it. Symbolic links are left alone. Folders below the top
// level need no repair: without search permission on the data directory
// nobody else can reach them.
PrivacyRepair repair_data_dir_privacy(std::filesystem::path const& data_dir);

} // namespace velmora
