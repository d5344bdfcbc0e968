#include "cli/StationScreen.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli/Console.h"

namespace pindrel::cli {

namespace {

const char* phaseText(StationPhase phase)
{
    switch (phase) {
    case StationPhase::Detecting:
        return "detecting";
    case StationPhase::Writing:
        return "writing";
    case StationPhase::ReadingBack:
        return "reading back";
    case StationPhase::Done:
        break;
    }
    return "done";
}

bool isDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

bool portNameLess(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Two numbers: the longer one without its leading zeros is the larger, else the digits decide.
            const std::size_t startA = i;
            const std::size_t startB = j;
            while (i < a.size() && isDigit(a[i]))
                ++i;
            while (j < b.size() && isDigit(b[j]))
                ++j;
            std::string_view x = a.substr(startA, i - startA);
            std::string_view y = b.substr(startB, j - startB);
            x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
            y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b; // 1-01 and 1-1: the same number, told apart by their text
}

std::string resultText(const StationResult& result, std::string_view resultName)
{
    std::string text(resultName);
    if (!result.failure.empty())
        text += ": " + result.failure;
    if (result.serial)
        text += ", serial " + std::to_string(*result.serial);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, ", %.1f s", result.seconds);
    return text + seconds;
}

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
    Port& p = m_ports[port];
    p.busy = true;
    p.changed = ++m_events;
    p.phase = StationPhase::Detecting;
    p.percent = 0;
    if (m_mode == Mode::Lines)
        m_console.printLine(port + ": flashing");
    else if (m_mode == Mode::InPlace)
        redraw();
}

void StationScreen::progress(const std::string& port, StationPhase phase, int percent)
{
    Port& p = m_ports[port];
    if (p.phase == phase && p.percent == percent)
        return;
    p.phase = phase;
    p.percent = percent;
    if (m_mode == Mode::InPlace)
        redraw();
}

void StationScreen::finished(const StationResult& result, std::string_view resultName)
{
    Port& p = m_ports[result.port];
    p.busy = false;
    p.failed = result.outcome != StationOutcome::Ok;
    p.changed = ++m_events;
    p.last = resultText(result, resultName);
    if (result.outcome == StationOutcome::Ok)
        ++m_passed;
    else
        ++m_failed;
    if (m_mode == Mode::Lines) {
        m_console.printLine(result.port + ": " + p.last);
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
        m_notes.push_back(text);
        redraw();
    }
}

std::string StationScreen::countsLine() const
{
    const std::size_t results = m_passed + m_failed;
    const double hours = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count() / 3600;
    char yield[16] = "-";
    if (results > 0)
        std::snprintf(yield, sizeof yield, "%.1f%%",
                      100.0 * static_cast<double>(m_passed) / static_cast<double>(results));
    char rate[32] = "-";
    if (results > 0 && hours > 0)
        std::snprintf(rate, sizeof rate, "%.0f", static_cast<double>(results) / hours);
    return "passed " + std::to_string(m_passed) + ", failed " + std::to_string(m_failed) + ", yield " + yield + ", " +
           rate + " boards/h";
}

std::string StationScreen::portLine(const std::string& name, const Port& port)
{
    char text[256];
    if (port.busy)
        std::snprintf(text, sizeof text, "  %-10s %-12s %3d%%   last: %s", name.c_str(), phaseText(port.phase),
                      port.percent, port.last.empty() ? "-" : port.last.c_str());
    else
        std::snprintf(text, sizeof text, "  %-10s %-12s        last: %s", name.c_str(), "waiting",
                      port.last.empty() ? "-" : port.last.c_str());
    return text;
}

std::vector<std::string> StationScreen::portLines(std::size_t room) const
{
    std::vector<std::string> lines;
    if (m_ports.size() <= room) {
        for (const auto& [name, port] : m_ports)
            lines.push_back(portLine(name, port));
        return lines;
    }
    // One line says how many are left out; the rest go to the ports the eye looks for.
    const std::size_t shown = room > 0 ? room - 1 : 0;
    std::vector<std::map<std::string, Port, PortNameLess>::const_iterator> order;
    for (auto it = m_ports.begin(); it != m_ports.end(); ++it)
        order.push_back(it);
    const auto rank = [](const Port& p) { return p.busy ? 0 : p.failed ? 1 : 2; };
    std::stable_sort(order.begin(), order.end(), [&rank](const auto& x, const auto& y) {
        const int rx = rank(x->second);
        const int ry = rank(y->second);
        return rx != ry ? rx < ry : rx > 0 && x->second.changed > y->second.changed;
    });
    order.resize(shown);
    std::sort(order.begin(), order.end(),
              [](const auto& x, const auto& y) { return portNameLess(x->first, y->first); });
    for (const auto& it : order)
        lines.push_back(portLine(it->first, it->second));
    const std::size_t left = m_ports.size() - shown;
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
    const std::size_t room = limit == 0 ? m_ports.size() : limit > fixed ? limit - fixed : 0;
    std::vector<std::string> lines{m_heading};
    for (std::string& line : portLines(room))
        lines.push_back(std::move(line));
    lines.push_back(countsLine());
    lines.insert(lines.end(), m_notes.begin(), m_notes.end());
    m_console.drawBlock(lines);
}

} // namespace pindrel::cli
