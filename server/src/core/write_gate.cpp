/*
 * Counts writes, imports and restores under one mutex and parks the callbacks of those who must
 * wait. A restore is counted first, which holds back later writes, and then waits for the write
 * count to reach zero. The last write out wakes the waiting restores, and the last restore out
 * wakes the waiting writes.
 */
#include "core/write_gate.hpp"

#include <utility>
#include <vector>

namespace velmora {

WriteGate::Hold WriteGate::hold_import()
{
    std::lock_guard lock(m_mutex);
    ++m_imports;
    return Hold(this, HoldKind::Import);
}

bool WriteGate::admit_write(std::function<void()> resume)
{
    std::lock_guard lock(m_mutex);
    if (m_restores > 0) {
        // Not counted yet: release() adds it to m_writes when the last restore ends.
        m_waiting_writes.push_back(std::move(resume));
        return false;
    }
    ++m_writes;
    return true;
}

bool WriteGate::begin_restore()
{
    std::lock_guard lock(m_mutex);
    if (m_imports > 0)
        return false;
    ++m_restores;
    return true;
}

bool WriteGate::await_drain(std::function<void()> resume)
{
    std::lock_guard lock(m_mutex);
    if (m_writes == 0)
        return true;
    m_waiting_restores.push_back(std::move(resume));
    return false;
}

// Asked again after the drain, because a write in flight when the restore began may have called
// hold_import() since.
bool WriteGate::restore_may_run()
{
    std::lock_guard lock(m_mutex);
    return m_imports == 0;
}

void WriteGate::release(HoldKind kind)
{
    // Filled under the lock but run after it is dropped, so no callback runs with the mutex held.
    std::vector<std::function<void()>> to_resume;
    {
        std::lock_guard lock(m_mutex);
        switch (kind) {
        case HoldKind::Write:
            if (--m_writes == 0) {
                to_resume.assign(m_waiting_restores.begin(), m_waiting_restores.end());
                m_waiting_restores.clear();
            }
            break;
        case HoldKind::Import:
            --m_imports;
            break;
        case HoldKind::Restore:
            // Three parked writes raise m_writes by 3 before they resume, so a restore beginning
            // right then waits for them.
            if (--m_restores == 0) {
                // The changes held back go on, all admitted at once.
                m_writes += m_waiting_writes.size();
                to_resume.assign(m_waiting_writes.begin(), m_waiting_writes.end());
                m_waiting_writes.clear();
            }
            break;
        }
    }
    for (auto& resume : to_resume)
        resume();
}

std::size_t WriteGate::writes_in_flight() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

std::size_t WriteGate::imports_running() const
{
    std::lock_guard lock(m_mutex);
    return m_imports;
}

std::size_t WriteGate::writes_waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting_writes.size();
}

} // namespace velmora
