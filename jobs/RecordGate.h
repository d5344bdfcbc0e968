#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace pindrel::jobs {

// The records a draining station still owes: each board taken owes one until its record is on
// the disk, and a record is written while the gate is held. A last stop waits here.
class RecordGate {
  public:
    void owe();
    void settle();
    // Held while a record is written; the process never ends in the middle of one.
    std::unique_lock<std::timed_mutex> writing() { return std::unique_lock(m_writing); }

    // Until nothing is owed; false when the deadline came first.
    bool waitSettled(std::chrono::steady_clock::time_point deadline);
    // The gate, taken for good, or nothing when a record is still being written at the deadline.
    std::unique_lock<std::timed_mutex> close(std::chrono::steady_clock::time_point deadline);

  private:
    std::mutex m_mutex;
    std::condition_variable m_settled;
    std::size_t m_owed = 0;
    std::timed_mutex m_writing;
};

} // namespace pindrel::jobs
