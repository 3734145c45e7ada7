/*
 * Keeps one slot per packed entry and fills it on the first get(), guarded by the slot's
 * once_flag. warm() runs the same get() over the table on its own thread, so early filling and
 * requests share one result. Later calls copy what the slot holds.
 */
#include "shell/unpacked_files.hpp"

namespace velmora::shell {

// The slots are made at full size here, because a once_flag can be neither moved nor copied and
// the vector could not grow later.
UnpackedFiles::UnpackedFiles(PackedFiles const& packed)
    : m_packed(packed)
    , m_slots(packed.entries.size())
{
}

UnpackedFiles::~UnpackedFiles()
{
    if (m_warming.joinable())
        m_warming.join();
}

void UnpackedFiles::warm()
{
    std::call_once(m_warm_once, [this] {
        m_warming = std::jthread([this](std::stop_token stop) {
            for (auto const& entry : m_packed.entries) {
                if (stop.stop_requested())
                    return;
                (void)get(entry);
            }
        });
    });
}

UnpackedFiles::Slot& UnpackedFiles::slot_of(PackedEntry const& entry)
{
    // Entries are compared by address: the caller hands back one of the table's own.
    auto const index = static_cast<std::size_t>(&entry - m_packed.entries.data());
    return m_slots.at(index);
}

Result<UnpackedFiles::Bytes, error::AppError> UnpackedFiles::get(PackedEntry const& entry)
{
    auto& slot = slot_of(entry);
    std::call_once(slot.once, [&] {
        auto unpacked = unpack(entry);
        if (unpacked)
            slot.value.emplace(std::make_shared<std::string const>(std::move(*unpacked)));
        else
            slot.value.emplace(std::move(unpacked.error()));
    });
    return *slot.value;
}

} // namespace velmora::shell
