/*
 * Deletes leftovers by comparing the files on disk with the paths the database rows store.
 * sweep_unused_files() turns the stored body and blob paths into sets of bare file names, and
 * remove_files() walks the notes, media and import folders with a separate test for each kind of
 * leftover. Both lists have to be complete, since a body or blob whose row was left out is
 * deleted, and no upload or note write may run meanwhile.
 */
#include "blob/startup_sweep.hpp"

#include "blob/blob_upload.hpp"
#include "blob/note_body.hpp"
#include "blob/stored_files.hpp"
#include "db/data_dir.hpp"
#include "logging.hpp"

#include <algorithm>
#include <unordered_set>

namespace velmora::blob {

namespace fs = std::filesystem;

namespace {

// Removes the regular files directly in `folder` that `unused` picks; the
// number removed.
template<class Unused>
std::size_t remove_files(fs::path const& folder, Unused&& unused)
{
    std::error_code error;
    // Collected first and removed after the walk, so the folder does not change under the
    // iterator.
    std::vector<fs::path> doomed;
    // A folder that is missing or cannot be opened sets the error and yields no files; an error
    // midway ends the walk, but the files found so far are still removed.
    for (fs::directory_iterator listing(folder, error), end; !error && listing != end; listing.increment(error)) {
        std::error_code ignored;
        // is_regular_file follows links and accepts a link to a regular file, so links are ruled
        // out separately.
        if (listing->is_regular_file(ignored) && !listing->is_symlink(ignored) && unused(listing->path().filename().string()))
            doomed.push_back(listing->path());
    }
    std::size_t removed = 0;
    for (auto const& path : doomed) {
        std::error_code ignored;
        // False for a file that is already gone or cannot be removed, so the count holds real
        // removals only.
        if (fs::remove(path, ignored))
            ++removed;
    }
    return removed;
}

bool is_blob_name(std::string_view name)
{
    // A name in upper-case hex or with an ending does not match, and so is not removed as an
    // unreferenced blob.
    return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void log_count(std::string_view message, std::size_t count)
{
    if (count > 0)
        log::info(log::server_target, message, { log::display("count", std::to_string(count)) });
}

} // namespace

SweptFiles sweep_unused_files(fs::path const& data_dir, std::vector<std::string> const& body_paths, std::vector<std::string> const& blob_paths)
{
    auto const notes = notes_dir(data_dir);
    std::error_code ignored;
    // resolve_stored_path gives folder/name for a bare name but an absolute path for other
    // spellings. With a relative folder data/notes, "a.md" has the parent data/notes and "./a.md"
    // the absolute one, so both are compared below.
    auto const notes_absolute = fs::absolute(notes, ignored).lexically_normal();
    std::unordered_set<std::string> named;
    for (auto const& stored : body_paths) {
        // Whatever a row names stays; only names directly in the notes
        // folder can match a file the sweep looks at.
        auto path = resolve_stored_path(notes, stored);
        if (path && (path->parent_path() == notes || path->parent_path() == notes_absolute))
            named.insert(path->filename().string());
    }
    SweptFiles swept;
    swept.temporary_bodies = remove_files(notes, [](std::string const& name) { return is_temporary_body_file(name); });
    swept.unreferenced_bodies = remove_files(notes, [&](std::string const& name) {
        return !is_temporary_body_file(name) && name.ends_with(".md") && !named.contains(name);
    });
    swept.temporary_blobs = remove_files(media_dir(data_dir), [](std::string const& name) { return name.starts_with(temporary_blob_prefix); });
    // Every regular file directly in this folder goes, whatever its name, so an import must not be
    // spooling yet.
    swept.spooled_imports = remove_files(data_dir / imports_folder_name, [](std::string const&) { return true; });
    auto const media = media_dir(data_dir);
    std::unordered_set<std::string> named_blobs;
    for (auto const& stored : blob_paths) {
        auto path = resolve_stored_path(media, stored);
        if (path && path->parent_path() == media)
            named_blobs.insert(path->filename().string());
    }
    // Only names the blob store gives (a SHA-256 in hex) are its to remove.
    swept.unreferenced_blobs = remove_files(media, [&](std::string const& name) { return is_blob_name(name) && !named_blobs.contains(name); });
    log_count("temporary body files removed", swept.temporary_bodies);
    log_count("unreferenced body versions removed", swept.unreferenced_bodies);
    log_count("temporary blob files removed", swept.temporary_blobs);
    log_count("spooled import uploads removed", swept.spooled_imports);
    log_count("unreferenced blobs removed", swept.unreferenced_blobs);
    return swept;
}

} // namespace velmora::blob
