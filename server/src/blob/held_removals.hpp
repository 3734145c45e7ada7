#pragma once
// Removals the note-body and blob stores hold back while someone reads the
// files a row named a moment ago: a reply that read a note's `body_path` and
// then opens the file, a backup archiving the files its database snapshot
// names. While any StoreReaders lives, retired files are queued; the last
// one to go removes them.

#include <filesystem>

namespace velmora::blob {

class StoreReaders {
public:
    StoreReaders();
    ~StoreReaders();
    StoreReaders(StoreReaders const&) = delete;
    StoreReaders& operator=(StoreReaders const&) = delete;
};

enum class StoreKind { NoteBody, Blob };

// Removes `path` now, or once no StoreReaders lives. Failures are ignored.
// A blob is removed under media_lock (the caller holds it when it removes
// now), so an upload that finds the blob present never loses it after.
void remove_when_unread(std::filesystem::path path, StoreKind kind);

// Under media_lock: a queued removal of the blob at `path` is called off,
// the file is named again (uploaded anew while its removal waited).
void keep_after_all(std::filesystem::path const& path);

} // namespace velmora::blob
