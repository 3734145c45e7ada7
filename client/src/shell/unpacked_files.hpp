#pragma once
// The packed files unpacked once per run and kept. Unpacking the ~1 MB
// script took 29-85 ms of the main thread on a busy machine, on the road to
// the first card; unpacked on a thread of its own while the web process
// starts, it is ready by the time the page asks for it.
//
// Threads: get() may be called from any thread, as may the destructor once
// no get() is running; a get() of an entry the warming thread is unpacking
// waits for it rather than unpacking the same bytes twice.

#include "shell/packed_files.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::shell {

class UnpackedFiles {
public:
    using Bytes = std::shared_ptr<std::string const>;

    // Keeps a reference to `packed`, which must outlive this object.
    explicit UnpackedFiles(PackedFiles const& packed);
    // Waits for the warming thread; an entry it is unpacking finishes first.
    ~UnpackedFiles();

    UnpackedFiles(UnpackedFiles const&) = delete;
    UnpackedFiles& operator=(UnpackedFiles const&) = delete;

    // Unpacks every entry, in table order, on a thread of its own. Called at
    // most once; a second call does nothing.
    void warm();

    // The entry's bytes (an entry of the table given at construction),
    // unpacked by the first caller and shared after. A damaged entry's error
    // is kept too: the table is fixed, so trying again cannot help.
    Result<Bytes, error::AppError> get(PackedEntry const& entry);

private:
    struct Slot {
        std::once_flag once;
        std::optional<Result<Bytes, error::AppError>> value;
    };

    Slot& slot_of(PackedEntry const& entry);

    PackedFiles const& m_packed;
    std::vector<Slot> m_slots; // one per entry, in table order
    std::once_flag m_warm_once;
    std::jthread m_warming;
};

} // namespace velmora::shell
