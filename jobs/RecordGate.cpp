/*
 * Counts the records owed under one mutex and guards their writing with another, so waiting on the
 * count does not hold up a write.
 */
#include "jobs/RecordGate.h"

namespace pindrel::jobs {

void RecordGate::owe()
{
    std::lock_guard lock(m_mutex);
    ++m_owed;
}

void RecordGate::settle()
{
    std::lock_guard lock(m_mutex);
    if (m_owed > 0)
        --m_owed;
    m_settled.notify_all();
}

bool RecordGate::waitSettled(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_settled.wait_until(lock, deadline, [this] { return m_owed == 0; });
}

std::unique_lock<std::timed_mutex> RecordGate::close(std::chrono::steady_clock::time_point deadline)
{
    // May come back without the lock: the caller must test owns_lock.
    std::unique_lock lock(m_writing, deadline);
    return lock;
}

} // namespace pindrel::jobs
