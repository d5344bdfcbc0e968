/*
 * Adapts the log, message box and gauge interfaces to one shared Console. The adapters hold
 * references, so the console must outlive them. The gauge keeps its own state and sends a full
 * snapshot on each change.
 */
#include "cli/ConsoleFrontend.h"

namespace pindrel::cli {

ConsoleLog::ConsoleLog(Console& console, std::string prefix, bool quiet, bool verbose)
    : m_console(console), m_prefix(std::move(prefix)), m_quiet(quiet)
{
    VerboseLog = verbose;
}

void ConsoleLog::appendLine(std::string_view line)
{
    // Tested before the prefix is added, as a tagged line no longer starts with "## ".
    if (m_quiet && !line.starts_with("## "))
        return;
    m_console.printLine(m_prefix + std::string(line));
}

ConsoleMessageBox::ConsoleMessageBox(Console& console, std::string where)
    : m_console(console), m_where(std::move(where))
{
}

void ConsoleMessageBox::showMessage(std::string_view text)
{
    m_console.error(m_where.empty() ? std::string(text) : m_where + ": " + std::string(text));
}

ProgressGauge::ProgressGauge(Console& console, std::string label)
    : m_console(console), m_slot(console.addProgressSlot(label))
{
    m_state.label = std::move(label);
}

void ProgressGauge::setGaugeVisible(bool visible)
{
    m_state.visible = visible;
    m_console.updateProgress(m_slot, m_state);
}

void ProgressGauge::setGaugePhase(GaugePhase phase)
{
    // A mismatch is seen within the read-back; writing and reading back each start a pass.
    if (phase != GaugePhase::Mismatch && phase != m_state.phase)
        m_passStartAddress = -1;
    m_state.phase = phase;
    m_console.updateProgress(m_slot, m_state);
}

// The rate is the average since the pass began: from address 2048 to 6144 in 2 seconds gives 4096
// / 2 = 2048 bytes per second. A negative start address means no pass yet, and an address below
// the start begins a new one.
void ProgressGauge::setProgress(int percent, std::int32_t address)
{
    const Clock::time_point now = Clock::now();
    if (m_passStartAddress < 0 || address < m_passStartAddress) {
        m_passStartAddress = address;
        m_passStart = now;
        m_state.bytesPerSecond = 0;
    } else {
        const double seconds = std::chrono::duration<double>(now - m_passStart).count();
        if (seconds > 0)
            m_state.bytesPerSecond = (address - m_passStartAddress) / seconds;
    }
    m_state.percent = percent;
    m_state.address = address;
    m_console.updateProgress(m_slot, m_state);
}

} // namespace pindrel::cli
