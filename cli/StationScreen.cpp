#include "cli/StationScreen.h"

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

} // namespace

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
    char text[128];
    std::snprintf(text, sizeof text, "passed %zu, failed %zu, yield %s, %s boards/h", m_passed, m_failed, yield, rate);
    return text;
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

void StationScreen::redraw()
{
    std::vector<std::string> lines{m_heading};
    for (const auto& [name, port] : m_ports)
        lines.push_back(portLine(name, port));
    lines.push_back(countsLine());
    lines.insert(lines.end(), m_notes.begin(), m_notes.end());
    m_console.drawBlock(lines);
}

} // namespace pindrel::cli
