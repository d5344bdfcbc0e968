/*
 * Writes log lines, errors, a progress bar or spinner and a redrawn block to two stdio streams
 * under one mutex. Lines go through writeLocked, which takes the bar away, writes and puts the bar
 * back. The methods ending in Locked expect the caller to hold the mutex; it is not recursive, so
 * they must not call the public methods that lock it.
 */
#include "cli/Console.h"

#include "platform/Terminal.h"

namespace pindrel::cli {

namespace {
constexpr std::string_view kErrorPrefix = "pindrel-cli: error: ";
constexpr std::string_view kWarningPrefix = "pindrel-cli: warning: ";
constexpr std::string_view kClearLine = "\r\033[K";
} // namespace

Console::Console(std::FILE* out, std::FILE* err, bool showProgress, std::size_t width, std::size_t rows)
    : m_out(out), m_err(err), m_showProgress(showProgress), m_width(width), m_rows(rows)
{
}

void Console::printLine(std::string_view line)
{
    std::lock_guard lock(m_mutex);
    writeLocked(m_out, line);
}

void Console::error(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    writeLocked(m_err, std::string(kErrorPrefix) + std::string(text));
}

void Console::warning(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    writeLocked(m_err, std::string(kWarningPrefix) + std::string(text));
}

void Console::errorDetail(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    writeLocked(m_err, "  " + std::string(text));
}

// Slots are only ever appended, so a returned index stays valid for the console's lifetime.
std::size_t Console::addProgressSlot(std::string label)
{
    std::lock_guard lock(m_mutex);
    ProgressSnapshot slot;
    slot.label = std::move(label);
    m_slots.push_back(std::move(slot));
    return m_slots.size() - 1;
}

// The snapshot is stored even when nothing is redrawn: a new rate at an unchanged 41 percent shows
// up with the step to 42. The slot keeps its first label, whatever the snapshot carries. An
// unknown slot throws std::out_of_range.
void Console::updateProgress(std::size_t slot, const ProgressSnapshot& snapshot)
{
    std::lock_guard lock(m_mutex);
    ProgressSnapshot& current = m_slots.at(slot);
    // Redraw only on what the eye notices; the rate follows the percent.
    const bool changed =
        current.visible != snapshot.visible || current.phase != snapshot.phase || current.percent != snapshot.percent;
    const std::string label = current.label;
    current = snapshot;
    current.label = label;
    if (!changed || !m_showProgress)
        return;
    clearBarLocked();
    drawBarLocked();
}

bool Console::outIsTerminal() const
{
    return isTerminal(m_out);
}

// 24 rows allow 23 lines, 1 row allows 1, and 0 means no bound.
std::size_t Console::blockRows() const
{
    // A terminal of one row has room for no block; a line is kept all the same.
    return m_rows == 0 ? 0 : m_rows > 1 ? m_rows - 1 : 1;
}

// If 5 lines were drawn before and 3 come now, the cursor goes up 5, 3 lines are written, and the
// last escape erases the 2 left over.
void Console::drawBlock(const std::vector<std::string>& all)
{
    const std::size_t limit = blockRows();
    const std::vector<std::string> lines(
        all.begin(), limit == 0 || all.size() <= limit ? all.end() : all.begin() + static_cast<std::ptrdiff_t>(limit));
    std::lock_guard lock(m_mutex);
    // Up to the block's first line, each line cleared as it is written, and whatever the old
    // block had below the new one cleared as well.
    if (m_blockLines > 0)
        std::fputs(("\033[" + std::to_string(m_blockLines) + "F").c_str(), m_out);
    for (const std::string& line : lines) {
        // Cut to one less than the width, 79 of 80, because a line that wrapped would take two
        // rows and m_blockLines would no longer lead back to the top.
        const std::string shown = line.size() < m_width ? line : line.substr(0, m_width > 1 ? m_width - 1 : m_width);
        std::fprintf(m_out, "\r\033[K%s\n", shown.c_str());
    }
    std::fputs("\033[J", m_out);
    std::fflush(m_out);
    m_blockLines = lines.size();
}

// Step 5 shows frame 5 % 4 = 1, the slash. The spinner shares m_barDrawn with the bar, so the next
// line clears it, but what is redrawn after that line is the slots' bar; the spinner returns with
// the next call.
void Console::showSpinner(unsigned step, std::string_view text)
{
    static constexpr char kFrames[] = {'|', '/', '-', '\\'};
    std::lock_guard lock(m_mutex);
    if (!m_showProgress)
        return;
    clearBarLocked();
    std::fprintf(m_err, "\r%c %.*s", kFrames[step % sizeof kFrames], static_cast<int>(text.size()), text.data());
    std::fflush(m_err);
    m_barDrawn = true;
}

void Console::clearSpinner()
{
    std::lock_guard lock(m_mutex);
    clearBarLocked();
}

void Console::clearBarLocked()
{
    // Without this test the escape sequence would also reach an error stream on which no bar is
    // ever drawn, such as a file.
    if (!m_barDrawn)
        return;
    std::fwrite(kClearLine.data(), 1, kClearLine.size(), m_err);
    std::fflush(m_err);
    m_barDrawn = false;
}

void Console::drawBarLocked()
{
    if (!m_showProgress)
        return;
    // One column less than the terminal, so the cursor never wraps to a new line.
    const std::string line = formatProgressLine(m_slots, m_width > 1 ? m_width - 1 : m_width);
    if (line.empty())
        return;
    std::fputc('\r', m_err);
    std::fwrite(line.data(), 1, line.size(), m_err);
    std::fflush(m_err);
    m_barDrawn = true;
}

void Console::writeLocked(std::FILE* stream, std::string_view line)
{
    // Read before the clearing, which resets the flag. The line is flushed before the bar is
    // redrawn, so the two keep their order when both streams show on one terminal.
    const bool redraw = m_barDrawn;
    clearBarLocked();
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    if (redraw)
        drawBarLocked();
}

} // namespace pindrel::cli
