#include "blob/held_removals.hpp"
#include "blob/blob_upload.hpp"
#include "core/blocking.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace velmora::blob {

namespace fs = std::filesystem;

namespace {

struct HeldRemovals {
    std::mutex mutex;
    int readers = 0;
    std::vector<fs::path> bodies;
    std::vector<fs::path> blobs;
};

void remove_all(std::vector<fs::path> const& paths)
{
    for (auto const& path : paths) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

HeldRemovals& held()
{
    static HeldRemovals state;
    return state;
}

// The queued blobs, once no reader is left, under `media` (held).
void remove_held_blobs(std::unique_lock<std::mutex> const&)
{
    auto& state = held();
    std::vector<fs::path> blobs;
    {
        std::lock_guard lock(state.mutex);
        if (state.readers > 0)
            return; // the next last reader removes them
        blobs.swap(state.blobs);
    }
    remove_all(blobs);
}

} // namespace

StoreReaders::StoreReaders()
{
    std::lock_guard lock(held().mutex);
    ++held().readers;
}

StoreReaders::~StoreReaders()
{
    auto& state = held();
    std::vector<fs::path> bodies;
    bool blobs_due = false;
    {
        std::lock_guard lock(state.mutex);
        if (--state.readers > 0)
            return;
        bodies.swap(state.bodies);
        blobs_due = !state.blobs.empty();
    }
    // The last reader is usually a request about to answer, on a network
    // thread. Removing a file can wait on the disk (on a file system
    // mounted with `discard` the unlink waits for the device to trim the
    // file's blocks), and under steady edits a note read is most often the
    // last reader: that wait would land in its reply and hold a network
    // thread from everyone else. So the pile goes to the blocking pool, and
    // the blobs too (an import holds their lock for a whole group).
    if (!bodies.empty())
        boost::asio::post(blocking_pool(), [bodies = std::move(bodies)] { remove_all(bodies); });
    if (!blobs_due)
        return;
    // Lock order as everywhere: the blob store's lock, then this one.
    boost::asio::post(blocking_pool(), [] {
        std::unique_lock media(media_lock());
        remove_held_blobs(media);
    });
}

void remove_when_unread(fs::path path, StoreKind kind)
{
    {
        std::lock_guard lock(held().mutex);
        if (held().readers > 0) {
            (kind == StoreKind::Blob ? held().blobs : held().bodies).push_back(std::move(path));
            return;
        }
    }
    std::error_code ignored;
    fs::remove(path, ignored);
}

void keep_after_all(fs::path const& path)
{
    std::lock_guard lock(held().mutex);
    auto& blobs = held().blobs;
    blobs.erase(std::remove(blobs.begin(), blobs.end(), path), blobs.end());
}

} // namespace velmora::blob
