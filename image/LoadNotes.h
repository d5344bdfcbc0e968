#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace pindrel {

class Log;

// What a load leaves unused or replaces, so that none of it goes unsaid: data in no memory
// window, bytes given twice with different values, records after the end-of-file record.
// Each kind becomes "## " lines at the end of the loader's report.
class LoadNotes {
  public:
    void clear();

    void dropped(std::uint32_t address);
    // A record gave address a value other than the one an earlier record gave it.
    void replaced(std::uint32_t address);
    void recordsAfterEnd(std::uint64_t count) { m_recordsAfterEnd = count; }

    void write(Log& log) const;

  private:
    void writeDroppedRuns(Log& log) const;

    // Runs of addresses, first and last, in the order the file gave them.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_droppedRuns;
    std::set<std::uint32_t> m_replaced;
    std::uint64_t m_recordsAfterEnd = 0;
};

} // namespace pindrel
