/*
 * Shows the station's events on the console in one of three ways. Each event goes into the tally
 * first, whatever the mode, and the text is then made from the tally. In place, the whole block is
 * built anew for each visible change; as lines, starts, results and notes are printed as they
 * come. Quiet still counts but prints nothing.
 */
#include "cli/StationScreen.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/Console.h"

namespace pindrel::cli {

using jobs::PortState;

StationScreen::StationScreen(Console& console, Mode mode, std::string heading)
    : m_console(console), m_mode(mode), m_heading(std::move(heading))
{
    if (m_mode == Mode::Lines)
        m_console.printLine(m_heading);
    else if (m_mode == Mode::InPlace)
        redraw();
}

void StationScreen::started(const std::string& port)
{
    m_tally.started(port);
    if (m_mode == Mode::Lines)
        m_console.printLine(port + ": flashing");
    else if (m_mode == Mode::InPlace)
        redraw();
}

void StationScreen::progress(const std::string& port, StationPhase phase, int percent)
{
    // The tally decides whether the event is worth drawing; false spares a redraw. Progress is
    // never printed in Lines mode, which would otherwise fill up with percentages.
    if (!m_tally.progress(port, phase, percent))
        return;
    if (m_mode == Mode::InPlace)
        redraw();
}

void StationScreen::finished(const StationResult& result, std::string_view resultName)
{
    // Must come before the printing: the port's last text and the counts are read back from the
    // tally.
    m_tally.finished(result, resultName);
    if (m_mode == Mode::Lines) {
        m_console.printLine(result.port + ": " + m_tally.ports().at(result.port).last);
        m_console.printLine(countsLine());
    } else if (m_mode == Mode::InPlace) {
        redraw();
    }
}

void StationScreen::note(const std::string& text)
{
    if (m_mode == Mode::Lines)
        m_console.printLine(text);
    else if (m_mode == Mode::InPlace) {
        // Kept for good, since each redraw builds the block from scratch and would drop a note
        // that was only printed once.
        m_notes.push_back(text);
        redraw();
    }
}

void StationScreen::waitingForLedger(bool waiting)
{
    note(waiting ? "waiting for the ledger: no new board is taken until it gives serial numbers"
                 : "the ledger answers again: boards are taken");
}

std::string StationScreen::countsLine() const
{
    const std::string yield = jobs::yieldText(m_tally.yieldPercent());
    // The dash stays when the tally has no rate to give yet.
    char rate[32] = "-";
    if (const auto perHour = m_tally.boardsPerHour(jobs::StationTally::Clock::now()))
        std::snprintf(rate, sizeof rate, "%.0f", *perHour);
    return "passed " + std::to_string(m_tally.passed()) + ", failed " + std::to_string(m_tally.failed()) + ", yield " +
           yield + ", " + rate + " boards/h";
}

std::string StationScreen::portLine(const std::string& name, const PortState& port)
{
    // snprintf cuts a longer line at 255 characters instead of overrunning the buffer.
    char text[256];
    if (port.busy)
        std::snprintf(text, sizeof text, "  %-10s %-12s %3d%%   last: %s", name.c_str(),
                      jobs::stationPhaseName(port.phase), port.percent, port.last.empty() ? "-" : port.last.c_str());
    else
        std::snprintf(text, sizeof text, "  %-10s %-12s        last: %s", name.c_str(), "waiting",
                      port.last.empty() ? "-" : port.last.c_str());
    return text;
}

// With 10 ports and room for 4, three ports are shown and then "and 7 more ports". Room for 1
// gives just "10 ports", and no room gives no line at all.
std::vector<std::string> StationScreen::portLines(std::size_t room) const
{
    const auto& ports = m_tally.ports();
    std::vector<std::string> lines;
    if (ports.size() <= room) {
        for (const auto& [name, port] : ports)
            lines.push_back(portLine(name, port));
        return lines;
    }
    // One line says how many are left out; the rest go to the ports the eye looks for.
    const std::size_t shown = room > 0 ? room - 1 : 0;
    std::vector<std::map<std::string, PortState, jobs::PortNameLess>::const_iterator> order;
    for (auto it = ports.begin(); it != ports.end(); ++it)
        order.push_back(it);
    // Busy ports come first, then those whose last board failed, then the rest.
    const auto rank = [](const PortState& p) { return p.busy ? 0 : p.failed ? 1 : 2; };
    std::stable_sort(order.begin(), order.end(), [&rank](const auto& x, const auto& y) {
        const int rx = rank(x->second);
        const int ry = rank(y->second);
        // Within a rank the latest change wins, except among busy ports: they compare equal, and
        // the stable sort leaves them in port order.
        return rx != ry ? rx < ry : rx > 0 && x->second.changed > y->second.changed;
    });
    // Only ever shrinks: shown is below ports.size() here, as the case where all fit has returned.
    order.resize(shown);
    // Rank only chose who is shown; back in port order, the lines don't jump about as ports change
    // rank.
    std::sort(order.begin(), order.end(),
              [](const auto& x, const auto& y) { return jobs::portNameLess(x->first, y->first); });
    for (const auto& it : order)
        lines.push_back(portLine(it->first, it->second));
    const std::size_t left = ports.size() - shown;
    if (room > 0)
        lines.push_back((shown == 0 ? "  " : "  and ") + std::to_string(left) + (shown == 0 ? " port" : " more port") +
                        (left == 1 ? "" : "s"));
    return lines;
}

void StationScreen::redraw()
{
    // The heading, the counts and the notes always show; the ports get the rows left.
    const std::size_t limit = m_console.blockRows();
    const std::size_t fixed = 2 + m_notes.size();
    // A limit of 0 means no bound, so all ports fit. With 24 rows and one note, 3 are fixed and 21
    // are left for ports. The comparison keeps the unsigned subtraction from wrapping.
    const std::size_t room = limit == 0 ? m_tally.ports().size() : limit > fixed ? limit - fixed : 0;
    std::vector<std::string> lines{m_heading};
    for (std::string& line : portLines(room))
        lines.push_back(std::move(line));
    lines.push_back(countsLine());
    lines.insert(lines.end(), m_notes.begin(), m_notes.end());
    m_console.drawBlock(lines);
}

} // namespace pindrel::cli
