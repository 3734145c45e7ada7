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

// The queued blobs, once no reader is left; on the blocking pool.
void remove_held_blobs()
{
    auto& state = held();
    // Lock order as everywhere: the blob store's lock, then this one.
    std::lock_guard media(media_lock());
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
    if (bodies.empty() && !blobs_due)
        return;
    // The last reader is usually a request about to answer: under steady
    // edits the removals pile up while some reader is always there, and
    // unlinking them, or waiting for the blob store's lock an import holds
    // for a whole group, would land in that request's time.
    boost::asio::post(blocking_pool(), [bodies = std::move(bodies), blobs_due] {
        remove_all(bodies);
        if (blobs_due)
            remove_held_blobs();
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
