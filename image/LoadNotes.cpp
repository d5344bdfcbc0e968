/*
 * Collects what a load dropped, replaced or did not read and turns it into error lines for the
 * log. The notes gather in the object, and write leaves them there, so clear has to run before the
 * object serves another load. Dropped addresses are joined twice: cheaply as they arrive, then
 * fully when they are written.
 */
#include "image/LoadNotes.h"

#include <algorithm>
#include <string>

#include "report/Log.h"

namespace pindrel {

namespace {

// A file with data scattered over no window could fill the log; the rest is counted.
constexpr std::size_t kMaxDroppedRunLines = 10;

std::string addressText(std::uint32_t address)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Six digits up to 0xFFFFFF, eight beyond: 0x20 gives 0x000020, 0x1000000 gives 0x01000000.
    for (int shift = (address > 0xFFFFFF ? 7 : 5) * 4; shift >= 0; shift -= 4)
        text += kDigits[(address >> shift) & 0xF];
    return "0x" + text;
}

std::string counted(std::uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

void LoadNotes::clear()
{
    m_droppedRuns.clear();
    m_replaced.clear();
    m_recordsAfterEnd = 0;
}

void LoadNotes::dropped(std::uint32_t address)
{
    // Just the latest run can grow here, which keeps data in address order down to one entry per
    // run; other orders are left to writeDroppedRuns.
    if (!m_droppedRuns.empty() && m_droppedRuns.back().second + 1 == address)
        m_droppedRuns.back().second = address;
    else
        m_droppedRuns.emplace_back(address, address);
}

void LoadNotes::replaced(std::uint32_t address)
{
    m_replaced.insert(address);
}

void LoadNotes::write(Log& log) const
{
    writeDroppedRuns(log);
    if (!m_replaced.empty()) {
        // The set holds an address once and sorts them, so begin() is the lowest and this counts
        // addresses, not records.
        const std::size_t more = m_replaced.size() - 1;
        log.LogError("records give different values for " + addressText(*m_replaced.begin()) +
                     (more == 0 ? "" : " and " + counted(more, "more address", "more addresses")) +
                     "; the last one given is kept");
    }
    if (m_recordsAfterEnd > 0)
        log.LogError(counted(m_recordsAfterEnd, "record", "records") + " after the end-of-file record " +
                     (m_recordsAfterEnd == 1 ? "was" : "were") + " not read");
}

void LoadNotes::writeDroppedRuns(Log& log) const
{
    // Records need not come in address order: sort, then join runs that touch.
    auto runs = m_droppedRuns;
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> joined;
    for (const auto& run : runs) {
        // Added in 64 bits, since a run ending at 0xFFFFFFFF would wrap to 0. The max keeps the
        // farther end: 0x400010..0x40001F followed by 0x400014..0x400017 stays as it was.
        if (!joined.empty() && std::uint64_t{joined.back().second} + 1 >= run.first)
            joined.back().second = std::max(joined.back().second, run.second);
        else
            joined.push_back(run);
    }
    for (std::size_t i = 0; i < joined.size() && i < kMaxDroppedRunLines; ++i) {
        const auto& [first, last] = joined[i];
        log.LogError("data at " + addressText(first) + (first == last ? "" : ".." + addressText(last)) +
                     " lies in no memory window and was dropped");
    }
    if (joined.size() > kMaxDroppedRunLines)
        log.LogError("data in " + std::to_string(joined.size() - kMaxDroppedRunLines) +
                     " more runs of addresses lies in no memory window and was dropped");
}

} // namespace pindrel
